// The run's log: one UTF-8 text file that a run and the copies of Setup it
// starts (the elevated child, the uninstaller's copy) append to. Every entry
// is one line, or one block of lines for a text that has line breaks, starting
// with the local time and the process id, written with one write() on a file
// opened O_APPEND: entries of several threads and processes never interleave.
//
// Logging costs one relaxed atomic load when no log is open: callers test
// LogEnabled() before they build an entry's text.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct Account;

namespace internal {
extern std::atomic<bool> logEnabled;
}

// Whether a log is open.
inline bool LogEnabled() { return internal::logEnabled.load(std::memory_order_relaxed); }

// Opens path for appending, walked without following a link in any
// component (ELOOP), the final one included. A missing file is created with
// mode 0600 and, when this process is root, given to owner (when set);
// with createNew an existing one fails with EEXIST. FIFOs, sockets and
// devices are refused (kErrNotRegularFile) without waiting on them. A log
// already open is closed first. False with errno.
bool OpenLog(const std::string& path, bool createNew, const Account* owner);
// The open log's path, as given to OpenLog; "" when none is open.
std::string LogPath();
// Appends an entry. A failing write is reported once on standard error and
// ends logging for the rest of the run. Nothing happens without a log.
void LogLine(std::string_view text);
void CloseLog();
// Entries that name a path inside one of these folders (folder, the account
// it belongs to) are not written: at the log's end one line per account
// says how many were left out ("bob's profile: 12 entries"). A log that an
// elevated run writes for the user who started it names no other user's
// private files this way.
void SetLogPrivateFolders(const std::vector<std::pair<std::string, std::string>>& folders);

}  // namespace platform
