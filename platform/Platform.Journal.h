// The run's journal: what makes a run all or nothing.
//
// While a journal is open, the file layer changes nothing it cannot take
// back. Every change goes through the hooks below, in Platform.Files.cpp and
// Platform.Resolve.cpp, before it happens:
//   - an entry that is deleted or replaced is first renamed aside, in its own
//     folder (so on its own file system: one rename, never a copy), to a
//     hidden name ".~undo-<run>-<n>" that enumerations never show;
//   - an entry that is created is recorded (a folder right after mkdir);
//   - an entry moved elsewhere is recorded with both names;
//   - a folder removal waits for the commit;
//   - a program that changes what the journal cannot see (the integration
//     program's registrations) gets a compensation record first.
// Each record is one line appended to the journal file (root's, 0600, in a
// folder only root can enter). Records are not flushed one by one: after a
// kill the page cache keeps them, and the write order is what matters. The
// journal itself is flushed when it is begun and when the commit starts.
//
// Commit: a "commit" record (flushed), then the entries moved aside are
// deleted and the waiting folder removals done; the journal goes last.
// Rollback: the records are undone in reverse order: what was created is
// removed, what was moved aside or elsewhere goes back, compensations run.
// A later run that finds a journal (Recover) rolls it back, or completes
// the commit when the commit record is there.
//
// Journal files: <root>/var/lib/setup/journals/<hash of the destination>.
// A test-only fault seam: SETUP_TEST_FAIL_CHANGE=n fails the n-th change of
// the run (EIO) and SETUP_TEST_KILL_AT_CHANGE=n kills the process (SIGKILL)
// just before it; neither can do more than make a run fail.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The journal file of a destination folder (complete, canonical).
std::string JournalFileFor(const std::string& destination);

// Whether runs keep a journal: always, except for the benchmark of its own
// cost, which in a sandbox (SETUP_SYSROOT set) may switch it off with
// SETUP_BENCH_NO_JOURNAL=1. Never off on a real system.
bool JournalWanted();
// Opens a new journal at path for the run described by header and makes it
// the process's active journal. False with errno.
bool BeginJournal(const std::string& path, const std::string& header);
// Whether a journal is active in this process.
bool JournalActive();
// Adds a record that only says where the run is (for the log and recovery).
void JournalPhase(const std::string& phase);
// Records a program to run if the run is rolled back (argv, run as root
// under the usual rule).
void JournalCompensation(const std::vector<std::string>& argv);
// Paths below folder are not journaled (a private working folder whose
// contents the run removes itself).
void JournalExclude(const std::string& folder);

struct JournalResult {
  int changes = 0;                   // the records carried out or undone
  std::vector<std::string> failed;   // entries that could not be restored or removed, with why
};
// Ends the run's journal successfully: deletes what was moved aside, does
// the waiting folder removals, removes the journal.
JournalResult CommitJournal();
// Ends it by undoing every change, newest first, then removes the journal.
JournalResult RollbackJournal();
// The number of changes the active journal has recorded so far.
int JournalChanges();
// How many changes the calling thread has recorded since it started (for a
// helper thread to tell its own changes from the run's).
int JournalChangesOnThisThread();
// Deletes a file when the run commits (at once without a journal): the file
// stays usable until the run has succeeded, and a rollback has nothing to
// undo. The uninstaller and its package go this way, so an interrupted
// uninstallation can always be run again. A folder holding only such files
// counts as empty for RemoveFolder.
bool DeleteFileAtCommit(const std::string& path);

// Recovers the journal at path that an interrupted run left (rolls it back,
// or completes its commit). False when there is none. what receives
// "rolled back" or "completed".
bool RecoverJournal(const std::string& path, JournalResult& result, std::string& what);

}  // namespace platform
