/*
 * Two actions that share the setup's options and resources. The add-ons action writes the
 * installer named by "P4" in addons.ini into the temporary folder as a program and runs it with
 * parameters built from that file. The config action fills ORVO.ini in the destination folder: it
 * copies the "Integration" section from the options and rebuilds the "System" section.
 */
#include "Setup.Product.ORVO.Actions.Config.h"

#include <cerrno>

#include "Platform.h"
#include "QEL.Classes.Stream.h"
#include "QEL.Classes.StringList.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.Utils.Common.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Shell.h"
#include "QEL.Utils.Stream.h"
#include "Setup.Core.Summary.h"
#include "Setup.Core.h"

namespace {

// An option missing from the "Common" section counts as not chosen.
bool Option(const char* key) { return CurrentSetup->Options().ReadBool("Common", key, false); }

// Writes data as a program (mode 0755) to target, replacing what is there.
void WriteProgram(const std::string& target, TMemoryStream& data) {
  TQELBufferedFileStreamPtr stream = qeStreamCreateWriter(target);
  if (data.Size() > 0) stream->WriteBuffer(data.Memory(), data.Size());
  stream->Flush();
  // The mode is set after Flush and before Close, so the file already holds all its bytes when it
  // becomes executable.
  if (!stream->Handle().SetMode(0755)) throw EOSError(errno, target);
  stream->Close();
}

}  // namespace

// ---------------------------------------------------------------------------
// TSetupActionAddonsInstall

std::string TSetupActionAddonsInstall::Parameters(const TQELStringList& addons) const {
  const bool viewer = Option("AddonsViewer"), extensions = Option("AddonsExtensions"),
             shortcuts = Option("AddonsShortcuts");
  if (!viewer && !extensions && !shortcuts) return "";
  std::string params;
  // "P1" goes in when extensions are not chosen. For example, viewer alone gives "<P1> <P2> ",
  // each value followed by a space, and that string is then formatted into the "CL" template.
  if (!extensions) params += addons.GetValue("P1") + " ";
  if (viewer) params += addons.GetValue("P2") + " ";
  if (shortcuts) params += addons.GetValue("P3") + " ";
  return Format(addons.GetValue("CL"), params);
}

void TSetupActionAddonsInstall::Execute() {
  // With none of the three options chosen there is nothing to install, and addons.ini is never
  // read.
  if (!Option("AddonsViewer") && !Option("AddonsExtensions") && !Option("AddonsShortcuts")) return;
  std::unique_ptr<TQELStringList> addons = Resources().GetStrings("addons.ini");
  const std::string entry = addons->GetValue("P4");
  // The entry's name is also the file's name in the temporary folder: a name
  // that would lead out of it is no installer of ours.
  const std::string name = qeExtractFileName(entry);
  if (name.empty() || name != entry || name == "." || name == "..")
    throw EInstallerInstallError(Format("Cannot locate \"%s\" file in setup archive", entry));
  std::unique_ptr<TMemoryStream> data = Resources().GetFile(entry);
  const std::string target = qeExpandFileName(qeGetTempPath() + name);
  try {
    WriteProgram(target, *data);
  } catch (const std::exception& e) {
    // Any failure while writing is reported with the target path on its first line.
    throw EInstallerInstallError(target + "\r\n" + e.what());
  }
  qeShellExecute(target, Parameters(*addons));
}

void TSetupActionAddonsInstall::AddSummary(TSetupSummaryBuilder& builder) {
  builder.AddHeading("PageAddons", "Title");
  if (Option("AddonsViewer")) builder.AddItem("PageAddons", "CB1");
  if (Option("AddonsExtensions")) builder.AddItem("PageAddons", "CB2");
  if (Option("AddonsShortcuts")) builder.AddItem("PageAddons", "CB3");
}

// ---------------------------------------------------------------------------
// TSetupActionConfig

void TSetupActionConfig::Execute() {
  ShowStatus(GetCommonText("A6"));
  ForceFolder(CurrentSetup->DestPath());
  const std::string fileName = CurrentSetup->DestPath() + "ORVO.ini";
  TQELIniFile ini(fileName);  // an existing file is loaded
  auto write = [&] {
    if (!ini.UpdateFile()) {
      // errno is taken at once, before building the message can change it.
      const int code = errno;
      throw EInstallerInstallError(fileName + "\r\n" + platform::ErrorMessage(code));
    }
  };
  try {
    ini.WriteSectionText("Integration", Options().ReadSectionText("Integration"));
    // The section is erased first, so keys from an earlier file do not survive beside the new
    // ones.
    ini.EraseSection("System");
    ini.WriteString("System", "ID", qeCreateGUIDString());
    ini.WriteString("System", "DefaultLang", Resources().LanguageName() + ".lng");
    ini.WriteBool("System", "UserMode", !CurrentSetup->HasFlag(sfPortable));
    ini.WriteInteger("System", "Version", ProductInfo().GetVersionId());
  } catch (...) {
    // What was changed so far is written all the same.
    try {
      write();
    } catch (...) {
    }
    // The original exception propagates; a failure of the recovery write is dropped.
    throw;
  }
  write();
}
