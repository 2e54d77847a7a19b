// File extraction: the action that writes the product's files into the
// destination folder, and the helper that turns one script file into one file
// on disk.
//
// Writing a file: the target is created anew when that works (an existing
// file that can be overwritten is overwritten without being read). When it
// cannot be (a running program, a read-only file, a file another process of
// ours holds), its content is compared with the new data (MD5): an identical
// file is left alone; a different one is moved aside to its own name with
// ".bak" appended (never over an existing ".bak") and the write is tried
// again; when that still fails the user chooses between Abort, Retry and
// Ignore. Every failure is reported as the target path, a line break and the
// reason.
//
// The package format keeps no file modes: an extracted file is a program
// (mode 0755) when its name ends with ".exe" in any letter case or its data
// starts with "#!" or the ELF magic, else a plain file (mode 0644).
#pragma once

#include <atomic>

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "QEL.Utils.Stream.h"
#include "QEL.SysUtils.h"
#include "Setup.Core.Package.h"
#include "Setup.Core.Thread.h"

class TMemoryStream;
class TSetupResources;
class TSetupScriptFile;

// Answers of the question asked when a file cannot be written (the values of
// the system's message-box results).
enum TSetupPromptAnswer : int { spaAbort = 3, spaRetry = 4, spaIgnore = 5 };

// Asks the user, on the main thread, what to do about a file that cannot be
// written; text is the finished question. Any value other than spaAbort and
// spaRetry skips the file.
using TSetupFilePrompt = std::function<int(const std::string& text)>;

// The prompt used until a window can show one: the question on the terminal
// when standard input is one (a line answering a, r or i; an empty line is
// Retry, the default), Abort otherwise (and at the end of the input), so an
// unattended run never waits for an answer nobody can give.
int TerminalFilePrompt(const std::string& text);

// Whether extracted data is to be a program: the name ends with ".exe" (any
// case), or the data starts with "#!" or the ELF magic.
bool IsExecutableContent(const std::string& fileName, const void* data, std::size_t size);

class TSetupExtractHelper {
public:
  TSetupExtractHelper();

  // Writes one script file as described above; every failure raises
  // EInstallerInstallError "<target>\r\n<reason>".
  void Extract(const TSetupScriptFile& file);
  // Creates the folder chain, or raises EInstallerInstallError with the
  // language text "E3" formatted with the folder.
  void ForceFolder(const std::string& path);
  // True with a write stream open on target; false when the file is to be
  // left as it is (identical content, or the user chose Ignore). Raises with
  // "E1" when the user chose Abort, and when the existing file cannot be read.
  // mode: the file's final mode, which it is made with (0: made private,
  // its mode set when it is complete).
  bool CreateTargetStream(const std::string& target, const TCustomSetupPackage::TEntryView& data,
                          std::unique_ptr<TQELFileStream>& stream, unsigned mode = 0);

  // The language text of section "Common", path variables expanded, then
  // formatted with the arguments.
  template <typename... Args>
  std::string FormatText(const std::string& key, const Args&... args) const {
    return Format(CommonText(key), args...);
  }

  // How the question is asked; runs on the main thread while the worker
  // waits. TerminalFilePrompt until the user interface installs its dialog.
  TSetupFilePrompt Prompt;

private:
  std::string CommonText(const std::string& key) const;
  const TSetupResources& Resources() const;
  int Ask(const std::string& text);

  std::mutex foldersLock_;
  std::set<std::string> folders_;  // made or found in this run
};

// Writes the files of the script's Components group that belong to the run's
// language family, then the uninstaller. Adds nothing to the summary.
class TSetupActionExtract : public TSetupAction {
public:
  // Stops before the next file when the run is cancelled; the run's
  // journal then takes back what was written.
  void Execute() override;
  void Cancel() override { cancelled_ = true; }
  bool WritesUninstaller() const override { return true; }
  // In script order, every component whose language family is empty or the
  // run's (without regard to case).
  TSetupFileList CreateFileList() const;

private:
  // Removes the temporary files an interrupted run left in the folders
  // below the destination that this run writes.
  void RemoveLeftovers(const TSetupFileList& files) const;

  std::atomic<bool> cancelled_{false};
};
