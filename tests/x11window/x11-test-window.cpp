// A top-level window with a chosen WM_CLASS class, standing in for a running
// product window in the tests of closing it.
//
//   x11-test-window CLASS LOG [REQUESTS [WATCH]]
//
// Appends "ready" to LOG once the window is mapped. Every close request
// (WM_DELETE_WINDOW) appends "request <n> <ms since ready> <present|absent>"
// (whether the file WATCH exists at that moment); the window closes and the
// program ends at request REQUESTS (default 1; 0: never).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CLASS LOG [REQUESTS [WATCH]]\n", argv[0]);
    return 2;
  }
  const std::string cls = argv[1], log = argv[2];
  const int requests = argc > 3 ? std::atoi(argv[3]) : 1;
  const std::string watch = argc > 4 ? argv[4] : "";
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 120, 80, 0, 0, 0);
  XClassHint hint;
  std::string name = "orvo";
  hint.res_name = name.data();
  hint.res_class = const_cast<char*>(cls.c_str());
  XSetClassHint(d, w, &hint);
  Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &deleteWindow, 1);
  XMapWindow(d, w);
  XSync(d, False);
  auto append = [&](const std::string& line) {
    if (FILE* f = std::fopen(log.c_str(), "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  };
  append("ready");
  const auto start = std::chrono::steady_clock::now();
  int seen = 0;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type != ClientMessage || Atom(ev.xclient.data.l[0]) != deleteWindow) continue;
    ++seen;
    struct stat st;
    const bool present = !watch.empty() && ::stat(watch.c_str(), &st) == 0;
    const long ms =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    append("request " + std::to_string(seen) + " " + std::to_string(ms) + " " + (present ? "present" : "absent"));
    if (requests > 0 && seen >= requests) break;
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return 0;
}
