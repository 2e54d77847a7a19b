/*
 * Carries out the desktop connection: runs the installed integration program with switches built
 * from the "Integration" options, makes the script's shortcut entries, and passes the folders
 * those entries went into to the shell's cache refresh. The options are read afresh on each call,
 * so the summary and the actions see the same choices. The only state the actions share is the
 * list of touched application folders. It is filled by shortcut creation and read by the cache
 * refresh, so the refresh must run after the shortcuts to see them.
 */
#include "Setup.Product.ORVO.Actions.Shortcuts.h"

#include <algorithm>
#include <mutex>

#include "Platform.h"
#include "Platform.Journal.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.Text.h"
#include "QEL.Utils.Common.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Setup.h"
#include "QEL.Utils.Shell.h"
#include "Setup.Core.Log.h"
#include "Setup.Core.Script.h"
#include "Setup.Core.Summary.h"
#include "Setup.Core.h"

namespace {

bool Integration(const char* key, bool def) { return CurrentSetup->Options().ReadBool("Integration", key, def); }

// Shared by every run in the process, so it is locked; it only grows and holds each folder once.
std::mutex touchedLock;
std::vector<std::string> touched;

void NoteTouched(const std::string& folder) {
  std::lock_guard guard(touchedLock);
  if (std::find(touched.begin(), touched.end(), folder) == touched.end()) touched.push_back(folder);
}

// An icon the product ships beside a program: the program's name with an
// image extension, in its folder or in the "Icons" folder beside it.
std::string IconBeside(const std::string& target) {
  const std::string folder = qeExtractFilePath(target);
  const std::string base = qeExtractFileNameWithoutExt(target);
  // Tried in order: for "/opt/p/Prog.exe", first "/opt/p/Prog.png", ".svg", ".xpm", then the same
  // three under "/opt/p/Icons/". The first that exists wins, and "" means the link gets no icon.
  for (const char* sub : {"", "Icons/"})
    for (const char* ext : {".png", ".svg", ".xpm"}) {
      const std::string icon = folder + sub + base + ext;
      if (qeFileExists(icon)) return icon;
    }
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// TSetupActionIntegrate

std::string TSetupActionIntegrate::Switches() const {
  // Each group starts with a space; with every choice on, on version 6.2 or later and not
  // automatic, this yields " /REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2 /REG_UI".
  std::string switches;
  if (Integration("IntegrateToWindows", true)) switches += " /REG=L1 /REG=D1 /REG=R1";
  if (Integration("RegisterContextMenu", true)) switches += " /REG=M1";
  if (Integration("AssociateWithFiles", true)) {
    switches += " /REG=R2";
    // The interactive association step is added only with file associations on, and never for an
    // automatic run.
    if (qeIsWinVersionOrLater(6, 2) && !CurrentSetup->HasFlag(sfAuto)) switches += " /REG_UI";
  }
  return switches;
}

void TSetupActionIntegrate::Execute() {
  const std::string program = CurrentSetup->DestPath() + "Rodurire.exe";
  if (!qeFileExists(program)) return;
  const std::string switches = Switches();
  if (switches.empty()) return;
  // What the integration program registers is outside the run's journal:
  // a run rolled back has it undo the registration.
  platform::JournalCompensation({qeSystemPath(program), "/REG=U"});
  // The compensation is recorded before the program starts, so a rollback also covers a
  // registration that ran only partly.
  SetupExecuteAndWait(program, switches);
}

void TSetupActionIntegrate::AddSummary(TSetupSummaryBuilder& builder) {
  builder.AddHeading("PageIntegration", "LB2");
  if (Integration("IntegrateToWindows", true)) builder.AddItem("PageIntegration", "CB4");
  if (Integration("RegisterContextMenu", true)) builder.AddItem("PageIntegration", "CB5");
  if (Integration("AssociateWithFiles", true)) builder.AddItem("PageIntegration", "CB3");
}

// ---------------------------------------------------------------------------
// TSetupActionShortcuts

bool TSetupActionShortcuts::WantsDesktop() const {
  return Integration("ShortcutDesktop", !CurrentSetup->HasFlag(sfPortable));
}

bool TSetupActionShortcuts::WantsStartMenu() const {
  return Integration("ShortcutStartMenu", !CurrentSetup->HasFlag(sfPortable));
}

std::vector<std::string> TSetupActionShortcuts::TouchedApplicationFolders() {
  std::lock_guard guard(touchedLock);
  return touched;
}

void TSetupActionShortcuts::AddSummary(TSetupSummaryBuilder& builder) {
  builder.AddHeading("PageIntegration", "LB1");
  if (WantsDesktop()) builder.AddItem("PageIntegration", "CB1");
  if (WantsStartMenu()) builder.AddItem("PageIntegration", "CB2");
}

void TSetupActionShortcuts::MakeShortcut(const TSetupScriptFile& entry) {
  // Upper-casing makes the location match ignore case; a name is enabled when it contains any
  // enabled location's token.
  const std::string name = UpperCase(entry.Name);
  const bool onDesktop = name.find("$DESKTOP") != std::string::npos;
  const bool inMenu = name.find("$STARTMENU") != std::string::npos;
  bool enabled = false;
  for (const std::string& location : locations_)
    if (name.find(location) != std::string::npos) enabled = true;
  if (!enabled) return;
  if (qeIsWinVersionOrLater(6, 2) && !SameText(qeExtractFileExt(entry.GetSource()), ".exe")) return;
  std::string desktop;
  if (onDesktop && !qeShellTryGetFolder(CSIDL_COMMON_DESKTOPDIRECTORY, desktop)) {
    // A desktop that is a link, or that the user's settings place outside
    // the home, is not written into, nor is anywhere else in its stead.
    const int code = errno;
    SetupLog(Format("Left (shortcut not made): %s: the desktop folder \"%s\" cannot be used: %s",
                    Resources().ExpandPath(entry.Name), desktop, platform::ErrorMessage(code)));
    CurrentSetup->NoteFileLeft();
    return;
  }
  const std::string link = Resources().ExpandPath(entry.Name);
  if (!qeForceFileDirectories(link)) return;
  const std::string target = Resources().ExpandPath(entry.GetSource());
  std::string current;
  // An entry that already points at the same target is not remade, and its folder is not noted as
  // touched.
  if (qeFileExists(link) && qeShellParseLink(link, current) && SameText(current, qeSystemPath(target))) return;
  if (!qeShellCreateLink(link, target, IconBeside(target))) return;
  // Only newly made Start Menu entries mark the folder for the cache refresh.
  if (inMenu && std::find(locations_.begin(), locations_.end(), "$STARTMENU") != locations_.end())
    NoteTouched(Resources().StartMenuPath());
  if (onDesktop && platform::DesktopAsksBeforeLaunching()) platform::MarkLinkTrusted(qeSystemPath(link));
}

void TSetupActionShortcuts::Execute() {
  ShowStatus(GetCommonText("A2"));
  locations_.clear();
  if (WantsDesktop()) locations_.push_back("$DESKTOP");
  if (WantsStartMenu()) locations_.push_back("$STARTMENU");
  const TSetupScriptGroup& shortcuts = Script().Shortcuts;
  const int n = shortcuts.Count();
  for (int i = 0; i < n; ++i) {
    MakeShortcut(shortcuts.Items(i));
    // Rounded percentage of (i+1)*100/n: with n=3 this gives 33, 67, 100. With n=0 the loop never
    // runs, so nothing is divided.
    SetProgress(((i + 1) * 200 + n) / (2 * n));
  }
}

// ---------------------------------------------------------------------------
// TSetupActionUpdateShellCache

void TSetupActionUpdateShellCache::Execute() { qeShellChangeNotify(TSetupActionShortcuts::TouchedApplicationFolders()); }
