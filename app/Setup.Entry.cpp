#include "Setup.Entry.h"

#include <cstdio>
#include <cstdlib>

#include "CommandLineArgs.h"
#include "Platform.h"

#include "QEL.Classes.StringList.h"
#include "QEL.Text.h"
#include "QEL.Utils.CommandLine.h"
#include "QEL.Utils.FileSystem.h"
#include "Setup.Core.Log.h"
#include "Setup.Core.Spawn.h"
#include "Setup.Core.h"
#include "Setup.Entry.Usage.h"
#include "Setup.Entry.Window.h"

namespace {

// A silent run: the worker does the whole run while the main thread waits.
void RunWithoutWizard(TSetup& setup) {
  setup.Start(true);
  if (setup.HasErrors()) {
    std::string text;
    for (int i = 0; i < setup.Errors().Count(); ++i) text += setup.Errors().Strings(i) + "\r\n";
    throw EInstallerInstallError(text);
  }
  setup.RunPostInstall();
}

// Whether the run has begun to change things: the worker has been started.
bool RunBegan(const TSetup* setup) { return setup && setup->State() != ssIdle; }

// The exit code of a run that ended in an error. A run that failed on its
// product package changed nothing, whenever the failure came: the first step
// that changes the installation waits for the package. It ends as a
// start-up failure does.
int FailureCode(const TSetup* setup) {
  if (!RunBegan(setup) || setup->Resources().ProductError()) return secStartupFailed;
  return secRunFailed;
}

// The decisions of start-up, for the log.
void LogDecisions(TSetup& setup) {
  TSetupProductInfo& product = setup.ProductInfo();
  const int installed = product.GetInstalledVersion();
  SetupLog(Format("Setup of %s %s: %s language=%s installed=%s", product.GetName(), product.GetFullVersion(),
                  DescribeRun(setup), setup.Resources().LanguageName(),
                  installed > 0 ? product.GetInstalledVersionText() : std::string("none")));
}

}  // namespace

std::string DescribeRun(const TSetup& setup) {
  static const char* const kNames[] = {"Auto", "Portable", "Update", "Silent", "Run", "NoBackup"};
  std::string flags;
  for (int f = 0; f < 6; ++f)
    if (setup.HasFlag(f)) flags += (flags.empty() ? "" : ",") + std::string(kNames[f]);
  return Format("mode=%s flags=%s dest=%s", setup.Mode() == smUninstall ? "uninstall" : "install", flags,
                setup.DestPath());
}

int RunSetup(const std::string& parameters, const TSetupEntryEnvironment& env) {
  std::unique_ptr<TSetup> setup;
  try {
    if (!ProductInfoClass) throw EInstallerGeneralError("Setup is malformed");
    std::string token;
    if (GetSwitchValue(parameters, "SKIPUAC", token)) {
      // The elevated child: what it starts at the end goes through its parent.
      TSetupSpawnService::Initialize(token);
    } else if (!env.IsUserAnAdmin() && env.RelaunchElevated) {
      return env.RelaunchElevated(parameters);
    }
    if (!env.IsUserAnAdmin()) throw EInstallerNoAdminRightsError();

    setup = std::make_unique<TSetup>(parameters, env.OpenResources ? env.OpenResources() : nullptr);

    if (setup->Mode() == smUninstall) {
      std::string path;
      // A PATH that is a link to the folder stands for the folder itself; a
      // folder keeps its spelling.
      if (GetSwitchValue(parameters, "PATH", path) && !path.empty() && !env.DirectoryExists(path) && env.RealFolder) {
        const std::string real = env.RealFolder(path);
        if (!real.empty()) path = real;
      }
      if (!path.empty() && env.DirectoryExists(path)) {
        setup->SetDestPath(path);
      } else if (env.LaunchUninstaller && !(env.RunsFromTempFolder && env.RunsFromTempFolder())) {
        // An uninstaller cannot delete the folder it runs from: its copy in
        // the temporary folder does the work.
        env.LaunchUninstaller(parameters);
        return 0;
      } else {
        throw EInstallerMysteryError("Cannot start the Uninstaller");
      }
    }

    // Every run but a silent one shows windows: without them it cannot go on.
    const TSetupUserInterface* ui = nullptr;
    if (!setup->HasFlag(sfSilent) && !env.DryRun) {
      std::string why = "Setup has no window module";
      if (env.UserInterface) ui = env.UserInterface(why);
      if (!ui) {
        setup->Resources().WaitForProduct();  // a damaged product package is the first thing to tell
        throw EInstallerGeneralError(Format(
            "Setup cannot show its window: %s.\r\nRun it unattended with /AUTO /SILENT instead.", why));
      }
    }

    // Interactive runs ask for the language; unattended ones take the default.
    if (ui && !setup->HasFlag(sfAuto))
      setup->Resources().InitializeLanguages([ui](const TSetupResources& r) { return ui->SelectLanguage(r); });
    else
      setup->Resources().InitializeLanguages();

    if (SetupLogging()) LogDecisions(*setup);
    if (env.DryRun) {
      setup->Resources().WaitForProduct();  // reports a damaged product package as a real run would
      env.DryRun(DescribeRun(*setup));
      return secSuccess;
    }
    if (setup->HasFlag(sfSilent)) {
      RunWithoutWizard(*setup);
    } else {
      // An automatic run opens the wizard at its install page, which starts
      // the run at once: a damaged product package is told here, before any
      // window, like every other start-up error.
      if (setup->HasFlag(sfAuto)) setup->Resources().WaitForProductChecked();
      // The wizard shows the run's errors itself.
      if (ui->RunWizard(*setup) == swrCancelled) {
        SetupLog("The wizard was closed");
        return RunBegan(setup.get()) ? secRunFailed : secCancelled;
      }
      if (setup->HasErrors()) return FailureCode(setup.get());
    }
  } catch (const Exception& e) {
    env.ShowError(e.Message());
    return FailureCode(setup.get());
  }
  if (setup)
    for (const std::string& what : setup->LeftBehind()) std::fprintf(stderr, "Setup: Left: %s\n", what.c_str());
  // What root refused to run or load is left undone, like a file left.
  const std::vector<std::string> notStarted = platform::ProgramsNotStarted();
  for (const std::string& program : notStarted)
    std::fprintf(stderr, "Setup: \"%s\" can be changed by another account; it was not started.\n", program.c_str());
  return setup && (setup->FilesLeft() > 0 || !notStarted.empty()) ? secFilesLeft : secSuccess;
}

