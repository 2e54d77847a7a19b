// Processes, windows, libraries and facts about the running system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"

// Whether the running system's version is at least major.minor (and build,
// unless build is -1). The version is 10.0 unless SETUP_WINVER overrides it.
bool qeIsWinVersionOrLater(int major, int minor, int build = -1);
bool qeIsWine();

// Loads a library with its folder as the current folder (so libraries beside
// it are found), restoring the current folder afterwards; nullptr on failure.
// flags are accepted for compatibility and ignored.
void* qeLoadLibrary(const std::string& path, unsigned flags = 0);
void* qeGetProcAddress(void* module, const char* name);
void qeFreeLibrary(void* module);

// A new GUID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::string qeCreateGUIDString();

// Top-level windows by class name (X11 WM_CLASS); 0 for none (always without
// a display).
using TQELWindow = platform::WindowId;
TQELWindow qeFindWindow(const std::string& className);
// Asks the window to close (the close button's request).
bool qeCloseWindow(TQELWindow window);
// The executable of the window's process; false when the window or the
// process cannot be found.
bool qeGetWindowProcessFileName(TQELWindow window, std::string& path);

// Splits a command line into arguments: spaces (and CR, LF) separate words;
// a double quote or apostrophe with a matching closing one gives the text
// between them as one argument; a quote or tab inside a word belongs to it;
// a quote without a closing one is an argument of its own. Backslash has no
// special meaning.
std::vector<std::string> qeSplitCommandLine(std::string_view commandLine);

enum TQELProcessFlag : unsigned { pfWait = 1, pfShowWindow = 2 };
using TQELProcessFlags = unsigned;

class TQELProcess {
public:
  // Starts the command line (split into arguments, never run by a shell).
  // With pfWait the call waits for the child to end (on the main thread the
  // wait runs queued main-thread calls); with pfWait and an output or error
  // string, the child's standard output and error are captured into them.
  // exitCode receives the child's status when waiting. Returns whether the
  // child was started.
  static bool Execute(std::string_view commandLine, TQELProcessFlags flags, int* exitCode = nullptr,
                      std::string* output = nullptr, std::string* error = nullptr);
};

// Waits for a started process: 0 ended, 1 timed out, 3 failed. On the main
// thread the wait runs the calls queued for it; a negative timeout (or
// kInfinite) waits without limit.
constexpr int kInfinite = -1;
int qeWaitForObject(platform::Process& process, int milliseconds);
