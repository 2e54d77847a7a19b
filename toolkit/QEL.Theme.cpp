#include "QEL.Theme.h"
TQELTheme& TQELTheme::Instance() {
  static TQELTheme theme;
  return theme;
}
