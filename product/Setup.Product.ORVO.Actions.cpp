#include "Setup.Product.ORVO.Actions.h"

void EnumORVOActionClasses(const std::function<void(TSetupActionClass)>&) {
  // The product's actions join this list as they are built.
}
