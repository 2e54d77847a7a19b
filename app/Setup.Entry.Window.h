// The window module, as the entry point reaches it.
#pragma once

#include <string>

#include "Setup.Core.UserInterface.h"

// The name of the window module among the running executable's resources.
constexpr const char* kSetupUserInterfaceResource = "SETUPUI";

// Loads the window module from the running executable's bundle and
// initialises it, once per process; later calls give the same answer. Null,
// with the reason in error, when the installer carries no module, the system
// cannot load it (Qt is not installed), it belongs to another build, or no
// display can be reached.
const TSetupUserInterface* LoadUserInterface(std::string& error);
