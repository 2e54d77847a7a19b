// The application object of a run with windows, and the four things the
// entry point asks of the window module.
#pragma once

#include <exception>
#include <string>

#include "Setup.Core.UserInterface.h"

// Creates the application (once): connects to the display, applies the skin
// of the desktop's scheme, and lets the event loop run the calls other
// threads queue for the main thread. False with the reason when no display
// can be reached.
bool InitializeUserInterface(std::string& error);
// The wizard for the run; returns when it closed. After EndRunWithError,
// raises that error instead (the entry point shows it in the "Setup" box and
// ends the run).
TSetupWizardResult RunWizard(TSetup& setup);
// Ends the wizard at once with an error the run cannot go on after (a
// damaged product package, found when the install page waits for it): the
// modal dialog open closes, the wizard closes, and RunWizard raises the
// error. The first error is kept.
void EndRunWithError(std::exception_ptr error);
// Raises the error given to EndRunWithError, if any.
void RaiseRunError();
// The error box captioned "Setup".
void ShowSetupError(const std::string& message);
