/*
 * Walks the X window tree for a window with a given class and title, over a display connection
 * opened for each call. The entry point installs a handler that ignores X errors, then searches
 * two levels below the root, testing a window's class before fetching its title. Windows can
 * vanish between being listed and being read, so a failed class or tree query counts as no match.
 * Without MARNIVALE_X11 the answer is false with no lookup.
 */
#include "platform/TopWindows.h"

#include <string>

#ifdef MARNIVALE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace platform {

#ifdef MARNIVALE_X11

namespace {

class Display {
 public:
  Display() : d_(XOpenDisplay(nullptr)) {}
  ~Display() {
    if (d_) XCloseDisplay(d_);
  }
  // A copy would close the same connection twice.
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  ::Display* get() const { return d_; }

 private:
  ::Display* d_;
};

// A window that vanished while it was looked at makes the call fail; that is no reason to end
// the program.
int IgnoreErrors(::Display*, XErrorEvent*) { return 0; }

std::string Title(::Display* d, Window w) {
  // Passing True asks only for atoms that already exist; if either is missing, the title comes
  // from the older WM_NAME.
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", True);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
  if (netName != None && utf8 != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length 1024 counts 32-bit units, so at most 4096 bytes of the title are read.
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
      std::string title(reinterpret_cast<char*>(data), count);
      XFree(data);
      if (type == utf8) return title;
    }
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return {};
}

bool ClassMatches(::Display* d, Window w, std::string_view windowClass) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return false;
  const bool match = (hint.res_class && windowClass == hint.res_class) || (hint.res_name && windowClass == hint.res_name);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

bool Search(::Display* d, Window w, std::string_view windowClass, std::string_view title, int depth) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    found = ClassMatches(d, children[i], windowClass) && Title(d, children[i]) == title;
    if (!found && depth > 1) found = Search(d, children[i], windowClass, title, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

bool TopLevelWindowExists(std::string_view windowClass, std::string_view title) {
  Display display;
  if (!display.get()) return false;
  XErrorHandler old = XSetErrorHandler(IgnoreErrors);
  const bool found = Search(display.get(), DefaultRootWindow(display.get()), windowClass, title, 2);
  // Waits until the server has answered everything sent so far, so that late errors still reach
  // the ignoring handler; Xlib's default handler would end the program.
  XSync(display.get(), False);
  XSetErrorHandler(old);
  return found;
}

#else

bool TopLevelWindowExists(std::string_view, std::string_view) { return false; }

#endif

}  // namespace platform
