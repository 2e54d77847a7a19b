#include "Setup.Core.Extract.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

#include "MainThreadQueue.h"
#include "Platform.h"
#include "QEL.Classes.Stream.h"
#include "QEL.Hashes.h"
#include "QEL.Text.h"
#include "QEL.Utils.FileSystem.h"
#include "Setup.Core.Log.h"
#include "Setup.Core.Uninstall.h"
#include "Setup.Core.h"

namespace {

constexpr std::int64_t kCopyStep = 1048576;  // bytes per copy step
// A file this large starts going to the disk as soon as it is written, so the
// run's flush before the uninstaller finds little left to write; smaller
// ones wait for that flush, which writes them together.
constexpr std::int64_t kWritebackFrom = 256 * 1024;

std::string FileDigest(const std::string& fileName) {
  TQELBufferedFileStreamPtr reader = qeStreamCreateReader(fileName);
  TQELHashMD5 md5;
  std::vector<char> buffer(static_cast<size_t>(kCopyStep));
  for (;;) {
    std::int64_t n = reader->Read(buffer.data(), std::int64_t(buffer.size()));
    if (n <= 0) break;
    md5.Update(buffer.data(), size_t(n));
  }
  return md5.HexDigest();
}

std::string DataDigest(const TCustomSetupPackage::TEntryView& data) {
  return TQELHashMD5::HexDigestOf(data.Data, size_t(data.Size));
}

}  // namespace

int TerminalFilePrompt(const std::string& text) {
  if (!platform::StdinIsTerminal()) return spaAbort;
  std::string question;
  for (char c : text)
    if (c != '\r') question += c;
  for (;;) {
    std::cerr << question << "\n[A]bort, [R]etry, [I]gnore (Retry)? " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return spaAbort;
    line = LowerCase(Trim(line));
    if (line.empty() || line == "r" || line == "retry") return spaRetry;
    if (line == "a" || line == "abort") return spaAbort;
    if (line == "i" || line == "ignore") return spaIgnore;
  }
}

bool IsExecutableContent(const std::string& fileName, const void* data, std::size_t size) {
  if (EndsText(".exe", fileName)) return true;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (size >= 2 && bytes[0] == '#' && bytes[1] == '!') return true;
  return size >= 4 && std::memcmp(bytes, "\x7F" "ELF", 4) == 0;
}

// ---------------------------------------------------------------------------
// TSetupExtractHelper

TSetupExtractHelper::TSetupExtractHelper() : Prompt(TerminalFilePrompt) {}

const TSetupResources& TSetupExtractHelper::Resources() const { return CurrentSetup->Resources(); }

std::string TSetupExtractHelper::CommonText(const std::string& key) const { return Resources().GetText("Common", key); }

void TSetupExtractHelper::ForceFolder(const std::string& path) {
  // Folders made or found in this run are not asked for again; the file
  // written into one still walks its path without links.
  {
    std::lock_guard guard(foldersLock_);
    if (folders_.count(path)) return;
  }
  if (!qeForceDirectories(path)) {
    // The system's reason follows the product's own text.
    const int code = errno;
    throw EInstallerInstallError(FormatText("E3", path) + "\r\n" + platform::ErrorMessage(code));
  }
  std::lock_guard guard(foldersLock_);
  folders_.insert(path);
}

void TSetupExtractHelper::Extract(const TSetupScriptFile& file) {
  const std::string target = Resources().ExpandPath(file.Name);
  try {
    ForceFolder(qeExtractFilePath(target));
    // Written from the package's own memory in one go: no copy of the data.
    const TCustomSetupPackage::TEntryView data = Resources().GetFileView(file.GetSource());
    // A product file is no secret: it is made with its final mode.
    const unsigned mode = IsExecutableContent(target, data.Data, size_t(data.Size)) ? 0755 : 0644;
    std::unique_ptr<TQELFileStream> stream;
    if (CreateTargetStream(target, data, stream, mode)) {
      stream->WriteBuffer(data.Data, data.Size);
      if (data.Size >= kWritebackFrom) stream->Handle().StartWriteback();
      if (!stream->Handle().SetMode(mode)) throw EOSError(errno, target);
      stream->Close();
    }
  } catch (const ESetupPackageReadError&) {
    throw;  // the package's fault, not the target's: said as it is
  } catch (const std::exception& e) {
    throw EInstallerInstallError(target + "\r\n" + e.what());
  }
}

