// The uninstaller an installation leaves in its destination folder D:
//
//   D + "Uninstall.exe"  a byte copy of the running setup program, bundle
//                        included (its SETUP package drives the uninstall
//                        wizard; its PRODUCT package is never read, because a
//                        program named "Uninstall.exe" takes its product
//                        package from the ".dat" file beside it)
//   D + "Uninstall.dat"  a setup package (key "8416093527", LZMA level 4)
//                        with one entry, "Uninstall.ini": the installed-file log
//
// "Uninstall.ini" (UTF-16LE with byte-order mark) holds every section of the
// run's options except "Uninstall", then section "Uninstall" rebuilt from
// nothing: one key per installed path and "Count". Keys are appended and
// updated in place, so they stand as "0", "Count", "1", "2", ... Entries are
// the extracted files (in extraction-list order), then "Uninstall.dat", then
// "Uninstall.exe"; a path inside D is stored relative to D, any other path
// in full.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Platform.h"

class TQELIniFile;

inline constexpr char kUninstallerName[] = "Uninstall.exe";
inline constexpr char kUninstallDataName[] = "Uninstall.dat";
inline constexpr char kUninstallLogName[] = "Uninstall.ini";
inline constexpr char kUninstallSection[] = "Uninstall";
inline constexpr int kUninstallPackageLevel = 4;

// Appends one path (already expanded and cleaned) to the log's "Uninstall"
// section: relative to destPath when it lies inside it.
void AddUninstallEntry(TQELIniFile& log, const std::string& destPath, const std::string& path);

// The uninstaller copied ahead. It is a byte copy of the running program,
// which is known from the start, so the worker starts copying it when the run
// begins (the installer's checksums passed, the destination known, the run's
// journal open), on a thread of its own, while the product package is still
// being decoded: into a temporary name in the destination, which
// WriteUninstaller only renames into place. Nothing depends on it: when the
// copy cannot be made ahead (too little room, an error), WriteUninstaller
// copies the program itself as it always has. A copy that is not placed is
// removed when the run ends (and by the journal's rollback or recovery).
//
// Start, Wait, Place and Finish are the worker's; what waits is safe to call
// from the thread that started the copy.
class TSetupUninstallerCopy {
public:
  TSetupUninstallerCopy() = default;
  ~TSetupUninstallerCopy() { Finish(); }
  TSetupUninstallerCopy(const TSetupUninstallerCopy&) = delete;
  TSetupUninstallerCopy& operator=(const TSetupUninstallerCopy&) = delete;

  // Starts copying the running program into destPath (the program's form of
  // the destination, ending with "/").
  void Start(const std::string& destPath);
  // Waits until the copy is made or has failed; at once when none was started.
  void Wait();
  // After Wait: the copy's temporary file (system path) and size, "" and 0
  // when none was made.
  std::string TempPath();
  std::uint64_t Size();
  // Renames the copy over target (system path): false when no copy was made
  // ahead, so the caller copies; raises EOSError when the target refuses it
  // (a folder, a FIFO, a read-only or busy file).
  bool Place(const std::string& target);
  // Waits, then removes a copy that was not placed.
  void Finish();
  // After Wait: the changes the copying recorded in the run's journal (the
  // copy, and the destination folder when it made it). They are the run's
  // own, not the installation's: a run that made no others changed nothing
  // the user would see.
  int JournalChanges();

private:
  void Copy(const std::string& destPath);

  std::mutex lock_;  // guards thread_
  std::thread thread_;
  platform::PreparedCopy copy_;  // the copying thread's until it has been joined
  int changes_ = 0;               // likewise
};
