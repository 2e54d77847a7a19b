// The product's configuration file and the add-on offered with it.
#pragma once

#include <string>

#include "Setup.Core.Thread.h"

class TQELStringList;

// Starts the add-on installer that ships in the packages with the choices of
// the add-on page (options section "Common": AddonsViewer, AddonsExtensions,
// AddonsShortcuts; all off by default, and then nothing happens). The
// packages' "addons.ini" names the installer (P4), the parameter texts of the
// choices (P1 without the extensions, P2 viewer, P3 shortcuts) and the format
// of its parameters (CL). The installer is written to the private temporary
// folder and started without waiting; how it ends is not looked at.
class TSetupActionAddonsInstall : public TSetupAction {
public:
  void Execute() override;
  void AddSummary(TSetupSummaryBuilder& builder) override;

  // The installer's parameters for the options as they stand; "" when no
  // choice is on. addons is the name=value text of "addons.ini".
  std::string Parameters(const TQELStringList& addons) const;
};

// Writes "ORVO.ini" in the destination: its "Integration" section becomes the
// run's integration choices, its "System" section is written anew (ID,
// DefaultLang, UserMode, Version), everything else stays. Later runs read the
// file to recognise the installation.
class TSetupActionConfig : public TSetupAction {
public:
  void Execute() override;
};
