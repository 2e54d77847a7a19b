/*
 * Thin wrappers that turn platform-layer calls into the qe* helpers: the version test, library
 * loading, window lookup and starting child processes. TQELProcess::Execute splits its command
 * line with qeSplitCommandLine and converts the program path with qeSystemPath. It then either
 * starts the child detached or drives a platform::Process that it waits on, feeding captured
 * output into the caller's strings. qeLoadLibrary changes the process-wide current folder while
 * the library loads and restores it afterwards.
 */
#include "QEL.Utils.Common.h"

#include <cerrno>

#include "QEL.Utils.FileSystem.h"

// The fields are compared most significant first. With a system at 10.0.19045, (10, 0, 22000)
// reaches the build test and gives false, while (6, 3) is decided by the major alone and gives
// true.
bool qeIsWinVersionOrLater(int major, int minor, int build) {
  platform::Version v = platform::SystemVersion();
  if (v.major != major) return v.major > major;
  if (v.minor != minor) return v.minor > minor;
  return build == -1 || v.build >= build;
}

bool qeIsWine() { return platform::IsWine(); }

void* qeLoadLibrary(const std::string& path, unsigned /*flags*/) {
  std::string saved = qeGetCurrentDir();
  std::string folder = qeExtractFilePath(path);
  if (!folder.empty()) qeSetCurrentDir(folder);
  void* module = platform::OpenLibrary(qeSystemPath(path));
  // The load's errno is saved and put back after the folder is restored, so the caller sees the
  // load's error rather than one from qeSetCurrentDir.
  int e = errno;
  if (!saved.empty()) qeSetCurrentDir(saved);
  errno = e;
  return module;
}

void* qeGetProcAddress(void* module, const char* name) { return platform::LibrarySymbol(module, name); }

void qeFreeLibrary(void* module) { platform::CloseLibrary(module); }

std::string qeCreateGUIDString() { return platform::NewGuid(); }

TQELWindow qeFindWindow(const std::string& className) { return platform::FindWindowByClass(className); }

bool qeCloseWindow(TQELWindow window) { return platform::CloseWindow(window); }

bool qeGetWindowProcessFileName(TQELWindow window, std::string& path) {
  // Zero is the "no window" value that qeFindWindow returns.
  if (window == 0) return false;
  int pid = platform::WindowProcessId(window);
  if (pid <= 0) return false;
  path = platform::ProcessExePath(pid);
  return !path.empty();
}

std::vector<std::string> qeSplitCommandLine(std::string_view s) {
  // Tab and NUL separate arguments only between words, because a word ends at a space, CR or LF
  // alone. For example, "a\tb c" gives "a\tb" and "c".
  auto isSpace = [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\0'; };
  auto isDelimiter = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
  std::vector<std::string> args;
  size_t i = 0;
  while (i < s.size()) {
    if (isSpace(s[i])) {
      ++i;
      continue;
    }
    char c = s[i];
    // A quote opens a quoted argument only at the start of a token. For example, 'x y' " gives "x
    // y" and a lone ".
    if (c == '"' || c == '\'') {
      size_t close = s.find(c, i + 1);
      if (close != std::string_view::npos) {
        args.emplace_back(s.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        args.emplace_back(1, c);  // a lone quote
        ++i;
      }
      continue;
    }
    size_t start = i;
    while (i < s.size() && !isDelimiter(s[i])) ++i;
    args.emplace_back(s.substr(start, i - start));
  }
  return args;
}

bool TQELProcess::Execute(std::string_view commandLine, TQELProcessFlags flags, int* exitCode, std::string* output,
                          std::string* error) {
  std::vector<std::string> argv = qeSplitCommandLine(commandLine);
  if (argv.empty()) {
    errno = ENOENT;
    return false;
  }
  argv[0] = qeSystemPath(argv[0]);
  // Without pfWait, exitCode, output and error are left untouched.
  if (!(flags & pfWait)) return platform::StartDetached(argv);  // reaped in the background
  platform::SpawnOptions options;
  // Output is captured only when at least one string will receive it.
  options.captureOutput = output || error;
  platform::Process process;
  if (!process.Start(argv, options)) return false;
  platform::Process::Sink out, err;
  if (output) out = [output](const char* p, size_t n) { output->append(p, n); };
  if (error) err = [error](const char* p, size_t n) { error->append(p, n); };
  // A timeout of -1 ms waits until the child ends, and each sink appends its chunks as they
  // arrive.
  process.Wait(std::chrono::milliseconds(-1), out, err);
  if (exitCode) *exitCode = process.ExitCode();
  return true;
}

int qeWaitForObject(platform::Process& process, int milliseconds) {
  // Every negative timeout is normalized to -1, the unlimited wait.
  return process.Wait(std::chrono::milliseconds(milliseconds < 0 ? -1 : milliseconds));
}
