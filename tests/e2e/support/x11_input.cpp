#include "x11_input.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <string>
#include <vector>

namespace quillora::e2e {

namespace {

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// The first mapped top-level window that takes part in the window-manager
// protocols: an application window, not one of the toolkit's helpers.
Window application_window(Display* display) {
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    Atom* protocols = nullptr;
    int protocol_count = 0;
    if (XGetWMProtocols(display, children[i], &protocols, &protocol_count) == 0) continue;
    for (int p = 0; p < protocol_count; ++p) {
      if (protocols[p] == delete_window) found = children[i];
    }
    XFree(protocols);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

bool press_quit_shortcut(const std::string& display_name) {
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(display_name.c_str()));
  if (!display) return false;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) return false;
  const Window window = application_window(display.get());
  if (window == 0) return false;

  XWindowAttributes attributes{};
  XGetWindowAttributes(display.get(), window, &attributes);
  XWarpPointer(display.get(), None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
  XSetInputFocus(display.get(), window, RevertToPointerRoot, CurrentTime);
  XSync(display.get(), False);
  return press_keys(display_name, {"Control_L", "q"});
}

bool press_keys(const std::string& display_name, const std::vector<std::string>& keys) {
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(display_name.c_str()));
  if (!display) return false;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) return false;
  std::vector<KeyCode> codes;
  for (const auto& name : keys) {
    const KeySym symbol = XStringToKeysym(name.c_str());
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display.get(), symbol);
    if (code == 0) return false;
    codes.push_back(code);
  }
  for (const KeyCode code : codes) XTestFakeKeyEvent(display.get(), code, True, 10);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display.get(), *code, False, 10);
  XSync(display.get(), False);
  return true;
}

}  // namespace quillora::e2e
