#include "Setup.Core.ProductInfo.h"

TSetupProductInfoClass ProductInfoClass = nullptr;
