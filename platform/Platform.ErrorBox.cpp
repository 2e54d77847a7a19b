// The error box of last resort: a small X11 window drawn with Xlib alone, for
// the errors that come before the window module can load (a damaged
// installer). libX11 is loaded at run time, as for the display check; the
// headers give only the types.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#define ORVO_HAVE_XLIB 1
#endif

namespace platform {

#ifndef ORVO_HAVE_XLIB

// Without the Xlib headers no box can be drawn; false tells the caller nothing was shown.
bool ShowErrorBox(const std::string&, const std::string&) { return false; }

#else

namespace {

// The message in lines of at most `width` characters, broken at spaces
// (a word longer than a line is cut), its own line breaks kept. Bytes outside
// printable ASCII show as "?": the core font has no other letters.
std::vector<std::string> Lines(const std::string& message, size_t width) {
  std::vector<std::string> lines;
  std::string paragraph;
  // Splits one paragraph into pieces of at most width characters, breaking at the last space at or
  // before width; with width 70, a 100-character text whose last such space is at 65 gives a
  // 65-character line and a 34-character rest.
  auto flush = [&](std::string text) {
    while (text.size() > width) {
      size_t cut = text.rfind(' ', width);
      // A space only at position 0 would cut an empty piece and never shorten the text, so it is
      // handled like no space: a hard cut at width.
      if (cut == std::string::npos || cut == 0) cut = width;
      lines.push_back(text.substr(0, cut));
      // The space at a break is dropped; a hard cut loses no character.
      text.erase(0, text[cut] == ' ' ? cut + 1 : cut);
    }
    // The rest is pushed even when empty, so an empty line in the message stays an empty line.
    lines.push_back(text);
  };
  for (char c : message) {
    // Carriage returns are dropped so that CRLF line ends break lines like LF.
    if (c == '\r') continue;
    if (c == '\n') {
      flush(paragraph);
      paragraph.clear();
      continue;
    }
    paragraph += (c >= 32 && c < 127) ? c : '?';
  }
  flush(paragraph);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

bool ShowErrorBox(const std::string& title, const std::string& message) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
// Declares xName as a pointer with the exact type of the Xlib function name, looked up in the
// loaded library.
#define ORVO_X(name) auto* x##name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name))
  ORVO_X(XOpenDisplay); ORVO_X(XCloseDisplay); ORVO_X(XDefaultScreen); ORVO_X(XRootWindow);
  ORVO_X(XDisplayWidth); ORVO_X(XDisplayHeight); ORVO_X(XCreateSimpleWindow); ORVO_X(XStoreName);
  ORVO_X(XChangeProperty); ORVO_X(XInternAtom); ORVO_X(XSetWMProtocols); ORVO_X(XSelectInput);
  ORVO_X(XMapRaised); ORVO_X(XNextEvent); ORVO_X(XCreateGC); ORVO_X(XFreeGC); ORVO_X(XSetForeground);
  ORVO_X(XDrawString); ORVO_X(XDrawRectangle); ORVO_X(XFillRectangle); ORVO_X(XLoadQueryFont);
  ORVO_X(XSetFont); ORVO_X(XTextWidth); ORVO_X(XFreeFont); ORVO_X(XLookupKeysym); ORVO_X(XDestroyWindow);
  ORVO_X(XSetWMNormalHints); ORVO_X(XAllocSizeHints); ORVO_X(XFree); ORVO_X(XFlush); ORVO_X(XSetClassHint);
  ORVO_X(XSetErrorHandler);
#undef ORVO_X
  // Every symbol must resolve before any of them is called.
  if (!xXOpenDisplay || !xXCloseDisplay || !xXDefaultScreen || !xXRootWindow || !xXDisplayWidth || !xXDisplayHeight ||
      !xXCreateSimpleWindow || !xXStoreName || !xXChangeProperty || !xXInternAtom || !xXSetWMProtocols || !xXSelectInput ||
      !xXMapRaised || !xXNextEvent || !xXCreateGC || !xXFreeGC || !xXSetForeground || !xXDrawString || !xXDrawRectangle ||
      !xXFillRectangle || !xXLoadQueryFont || !xXSetFont || !xXTextWidth || !xXFreeFont || !xXLookupKeysym ||
      !xXDestroyWindow || !xXSetWMNormalHints || !xXAllocSizeHints || !xXFree || !xXFlush || !xXSetClassHint ||
      !xXSetErrorHandler)
    return false;
  // A window destroyed from outside must not end the process through Xlib's
  // default error handler.
  xXSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // A null name opens the display that DISPLAY names.
  Display* d = xXOpenDisplay(nullptr);
  if (!d) return false;
  const int screen = xXDefaultScreen(d);
  XFontStruct* font = xXLoadQueryFont(d, "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso8859-1");
  if (!font) font = xXLoadQueryFont(d, "fixed");
  const int charWidth = font ? std::max(1, xXTextWidth(font, "M", 1)) : 6;
  const int ascent = font ? font->ascent : 11, lineHeight = font ? font->ascent + font->descent + 2 : 15;
  const std::vector<std::string> lines = Lines(message, 70);
  int textWidth = 0;
  for (const std::string& l : lines)
    textWidth = std::max(textWidth, font ? xXTextWidth(font, l.c_str(), int(l.size())) : int(l.size()) * charWidth);
  const int margin = 16, buttonWidth = 80, buttonHeight = 26;
  // Example: one 70-character line at 6 pixels is 420 wide, so the window is 452; a short message
  // still gets 280.
  const int width = std::max(textWidth + 2 * margin, 280);
  // Example: three lines of 15 give 16 + 45 + 16 + 26 + 16 = 119 pixels.
  const int height = margin + int(lines.size()) * lineHeight + margin + buttonHeight + margin;
  // Centred on the screen, clamped to 0 when the box is larger than the screen.
  const int x = std::max(0, (xXDisplayWidth(d, screen) - width) / 2);
  const int y = std::max(0, (xXDisplayHeight(d, screen) - height) / 2);
  const unsigned long face = 0xf0f0f0, ink = 0x1e1e1e, frame = 0x767676;
  Window w = xXCreateSimpleWindow(d, xXRootWindow(d, screen), x, y, unsigned(width), unsigned(height), 1, frame, face);
  xXStoreName(d, w, title.c_str());
  const Atom utf8 = xXInternAtom(d, "UTF8_STRING", False);
  // The UTF8_STRING _NET_WM_NAME property carries the title as UTF-8 for window managers that read
  // it, beside the plain WM_NAME.
  xXChangeProperty(d, w, xXInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  XClassHint cls{const_cast<char*>("setup"), const_cast<char*>("Setup")};
  xXSetClassHint(d, w, &cls);
  // Equal minimum and maximum sizes keep the window from being resized; PPosition asks for the
  // centred place.
  if (XSizeHints* hints = xXAllocSizeHints()) {
    hints->flags = PPosition | PMinSize | PMaxSize;
    hints->x = x;
    hints->y = y;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    xXSetWMNormalHints(d, w, hints);
    xXFree(hints);
  }
  // With WM_DELETE_WINDOW the close button arrives as a ClientMessage, handled below, instead of
  // the window being killed.
  Atom deleteWindow = xXInternAtom(d, "WM_DELETE_WINDOW", False);
  xXSetWMProtocols(d, w, &deleteWindow, 1);
  xXSelectInput(d, w, ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
  GC gc = xXCreateGC(d, w, 0, nullptr);
  if (font) xXSetFont(d, gc, font->fid);
  xXMapRaised(d, w);
  // The button is centred across and sits one margin above the bottom edge.
  const int bx = (width - buttonWidth) / 2, by = height - margin - buttonHeight;
  bool done = false, gone = false;
  while (!done) {
    XEvent e;
    xXNextEvent(d, &e);
    switch (e.type) {
      case Expose:
        // A nonzero count means more Expose events follow; the whole box is drawn once, on the
        // last.
        if (e.xexpose.count) break;
        xXSetForeground(d, gc, ink);
        for (size_t i = 0; i < lines.size(); ++i)
          xXDrawString(d, w, gc, margin, margin + ascent + int(i) * lineHeight, lines[i].c_str(), int(lines[i].size()));
        xXSetForeground(d, gc, 0xffffff);
        xXFillRectangle(d, w, gc, bx, by, unsigned(buttonWidth), unsigned(buttonHeight));
        // The only button has the focus: a double frame.
        xXSetForeground(d, gc, ink);
        xXDrawRectangle(d, w, gc, bx, by, unsigned(buttonWidth - 1), unsigned(buttonHeight - 1));
        xXDrawRectangle(d, w, gc, bx + 1, by + 1, unsigned(buttonWidth - 3), unsigned(buttonHeight - 3));
        // The label is centred taking "OK" as two character widths; with height 26 and ascent 11
        // its baseline is by + 17.
        xXDrawString(d, w, gc, bx + (buttonWidth - 2 * charWidth) / 2, by + (buttonHeight + ascent) / 2 - 1, "OK", 2);
        break;
      case KeyPress: {
        const KeySym key = xXLookupKeysym(&e.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) done = true;
        break;
      }
      case ButtonRelease:
        // Only a release inside the button closes the box.
        if (e.xbutton.x >= bx && e.xbutton.x < bx + buttonWidth && e.xbutton.y >= by && e.xbutton.y < by + buttonHeight)
          done = true;
        break;
      case ClientMessage:
        if (Atom(e.xclient.data.l[0]) == deleteWindow) done = true;
        break;
      // The window is already gone, so it must not be destroyed again below.
      case DestroyNotify: done = gone = true; break;
      default: break;
    }
  }
  xXFreeGC(d, gc);
  if (font) xXFreeFont(d, font);
  if (!gone) xXDestroyWindow(d, w);
  xXFlush(d);
  xXCloseDisplay(d);
  // True once the box was shown and dismissed, however it was closed.
  return true;
}

#endif

}  // namespace platform
