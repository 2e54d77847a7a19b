// The window module's face towards the entry point.
//
// Windows are drawn by a separate shared module (Qt) that the setup
// executable loads only when it shows one, so that an unattended run needs
// neither Qt nor a display. The module exports one C function,
// kSetupUserInterfaceSymbol, returning a pointer to a static
// TSetupUserInterface. The module runs in the executable's process and uses
// the executable's engine (TSetup, the resources): both are built from the
// same sources in the same build, which kSetupUserInterfaceVersion guards.
//
// Every function runs on the main thread.
#pragma once

#include <string>

class TSetup;
class TSetupResources;

constexpr int kSetupUserInterfaceVersion = 1;
constexpr const char* kSetupUserInterfaceSymbol = "SetupUserInterface";

// How a wizard run ended.
enum TSetupWizardResult : int {
  swrClosed = 0,     // closed after the run finished (its errors are in TSetup's error list)
  swrCancelled = 1,  // closed before the run started: nothing was changed
};

struct TSetupUserInterface {
  int Version;
  // Connects to the display and creates the application object. False, with
  // the reason in error, when no display can be reached; nothing else is then
  // called but ShowError, which falls back to doing nothing.
  bool (*Initialize)(std::string& error);
  // The language dialog over the resources' language files: the chosen
  // file's name.
  std::string (*SelectLanguage)(const TSetupResources& resources);
  // The wizard window for the run (CurrentSetup); returns when it closed.
  TSetupWizardResult (*RunWizard)(TSetup& setup);
  // The modal error box captioned "Setup".
  void (*ShowError)(const std::string& message);
};

using TSetupUserInterfaceEntry = const TSetupUserInterface* (*)();
