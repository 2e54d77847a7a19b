// The application object of a run with windows, and the four things the
// entry point asks of the window module.
#pragma once

#include <string>

#include "Setup.Core.UserInterface.h"

// Creates the application (once): connects to the display, applies the skin
// of the desktop's scheme, and lets the event loop run the calls other
// threads queue for the main thread. False with the reason when no display
// can be reached.
bool InitializeUserInterface(std::string& error);
// The wizard for the run; returns when it closed.
TSetupWizardResult RunWizard(TSetup& setup);
// The error box captioned "Setup".
void ShowSetupError(const std::string& message);
