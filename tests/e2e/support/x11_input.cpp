/*
 * Fakes keyboard and pointer input on a named X display through the XTEST extension. Each public
 * call ends up opening its own connection, which closes on return, so no state is kept here
 * between calls. press_control_key and type_text first find the application window, focus it and
 * centre the pointer on it; type_into_focus, press_keys and click_at act on whatever already has
 * the focus or lies at the point. True means the input was sent, not that a program reacted to it.
 */
#include "x11_input.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/XKBlib.h>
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
  // Only direct children of the root are listed, lowest in the stacking order first, so of several
  // matching windows the bottom one wins.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
  // A match ends the search through this condition rather than a break, so the protocol list is
  // still freed.
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    // A window must be viewable to take the focus later: XSetInputFocus on any other is an X
    // error.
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

// The display when it has XTEST; null otherwise.
std::unique_ptr<Display, CloseDisplay> display_with_xtest(const std::string& display_name) {
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(display_name.c_str()));
  if (!display) return nullptr;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // Returning null here still closes the open connection, through the deleter.
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) return nullptr;
  return display;
}

// The display with XTEST, its application window focused and the pointer
// over it; null when any of these is missing.
std::unique_ptr<Display, CloseDisplay> focused_application(const std::string& display_name) {
  auto display = display_with_xtest(display_name);
  if (!display) return nullptr;
  const Window window = application_window(display.get());
  if (window == 0) return nullptr;
  XWindowAttributes attributes{};
  XGetWindowAttributes(display.get(), window, &attributes);
  // With no source window the warp is unconditional, and the target is relative to the window:
  // 1280x800 gives (640, 400).
  XWarpPointer(display.get(), None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
  XSetInputFocus(display.get(), window, RevertToPointerRoot, CurrentTime);
  return display;
}

// Presses `keysym` (with Shift when the key gives it only shifted), with
// Control held when `control`.
void press(Display* display, KeySym keysym, bool control) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  // Compares with the key's unshifted symbol: 'A' sits on the key whose plain symbol is 'a', so it
  // needs Shift, while 'a' does not.
  const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
  const KeyCode control_key = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode shift_key = XKeysymToKeycode(display, XK_Shift_L);
  if (control) XTestFakeKeyEvent(display, control_key, True, 0);
  if (shifted) XTestFakeKeyEvent(display, shift_key, True, 0);
  // The last argument is a delay in milliseconds before the event, so a plain character takes
  // about 20 ms. Modifiers go down before the key and come up after it.
  XTestFakeKeyEvent(display, code, True, 10);
  XTestFakeKeyEvent(display, code, False, 10);
  if (shifted) XTestFakeKeyEvent(display, shift_key, False, 10);
  if (control) XTestFakeKeyEvent(display, control_key, False, 10);
  XSync(display, False);
}

}  // namespace

bool press_control_key(const std::string& display_name, char key) {
  auto display = focused_application(display_name);
  if (!display) return false;
  // An upper-case letter would add Shift as well, making 'Q' Control+Shift+Q.
  press(display.get(), static_cast<KeySym>(key), true);
  return true;
}

bool press_quit_shortcut(const std::string& display_name) { return press_control_key(display_name, 'q'); }

namespace {

void type_on(Display* display, const std::string& text) {
  for (const char c : text) {
    // Latin-1 characters are their own keysyms; a line feed is Return.
    press(display, c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c)), false);
  }
}

}  // namespace

bool type_text(const std::string& display_name, const std::string& text) {
  auto display = focused_application(display_name);
  if (!display) return false;
  type_on(display.get(), text);
  return true;
}

bool type_into_focus(const std::string& display_name, const std::string& text) {
  auto display = display_with_xtest(display_name);
  if (!display) return false;
  type_on(display.get(), text);
  return true;
}

bool press_keys(const std::string& display_name, const std::vector<std::string>& keys) {
  auto display = display_with_xtest(display_name);
  if (!display) return false;
  std::vector<KeyCode> codes;
  for (const auto& name : keys) {
    const KeySym symbol = XStringToKeysym(name.c_str());
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display.get(), symbol);
    // All names are resolved before the first press, so an unknown one leaves no key held down.
    if (code == 0) return false;
    codes.push_back(code);
  }
  for (const KeyCode code : codes) XTestFakeKeyEvent(display.get(), code, True, 10);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display.get(), *code, False, 10);
  XSync(display.get(), False);
  return true;
}

bool click_at(const std::string& display_name, int x, int y) {
  auto display = display_with_xtest(display_name);
  if (!display) return false;
  // Screen -1 means the one the pointer is on. The move precedes the press so that the click lands
  // at the new position.
  XTestFakeMotionEvent(display.get(), -1, x, y, 0);
  XTestFakeButtonEvent(display.get(), 1, True, 50);
  XTestFakeButtonEvent(display.get(), 1, False, 50);
  XSync(display.get(), False);
  return true;
}

}  // namespace quillora::e2e
