// The backup archive: a ZIP archive of files, each entry compressed with
// Deflate. A name in UTF-8 is stored so (names outside ASCII carry the UTF-8
// flag); a name that is no UTF-8 keeps its bytes and goes without the flag.
//
// The archive is written under a temporary name of the pattern
// ".<name>.~XXXXXXXX" in its folder and takes its final name only when it is
// complete and reads back whole: a failed or interrupted write never leaves a
// file under the final name. RemoveLeftovers clears what an interrupted
// write left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QEL.SysUtils.h"

struct TSetupZipItem {
  std::string Name;    // the entry's name, "/" between folders: any bytes but NUL
  std::string Source;  // the file on disk, as the system spells it (no "\\" is turned into "/")
};

// A file of the list could not be archived: Index is its place in the list,
// OSError the system's error code (0 when the failure was not the system's).
class ESetupZipItemError : public Exception {
public:
  ESetupZipItemError(size_t index, int osError, std::string message)
      : Exception(std::move(message)), Index(index), OSError(osError) {}
  size_t Index;
  int OSError;
};

class TSetupZipWriter {
public:
  // Called after each file has been read whole, with its index.
  std::function<void(size_t index)> OnFileDone;
  // Asked while files are read; true stops the write (EAbort).
  std::function<bool()> Cancelled;
  // The permission bits of the finished archive.
  unsigned Mode = 0644;

  // Writes folder + fileName (folder complete, already made and free of
  // links). Each source is read once, through a handle that follows no link
  // at the file and keeps other writers of this program out while it is
  // read; a file that shrinks while it is read is a failure, one that grows
  // is archived with the size it had. Raises ESetupZipItemError for a file
  // that cannot be archived, EInstallerBackupError for a failure of the
  // archive itself (including one that does not read back with the listed
  // entries and sizes); in either case the temporary file is removed.
  void Write(const std::string& folder, const std::string& fileName, const std::vector<TSetupZipItem>& items);

  // Removes the temporary files that an interrupted write left in folder.
  static void RemoveLeftovers(const std::string& folder);
};
