// Connecting the installed product to the desktop: the integration program,
// the shortcuts (desktop entries) and the refresh of the desktop's caches.
#pragma once

#include <string>
#include <vector>

#include "Setup.Core.Thread.h"

// Asks the installed "Rodurire.exe" to register the product with the system,
// with one switch group per integration choice (options section
// "Integration", all on by default). Nothing happens when the program is
// missing or no choice is on; the program's result is not looked at.
class TSetupActionIntegrate : public TSetupAction {
public:
  void Execute() override;
  void AddSummary(TSetupSummaryBuilder& builder) override;
  // The switch text for the options as they stand; "" when none is on.
  std::string Switches() const;
};

// Makes the desktop entries of the script's Shortcuts group whose link path
// uses an enabled location ("$DESKTOP", "$STARTMENU"; on by default unless
// the run is portable). On systems of version 6.2 and later only entries
// for programs (".exe") are made. An existing entry that already points at
// the target is left alone. Failures are silent.
class TSetupActionShortcuts : public TSetupAction {
public:
  void Execute() override;
  void AddSummary(TSetupSummaryBuilder& builder) override;
  bool WantsDesktop() const;
  bool WantsStartMenu() const;

  // The applications folders that runs of this process have made entries in,
  // for the cache refresh.
  static std::vector<std::string> TouchedApplicationFolders();

private:
  void MakeShortcut(const TSetupScriptFile& entry);
  std::vector<std::string> locations_;
};

// Refreshes the desktop's caches for the applications folders the shortcuts
// were made in, then pauses.
class TSetupActionUpdateShellCache : public TSetupAction {
public:
  void Execute() override;
  // The shell's caches are rebuilt from what the run made; nothing here is
  // taken back.
  bool ChangesFiles() const override { return false; }
};
