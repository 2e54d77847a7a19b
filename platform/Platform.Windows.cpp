// Top-level X11 windows by class. libX11 is loaded at run time, so neither the
// library nor a display is needed to build or to run without one; without
// them nothing is found.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform.h"

namespace platform {
namespace {

// The few Xlib declarations used here (the library's stable ABI).
struct XDisplay;
using XWindow = unsigned long;
using XAtom = unsigned long;
// Same layout as Xlib's class hint; Xlib allocates both strings, and Search frees each one that is
// set.
struct XClassHint {
  char* res_name;
  char* res_class;
};
// Field order follows Xlib's client message event, so that SendEvent reads it correctly; format 32
// means the payload is read from the l array.
struct XClientMessageEvent {
  int type;
  unsigned long serial;
  int send_event;
  XDisplay* display;
  XWindow window;
  XAtom message_type;
  int format;
  union {
    char b[20];
    short s[10];
    long l[5];
  } data;
};
// pad makes the union as large as Xlib's event, so Xlib never reads past the end of this object.
union XEvent {
  int type;
  XClientMessageEvent xclient;
  long pad[24];
};
constexpr int kClientMessage = 33;

// Function pointers are filled once by X(); ok is true only when every symbol resolved, and each
// public call checks ok (directly or through Connection) before it uses any of them.
struct Xlib {
  void* handle = nullptr;
  XDisplay* (*OpenDisplay)(const char*) = nullptr;
  int (*CloseDisplay)(XDisplay*) = nullptr;
  XWindow (*DefaultRootWindow)(XDisplay*) = nullptr;
  int (*QueryTree)(XDisplay*, XWindow, XWindow*, XWindow*, XWindow**, unsigned*) = nullptr;
  int (*Free)(void*) = nullptr;
  int (*GetClassHint)(XDisplay*, XWindow, XClassHint*) = nullptr;
  XAtom (*InternAtom)(XDisplay*, const char*, int) = nullptr;
  int (*GetWindowProperty)(XDisplay*, XWindow, XAtom, long, long, int, XAtom, XAtom*, int*, unsigned long*,
                           unsigned long*, unsigned char**) = nullptr;
  int (*SendEvent)(XDisplay*, XWindow, int, long, XEvent*) = nullptr;
  int (*Flush)(XDisplay*) = nullptr;
  int (*Sync)(XDisplay*, int) = nullptr;
  void* (*SetErrorHandler)(int (*)(XDisplay*, void*)) = nullptr;
  bool ok = false;
};

int IgnoreXError(XDisplay*, void*) { return 0; }

// call_once makes loading happen once and thread-safely; when dlopen or any dlsym fails, ok stays
// false for the rest of the process and loading is never retried.
Xlib& X() {
  static Xlib x;
  static std::once_flag once;
  std::call_once(once, [] {
    x.handle = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x.handle) return;
    auto sym = [](const char* name) { return ::dlsym(x.handle, name); };
    x.OpenDisplay = reinterpret_cast<decltype(x.OpenDisplay)>(sym("XOpenDisplay"));
    x.CloseDisplay = reinterpret_cast<decltype(x.CloseDisplay)>(sym("XCloseDisplay"));
    x.DefaultRootWindow = reinterpret_cast<decltype(x.DefaultRootWindow)>(sym("XDefaultRootWindow"));
    x.QueryTree = reinterpret_cast<decltype(x.QueryTree)>(sym("XQueryTree"));
    x.Free = reinterpret_cast<decltype(x.Free)>(sym("XFree"));
    x.GetClassHint = reinterpret_cast<decltype(x.GetClassHint)>(sym("XGetClassHint"));
    x.InternAtom = reinterpret_cast<decltype(x.InternAtom)>(sym("XInternAtom"));
    x.GetWindowProperty = reinterpret_cast<decltype(x.GetWindowProperty)>(sym("XGetWindowProperty"));
    x.SendEvent = reinterpret_cast<decltype(x.SendEvent)>(sym("XSendEvent"));
    x.Flush = reinterpret_cast<decltype(x.Flush)>(sym("XFlush"));
    x.Sync = reinterpret_cast<decltype(x.Sync)>(sym("XSync"));
    x.SetErrorHandler = reinterpret_cast<decltype(x.SetErrorHandler)>(sym("XSetErrorHandler"));
    x.ok = x.OpenDisplay && x.CloseDisplay && x.DefaultRootWindow && x.QueryTree && x.Free && x.GetClassHint &&
           x.InternAtom && x.GetWindowProperty && x.SendEvent && x.Flush && x.Sync && x.SetErrorHandler;
    // A vanished window must not end the process through Xlib's default handler.
    if (x.ok) x.SetErrorHandler(&IgnoreXError);
  });
  return x;
}

// One display connection for the duration of a call.
class Connection {
public:
  // An unset or empty DISPLAY leaves d_ null without trying to connect; OpenDisplay(nullptr) then
  // reads DISPLAY itself. Callers must test get() before use.
  Connection() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !X().ok) return;
    d_ = X().OpenDisplay(nullptr);
  }
  ~Connection() {
    if (d_) X().CloseDisplay(d_);
  }
  XDisplay* get() const { return d_; }

