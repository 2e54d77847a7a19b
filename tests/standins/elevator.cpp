// A stand-in for the elevation helper, for tests: installed set-user-ID root,
// it does what the real helper does once the user has agreed. It clears the
// environment as the real one does, records its arguments (one per line) in
// the file ORVO_ELEVATOR_LOG names, becomes root, starts in root's folder
// ("/", where the real one uses root's home) and runs its arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  const char* log = std::getenv("ORVO_ELEVATOR_LOG");
  if (log && *log) {
    if (FILE* f = std::fopen(log, "a")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fclose(f);
    }
  }
  clearenv();
  setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
  if (setgid(0) != 0 || setuid(0) != 0 || chdir("/") != 0) return 127;
  execv(argv[1], argv + 1);
  return 127;
}
