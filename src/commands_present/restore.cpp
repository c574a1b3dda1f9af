/*
 * Takes a window out of fullscreen, records where it stood, and later puts it back there. The
 * snapshot has to be taken before presenting moves the window, and the restore compares the saved
 * screen with those connected at that moment. Waiting for fullscreen changes blocks the caller for
 * up to the configured limit, so it belongs on a worker thread.
 */
#include "app/desktop.h"
#include "commands_present/lifecycle.h"
#include "commands_present/native.h"
#include "commands_present/services.h"
#include "present_screens/screens.h"

// The presentation record's side of presenting: the settled flag, the
// snapshot taken before a window goes fullscreen and the way back.
namespace quillora::commands_present::lifecycle {

// A label without a presentation is left alone; no entry is created for it.
void set_settled(app::Desktop& desktop, std::string_view label, bool settled) {
  desktop.presenting.with([&](auto& table) {
    if (auto it = table.find(label); it != table.end()) it->second.settled = settled;
  });
}

void settle_fullscreen(const framework::Window& window, bool enter) {
  const framework::AppHandle app = window.app();
  const auto limit = fullscreen_limit(app);
  const auto waits = fullscreen_waits(app);
  // The two ways differ: entering only waits for a change begun elsewhere, while leaving also asks
  // the window to go.
  if (enter) {
    native::entered(window, limit, waits);
  } else {
    native::leave(window, limit, waits);
  }
}

// The framework reports positions and sizes in logical points already, so
// its values need no scaling here.
std::optional<present::Frame> frame_of(const framework::Window& window) {
  if (auto native_frame = native::frame(window)) return native_frame;
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!position || !size) return std::nullopt;
  return present::Frame{position->x, position->y, size->width, size->height};
}

std::optional<present::session::Restore> snapshot(const framework::Window& window) {
  // The flag must be read before the next line leaves fullscreen, or the snapshot would forget
  // that the window had been fullscreen. An unreadable flag counts as windowed.
  const bool fullscreen = window.is_fullscreen().value_or(false);
  settle_fullscreen(window, false);
  auto frame = frame_of(window);
  if (!frame) return std::nullopt;
  std::optional<std::string> screen;
  // The first screen that holds the frame's centre wins; if none does, the saved screen stays
  // empty and `restore` works out a frame instead.
  for (const auto& candidate : present_screens::screens(window)) {
    if (present::holds_centre(candidate, *frame)) {
      screen = present::screen_id(candidate);
      break;
    }
  }
  return present::session::Restore{std::move(screen), *frame, fullscreen};
}

// Only the frame is put back here; the saved fullscreen flag is left to the caller.
void restore(const framework::Window& window, const present::session::Restore& saved) {
  const auto screens = present_screens::screens(window);
  const auto primary = present_screens::primary_screen(window);
  const bool display_kept = saved.screen && present::find(screens, *saved.screen);
  const present::Frame target = display_kept ? saved.frame : present::restored_frame(saved.frame, screens, primary);
  native::set_frame(window, target);
}

void bring_back(const framework::Window& window) {
  (void)window.unminimize();
  (void)window.show();
  (void)window.focus();
  native::bring_to_front(window);
}

}  // namespace quillora::commands_present::lifecycle