int TSetupExtractHelper::Ask(const std::string& text) {
  // The prompt record: the worker waits until the main thread has answered.
  int answer = spaRetry;
  SetupLog("Asked: " + text);
  platform::RunOnMainThread([&] {
    if (Prompt) answer = Prompt(text);
    else answer = spaAbort;
  });
  if (SetupLogging())
    SetupLog(std::string("Answer: ") + (answer == spaRetry ? "Retry" : answer == spaAbort ? "Abort" : "Ignore"));
  return answer;
}

bool TSetupExtractHelper::CreateTargetStream(const std::string& target, const TCustomSetupPackage::TEntryView& data,
                                             std::unique_ptr<TQELFileStream>& stream, unsigned mode) {
  // Why the last attempt failed, for the message when the user gives up.
  std::string reason;
  auto tryCreate = [&] {
    try {
      stream = std::make_unique<TQELFileStream>(target, fmCreate | fmShareDenyNone, mode);
      return true;
    } catch (const std::exception& e) {
      stream.reset();
      reason = e.what();
      return false;
    }
  };
  if (tryCreate()) return true;
  // The file cannot simply be replaced: it may already hold the new data.
  if (SameText(FileDigest(target), DataDigest(data))) {
    SetupLog("Skipped (identical): " + qeSystemPath(target));
    return false;
  }
  // Out of the way, keeping the old file; never over an earlier ".bak".
  qeMoveFile(target, target + ".bak");
  for (;;) {
    if (tryCreate()) return true;
    const int answer = Ask(FormatText("QM2", target));
    if (answer == spaRetry) continue;
    if (answer == spaAbort) throw EInstallerInstallError(FormatText("E1", target) + "\r\n" + reason);
    SetupLog("Left as it was (Ignore): " + qeSystemPath(target));
    CurrentSetup->NoteFileLeft();
    return false;
  }
}

// ---------------------------------------------------------------------------
// TSetupActionExtract

TSetupFileList TSetupActionExtract::CreateFileList() const {
  TSetupFileList list;
  list.reserve(512);
  const std::string family = Resources().GetLanguageFamily();
  const TSetupScriptGroup& components = Script().Components;
  for (int i = 0; i < components.Count(); ++i)
    if (components.Items(i).MatchesLanguage(family)) list.push_back(&components.Items(i));
  return list;
}

void TSetupActionExtract::RemoveLeftovers(const TSetupFileList& files) const {
  // Only below the destination: its lock keeps other runs out of there, so
  // no temporary file found there can be one that is still being written,
  // but for the run's own copy of the uninstaller, made ahead.
  const std::string dest = qeSystemPath(CurrentSetup->DestPath());
  const std::string ownCopy = CurrentSetup->UninstallerCopy().TempPath();
  std::set<std::string> folders = {dest};
  for (const TSetupScriptFile* file : files) {
    const std::string folder = qeSystemPath(qeExtractFilePath(Resources().ExpandPath(file->Name)));
    if (folder.compare(0, dest.size(), dest) == 0) folders.insert(folder);
  }
  for (const std::string& folder : folders) platform::RemoveTempLeftovers(folder, false, ownCopy);
}

void TSetupActionExtract::Execute() {
  ShowStatus(GetCommonText("A4"));
  const TSetupFileList files = CreateFileList();
  RemoveLeftovers(files);
  const std::int64_t n = std::int64_t(files.size());
  // The product's folders stay open while its files are written into them.
  platform::FolderWalkCache walkCache;
  const auto start = std::chrono::steady_clock::now();
  const double waitedBefore = Resources().ProductWaitSeconds();
  for (std::int64_t i = 0; i < n; ++i) {
    if (cancelled_) return;
    SetProgress(int((i + 1) * 100 / n));
    Extract(*files[size_t(i)]);
  }
  if (cancelled_) return;
  // Files were written as their bytes came out of the decoder, before the
  // package's checksum was known: a package that fails it fails the run
  // here, and the journal takes every file back.
  const auto written = std::chrono::steady_clock::now();
  Resources().WaitForProduct();
  if (SetupLogging()) {
    const auto now = std::chrono::steady_clock::now();
    char line[128];
    std::snprintf(line, sizeof line, "Wrote %lld files (%.3f s, %.3f s of it waiting for the decode)",
                  static_cast<long long>(n), std::chrono::duration<double>(now - start).count(),
                  Resources().ProductWaitSeconds() - waitedBefore + std::chrono::duration<double>(now - written).count());
    SetupLog(line);
  }
  ShowStatus(GetCommonText("A7"));
  WriteUninstaller(CurrentSetup->DestPath(), files);
}