private:
  XDisplay* d_ = nullptr;
};

// Case-insensitive only for ASCII letters: "Firefox" matches "firefox", while bytes of 128 and
// above must be equal. The length check comes first, so strings of different length never compare
// equal.
bool SameAscii(const char* a, const std::string& b) {
  size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Searches the window tree below parent (a window manager puts clients inside
// frames, so a few levels are searched), breadth first.
XWindow Search(XDisplay* d, XWindow parent, const std::string& cls, int depth) {
  XWindow root, par, *children = nullptr;
  unsigned n = 0;
  // A failed query reads as "not found", because window id 0 is the "none" result throughout.
  if (!X().QueryTree(d, parent, &root, &par, &children, &n)) return 0;
  XWindow found = 0;
  // All direct children are compared before any of them is descended into; the loop stops at the
  // first match.
  for (unsigned i = 0; i < n && !found; ++i) {
    XClassHint hint{nullptr, nullptr};
    // Both hint strings are freed whether or not the class matched.
    if (X().GetClassHint(d, children[i], &hint)) {
      if (hint.res_class && SameAscii(hint.res_class, cls)) found = children[i];
      if (hint.res_name) X().Free(hint.res_name);
      if (hint.res_class) X().Free(hint.res_class);
    }
  }
  // depth counts down: with 2, as FindWindowByClass passes, children, grandchildren and
  // great-grandchildren of the root are checked, and a match deeper than that is not found.
  for (unsigned i = 0; i < n && !found && depth > 0; ++i) found = Search(d, children[i], cls, depth - 1);
  // Freed only after the recursion, which still reads children.
  if (children) X().Free(children);
  return found;
}

}  // namespace

bool DisplayReachable() {
  Connection c;
  return c.get() != nullptr;
}

namespace {
// heldMutex guards held between HoldDisplay and ReleaseDisplay on different threads.
std::mutex heldMutex;
XDisplay* held = nullptr;
}  // namespace

// A second call while a connection is held returns true without opening another one.
bool HoldDisplay() {
  std::lock_guard lock(heldMutex);
  if (held) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !X().ok) return false;
  held = X().OpenDisplay(nullptr);
  return held != nullptr;
}

// Without a held connection, this only resets held to null.
void ReleaseDisplay() {
  std::lock_guard lock(heldMutex);
  if (held) X().CloseDisplay(held);
  held = nullptr;
}

WindowId FindWindowByClass(const std::string& className) {
  if (className.empty()) return 0;
  Connection c;
  if (!c.get()) return 0;
  return Search(c.get(), X().DefaultRootWindow(c.get()), className, 2);
}

// No connection, or window 0, fails with ENOENT. The result only says whether Xlib accepted the
// event, not whether the window closed.
bool CloseWindow(WindowId window) {
  Connection c;
  if (!c.get() || window == 0) {
    errno = ENOENT;
    return false;
  }
  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.xclient.type = kClientMessage;
  ev.xclient.window = window;
  // With the third argument 0, the atom is created when it does not exist yet.
  ev.xclient.message_type = X().InternAtom(c.get(), "WM_PROTOCOLS", 0);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(X().InternAtom(c.get(), "WM_DELETE_WINDOW", 0));
  ev.xclient.data.l[1] = 0;  // CurrentTime
  bool ok = X().SendEvent(c.get(), window, 0, 0, &ev) != 0;
  // Sync makes the server process the event before the connection closes, so an error about a
  // vanished window reaches IgnoreXError.
  X().Sync(c.get(), 0);
  return ok;
}

int WindowProcessId(WindowId window) {
  Connection c;
  if (!c.get() || window == 0) return -1;
  XAtom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The third argument 1 returns 0 when no client has made the atom, so the window cannot have the
  // property and -1 is returned without a query.
  XAtom pidAtom = X().InternAtom(c.get(), "_NET_WM_PID", 1);
  if (!pidAtom) return -1;
  int pid = -1;
  // Asks for one 32-bit item of CARDINAL type. Xlib hands 32-bit data back as longs, hence the
  // unsigned long read. A missing property, another format or item count leaves pid at -1.
  if (X().GetWindowProperty(c.get(), window, pidAtom, 0, 1, 0, 6 /* XA_CARDINAL */, &type, &format, &items,
                            &after, &data) == 0 &&
      data && format == 32 && items == 1)
    pid = int(*reinterpret_cast<unsigned long*>(data));
  // data is freed whenever Xlib returned it, even when the checks above rejected it.
  if (data) X().Free(data);
  return pid;
}

}  // namespace platform
