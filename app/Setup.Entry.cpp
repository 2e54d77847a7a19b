#include "Setup.Entry.h"

#include <cstdio>

int SetupMain(int, char**) {
  std::fputs("Setup: Setup is malformed\n", stderr);
  return 1;
}
