// The installer's own file helpers.
#pragma once

#include <string>
#include <string_view>

// Deletes a file, clearing its read-only state first. A file that cannot be
// deleted (in use) is moved to a fresh name in the temporary folder and
// recorded for deletion at the next start of the system, so its place is
// free at once. Nothing happens when the path is not an existing file. Never
// raises. False when the file stays where it is (it is logged as left).
bool SetupDeleteFile(std::string_view path);
// The same for a path as the system spells it, byte for byte ("\\" is a
// character of a name): for entries found on disk. errno says why on failure.
bool SetupDeleteEntry(const std::string& path);
// Records the file for deletion at the next start of the system.
void SetupDeleteOnReboot(std::string_view path);
// Runs the command line and waits for it; the result is ignored.
void SetupExecuteAndWait(std::string_view commandLine);
// The same with the program's path kept whole (it may hold spaces) and only
// the switch text split into arguments.
void SetupExecuteAndWait(std::string_view program, std::string_view switches);
// Copies source over target; on failure raises EOSError whose text names
// source " -> " target.
void SetupCopyFile(std::string_view source, std::string_view target);
