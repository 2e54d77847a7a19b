// The run's log, asked for with "/LOG" or "/LOG=FILE". The file itself (its
// safe opening, one line per entry, a time on each line) is the platform's
// log; this unit decides which file a run logs to and passes it on to the
// copies of Setup the run starts.
//
// Entries are written only while a log is open: test SetupLogging() before
// building an entry's text, so a run without "/LOG" formats nothing.
#pragma once

#include <string>

#include "Platform.Log.h"

// Whether a log is open.
inline bool SetupLogging() { return platform::LogEnabled(); }
// Appends one entry (line breaks in text are kept, indented).
inline void SetupLog(const std::string& text) {
  if (platform::LogEnabled()) platform::LogLine(text);
}

// The name "/LOG" alone gives the n-th log of a day: "Setup Log yyyy-mm-dd #NNN.txt".
std::string SetupLogFileName(int year, int month, int day, int n);

// Opens the log the parameters ask for, and records the command line
// (program and parameters) as its first entry:
//  - "/LOG=FILE" appends to FILE, taken against the current folder;
//  - "/LOG" alone makes a new file SetupLogFileName (first free number from
//    1 up, today's local date) in the private temporary folder of the user
//    who started Setup (the elevating user when running elevated).
// The file is created 0600 and belongs to that user; no link is followed on
// the way to it. A log that cannot be opened is reported once on standard
// error ("Setup: ...") and the run goes on without one. Returns whether a
// log is open; without "/LOG" does nothing and returns false.
bool StartSetupLog(const std::string& program, const std::string& parameters);

// The parameters for a copy of Setup this process starts (the elevated
// child, the uninstaller's copy): while a log is open, "/LOG="<its path>""
// goes in front, so the copy appends to the same file. A "/LOG" that could
// not be opened is taken out (it has been reported once); otherwise the
// parameters stay as they are.
std::string PassLogOn(const std::string& parameters);
