/*
 * Recognises a request for help among the command-line arguments and builds the help text that is
 * printed in answer. AsksForUsage compares each argument with a fixed set of help spellings, and
 * UsageText splices the program's name into the first line and the first example of a fixed text.
 */
#include "Setup.Entry.Usage.h"

#include "QEL.Text.h"

// Stops at the first argument that matches, so where the help switch sits and what else is given
// don't matter; SameText compares whole arguments, so "--helpme" is no match.
bool AsksForUsage(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments)
    for (const char* help : {"/?", "-?", "-h", "--help", "/help", "-help"})
      if (SameText(a, help)) return true;
  // An empty list gives false, so a run without arguments goes on to the normal entry.
  return false;
}

std::string UsageText(const std::string& program) {
  // The numbers listed under "Exit codes" are the values of TSetupExitCode. The text must start
  // with "Usage: " + program, because that yields the std::string every later + builds on;
  // adjacent literals join at compile time without any +.
  return "Usage: " + program + " [switches]\n"
         "\n"
         "Without switches the installer shows its wizard. A switch is \"/\" or \"-\" and\n"
         "a name (any letter case), optionally \"=\" and a value; quote a value that\n"
         "holds spaces: /AUTO=\"/opt/My Apps/ORVO\".\n"
         "\n"
         "Installer:\n"
         "  /AUTO[=FOLDER]  unattended installation into FOLDER (default: the standard\n"
         "                  folder); the wizard shows the progress and closes itself\n"
         "  /SILENT         with /AUTO: no window at all\n"
         "  /UPDATE         with /AUTO: the run must update the installation in FOLDER\n"
         "                  (/SILENT and /PORTABLE are then ignored)\n"
         "  /PORTABLE       with /AUTO: a portable installation\n"
         "  /NOBACKUP       with /AUTO: no backup archive of the previous installation\n"
         "  /RUN            with /AUTO /UPDATE: start the product afterwards\n"
         "Uninstaller (Uninstall.exe in the installation folder):\n"
         "  /AUTO           unattended uninstallation; /SILENT: no window at all\n"
         "  /PATH=FOLDER    the installation to remove (set by the uninstaller itself\n"
         "                  when it restarts from the temporary folder)\n"
         "Both:\n"
         "  /LOG            log the run to \"Setup Log yyyy-mm-dd #NNN.txt\" in the\n"
         "                  temporary folder of the user who started Setup\n"
         "  /LOG=FILE       log the run to FILE (appended to; created with mode 0600)\n"
         "  /?, -h, --help  print this text and exit\n"
         "\n"
         "Exit codes:\n"
         "  0  success\n"
         "  1  start-up failed (damaged installer, missing rights, bad destination)\n"
         "  2  cancelled by the user before anything was changed (the wizard closed,\n"
         "     the elevation prompt dismissed)\n"
         "  3  the run failed, or was cancelled, after it began to change things\n"
         "  4  the run succeeded but some file was left as it was (Ignore at the\n"
         "     prompt, a file that could not be deleted)\n"
         "\n"
         "Examples:\n"
         "  " + program + " /AUTO=/opt/ORVO /SILENT /LOG=/root/orvo-install.log\n"
         "  /opt/ORVO/Uninstall.exe /AUTO /SILENT /PATH=/opt/ORVO/ /LOG=/root/orvo-uninstall.log\n"
         "  (with /PATH the uninstaller works in place and its exit code is the run's;\n"
         "  without it, it hands the work to its copy in the temporary folder and exits 0)\n";
}