std::string TerminalText(const std::string& message) {
  std::string text;
  for (size_t i = 0; i < message.size(); ++i)
    if (!(message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n')) text += message[i];
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

int SetupMain(int, char**) {
  const std::vector<std::string> arguments = platform::ProcessArguments();
  if (AsksForUsage({arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()})) {
    std::fputs(UsageText(arguments.empty() ? "ORVO-Setup" : qeExtractFileName(arguments[0])).c_str(), stdout);
    return secSuccess;
  }
  TSetupEntryEnvironment env;
  env.IsUserAnAdmin = [] { return platform::IsAdministrator(); };
  env.DirectoryExists = [](const std::string& p) { return qeDirectoryExists(p); };
  env.RealFolder = [](const std::string& p) { return platform::RealFolder(qeSystemPath(p)); };
  const bool dryRun = std::getenv("SETUP_DRY_RUN") && *std::getenv("SETUP_DRY_RUN");
  // Errors always go to standard error, and into the "Setup" box when a
  // display is there to show it.
  env.ShowError = [dryRun](const std::string& message) {
    SetupLog("Error: " + message);
    std::fprintf(stderr, "Setup: %s\n", TerminalText(message).c_str());
    std::fflush(stderr);
    std::string why;
    if (dryRun) return;
    if (const TSetupUserInterface* ui = LoadUserInterface(why)) ui->ShowError(message);
    // Without the window module (a damaged installer), a box of the
    // simplest kind where the user is.
    else platform::ShowErrorBox("Setup", TerminalText(message));
  };
  env.UserInterface = [](std::string& error) { return LoadUserInterface(error); };
  env.RunsFromTempFolder = [] {
    return SameText(qeIncludeTrailingPathDelimiter(qeSelfPath()), qeIncludeTrailingPathDelimiter(qeGetTempPath()));
  };
  const char* dry = std::getenv("SETUP_DRY_RUN");
  if (dry && *dry) {
    env.DryRun = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    platform::SetCreateFoldersOnDemand(false);  // a dry run writes nothing, and starts nothing
  } else {
    // The copies Setup starts append to this run's log.
    env.RelaunchElevated = [](const std::string& parameters) { return RelaunchElevated(PassLogOn(parameters)); };
    env.LaunchUninstaller = [](const std::string& parameters) { LaunchUninstallerFromTemp(PassLogOn(parameters)); };
    // Deletions left for the next start: the uninstaller copies of earlier
    // runs that could not remove themselves. This program and its package
    // stay while they are in use.
    if (platform::IsAdministrator()) {
      const std::string self = qeSelfFileName();
      platform::RunPendingOperations({self, qeChangeFileExt(self, ".dat")});
    }
  }
  // The parameters are one text without an escape for a quote inside quotes.
  for (size_t i = 1; i < arguments.size(); ++i)
    if (!ArgumentKeepsItsQuotes(arguments[i])) {
      env.ShowError(Format("The argument %s cannot be used: a double quote (\") may only enclose a whole value.",
                           arguments[i]));
      return 1;
    }
  const std::string parameters = GetCommandLineParams();
  if (!(dry && *dry)) StartSetupLog(qeSelfFileName(), parameters);
  const int code = RunSetup(parameters, env);
  // The uninstaller's copy in the temporary folder, started by the installed
  // uninstaller with "PATH", goes with its run.
  std::string path;
  if (!(dry && *dry) && GetSwitchValue(parameters, "PATH", path)) RemoveTempUninstallerCopy();
  if (SetupLogging()) SetupLog(Format("Exit code %d", code));
  platform::CloseLog();
  return code;
}
