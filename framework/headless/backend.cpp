/*
 * Plays the part of a desktop backend with plain records, so window requests change fields in a
 * map instead of a screen. One mutex guards the records, the monitors, the menu and the loop
 * flags; it is not recursive, so a method holding it must not call another that locks, and calls
 * into the host are made with it released. attach has to come before run_loop, close_window and
 * destroy_window, which use the host. Destroyed windows stay in the map marked as not alive:
 * requests on them fail, while their history can still be read.
 */
#include "framework/headless/backend.h"

#include <fmt/format.h>

namespace quillora::framework::headless {

// An id that was never created and one whose window was destroyed give the same error.
std::unexpected<std::string> HeadlessBackend::no_window(WindowId id) {
  return std::unexpected(fmt::format("no window with id {}", id));
}

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

// ---- test side ---------------------------------------------------------

std::optional<WindowState> HeadlessBackend::window_state(std::string_view label) const {
  // The map is ordered by id, so walking it backwards meets the highest id first; that is the
  // newest window as long as ids grow.
  std::lock_guard lock(mutex_);
  // The newest window of that label, alive or not.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->second.config.label == label) return it->second;
  }
  return std::nullopt;
}

std::optional<WindowState> HeadlessBackend::window_state(WindowId id) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::size_t HeadlessBackend::channel_messages_taken(WindowId id) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return 0;
  std::size_t taken = 0;
  // Adds up the lists of all channels: 3 messages on one and 2 on another give 5. An id without a
  // record gives 0.
  for (const auto& [channel, messages] : it->second.channel_messages) taken += messages.size();
  return taken;
}

std::vector<std::string> HeadlessBackend::evals(std::string_view label) const {
  // window_state takes the lock itself, so holding mutex_ here would deadlock. The result is a
  // copy, unaffected by later scripts.
  auto state = window_state(label);
  return state ? state->evals : std::vector<std::string>{};
}

std::optional<std::pair<WindowId, std::string>> HeadlessBackend::live_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, state] : windows_) {
    // Dead records are passed over, unlike in window_state, so a label used again after its window
    // was destroyed finds the living one.
    if (state.alive && state.config.label == label) return std::pair{id, state.url};
  }
  return std::nullopt;
}

std::optional<MenuBar> HeadlessBackend::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

int HeadlessBackend::menus_installed() const {
  std::lock_guard lock(mutex_);
  return menus_installed_;
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessBackend::set_new_window_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  new_window_theme_ = theme;
}

void HeadlessBackend::set_system_theme(std::string_view label, Theme theme) {
  // Only the record changes; the host is not told. theme() returns the new value unless the window
  // has an override.
  edit_window(label, [theme](WindowState& state) { state.system_theme = theme; });
}

void HeadlessBackend::edit_window(std::string_view label, const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->second.config.label == label) {
      // Runs with mutex_ held, so the change must not call back into this backend. It gets the
      // newest record of the label, alive or not; with no such record it is not called.
      change(it->second);
      return;
    }
  }
}

bool HeadlessBackend::quit() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

bool HeadlessBackend::wait_for_wake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The flag remembers a wake that came before the wait, and several wakes count as one. quit_ is
  // never reset, so after quit_loop() each call returns true at once.
  bool woken = woken_cv_.wait_for(lock, timeout, [this] { return woken_ || quit_; });
  woken_ = false;
  return woken;
}

// ---- loop --------------------------------------------------------------

void HeadlessBackend::attach(BackendHost& host) { host_ = &host; }

void HeadlessBackend::run_loop() {
  host_->loop_started();
  while (true) {
    {
      std::unique_lock lock(mutex_);
      woken_cv_.wait(lock, [this] { return woken_ || quit_; });
      // Quitting wins over a pending wake: the loop returns without draining the queue again.
      if (quit_) return;
      // Cleared before the drain, not after it, so a wake that arrives while the queue is being
      // drained leads to another pass instead of being lost.
      woken_ = false;
    }
    host_->drain_main_queue();
  }
}

void HeadlessBackend::quit_loop() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  woken_cv_.notify_all();
}

void HeadlessBackend::wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  woken_cv_.notify_all();
}

// ---- windows -----------------------------------------------------------

WindowState* HeadlessBackend::live(WindowId id) {
  // The caller must hold mutex_ for as long as it uses the returned pointer.
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.alive) return nullptr;
  return &it->second;
}

std::expected<void, std::string> HeadlessBackend::create_window(WindowId id, const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  if (config.label.empty()) return std::unexpected(std::string("a window needs a label"));
  WindowState state;
  state.id = id;
  state.config = config;
  state.url = config.url;
  state.title = config.title;
  state.visible = config.visible;
  state.focused = config.focused;
  state.size = config.inner_size;
  // Copied at creation, so a later set_new_window_theme leaves this window as it is.
  state.system_theme = new_window_theme_;
  // An id used again replaces the earlier record together with its history.
  windows_[id] = std::move(state);
  return {};
}

std::expected<void, std::string> HeadlessBackend::close_window(WindowId id) {
  {
    std::lock_guard lock(mutex_);
    if (!live(id)) return no_window(id);
  }
  // The host runs application handlers: no lock held.
  if (host_->close_requested(id)) return destroy_window(id);
  return {};
}

std::expected<void, std::string> HeadlessBackend::destroy_window(WindowId id) {
  {
    std::lock_guard lock(mutex_);
    WindowState* state = live(id);
    if (!state) return no_window(id);
    state->alive = false;
    state->visible = false;
    state->focused = false;
  }
  // Called after the lock is released and the record is marked dead, so a handler may use the
  // backend and already sees the window as gone.
  host_->window_destroyed(id);
  return {};
}

// Locks, looks the window up and returns the error when it is not alive; body then runs with the
// lock held until the function returns. Commas in body must stand inside parentheses, since the
// preprocessor would otherwise split it into more arguments.
#define QUILLORA_HEADLESS_WINDOW(body)             \
  std::lock_guard lock(mutex_);                    \
  WindowState* state = live(id);                   \
  if (!state) return no_window(id);                \
  body

std::expected<void, std::string> HeadlessBackend::show(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(state->visible = true; return {};);
}

std::expected<void, std::string> HeadlessBackend::hide(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(state->visible = false; return {};);
}

std::expected<void, std::string> HeadlessBackend::focus(WindowId id) {
  std::lock_guard lock(mutex_);
  if (!live(id)) return no_window(id);
  // Goes through all records, so focusing one window takes the focus from the others.
  for (auto& [other, window] : windows_) window.focused = other == id;
  return {};
}

std::expected<void, std::string> HeadlessBackend::unminimize(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(state->minimized = false; return {};);
}

std::expected<void, std::string> HeadlessBackend::set_title(WindowId id, const std::string& title) {
  QUILLORA_HEADLESS_WINDOW(state->title = title; return {};);
}

std::expected<void, std::string> HeadlessBackend::set_notice(WindowId id, const std::optional<std::string>& text) {
  QUILLORA_HEADLESS_WINDOW(state->notice = text; return {};);
}

std::expected<void, std::string> HeadlessBackend::set_keys_to_page(WindowId id, bool page_first) {
  QUILLORA_HEADLESS_WINDOW(state->keys_to_page = page_first; return {};);
}

std::expected<void, std::string> HeadlessBackend::set_theme(WindowId id, std::optional<Theme> theme) {
  QUILLORA_HEADLESS_WINDOW(state->theme_override = theme; return {};);
}

// The window's override wins; without one the system theme is given. With Dark set over a Light
// system the answer is Dark, and set_theme with no value brings back Light.
std::expected<Theme, std::string> HeadlessBackend::theme(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(
      if (state->fail_theme_query) return std::unexpected(std::string("the appearance cannot be read"));
      return state->theme_override.value_or(state->system_theme););
}

std::expected<void, std::string> HeadlessBackend::set_background_color(WindowId id, Rgba color) {
  QUILLORA_HEADLESS_WINDOW(
      if (state->fail_background) return std::unexpected(std::string("the background cannot be set"));
      state->background = color; return {};);
}

// Shares its failure switch with set_background_color, so a test makes both fail together.
std::expected<void, std::string> HeadlessBackend::set_webview_background_color(WindowId id, Rgba color) {
  QUILLORA_HEADLESS_WINDOW(
      if (state->fail_background) return std::unexpected(std::string("the background cannot be set"));
      state->webview_background = color; return {};);
}

std::expected<bool, std::string> HeadlessBackend::is_fullscreen(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(
      if (state->fail_fullscreen_query) return std::unexpected(std::string("the fullscreen state cannot be read"));
      return state->fullscreen;);
}

// Leaves fullscreen_area alone, so the area of the last fullscreen_on stays readable after
// fullscreen ends.
std::expected<void, std::string> HeadlessBackend::set_fullscreen(WindowId id, bool fullscreen) {
  QUILLORA_HEADLESS_WINDOW(state->fullscreen = fullscreen; return {};);
}

std::expected<void, std::string> HeadlessBackend::fullscreen_on(WindowId id, Rect area) {
  QUILLORA_HEADLESS_WINDOW(state->fullscreen = true; state->fullscreen_area = area; return {};);
}

std::expected<bool, std::string> HeadlessBackend::is_visible(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(return state->visible;);
}

std::expected<bool, std::string> HeadlessBackend::is_minimized(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(return state->minimized;);
}

std::expected<bool, std::string> HeadlessBackend::is_focused(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(return state->focused;);
}

std::expected<Position, std::string> HeadlessBackend::outer_position(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(return state->position;);
}

std::expected<void, std::string> HeadlessBackend::set_position(WindowId id, Position position) {
  QUILLORA_HEADLESS_WINDOW(state->position = position; return {};);
}

std::expected<Size, std::string> HeadlessBackend::inner_size(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(return state->size;);
}

std::expected<void, std::string> HeadlessBackend::set_size(WindowId id, Size size) {
  QUILLORA_HEADLESS_WINDOW(state->size = size; return {};);
}

std::expected<std::optional<Monitor>, std::string> HeadlessBackend::current_monitor(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(
      for (const auto& monitor : monitors_) {
        const auto& frame = monitor.frame;
        // The window's top-left corner decides, and the right and bottom edges belong to the next
        // monitor. With two monitors 1920 wide side by side from x = 0, x = 1919 is on the first
        // and x = 1920 on the second. A corner outside every frame gives an empty value, not an
        // error.
        if (state->position.x >= frame.position.x && state->position.x < frame.position.x + frame.size.width &&
            state->position.y >= frame.position.y && state->position.y < frame.position.y + frame.size.height) {
          return std::optional<Monitor>(monitor);
        }
      } return std::optional<Monitor>{};);
}

// Only records the address; nothing is opened.
void HeadlessBackend::open_outside(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_outside_.push_back(url);
}

std::vector<std::string> HeadlessBackend::opened_outside() const {
  std::lock_guard lock(mutex_);
  return opened_outside_;
}

// A refused navigation changes neither the history nor the current address. config.url keeps the
// address the window was created with.
std::expected<void, std::string> HeadlessBackend::navigate(WindowId id, const std::string& url) {
  QUILLORA_HEADLESS_WINDOW(
      if (state->fail_navigate) return std::unexpected(fmt::format("cannot navigate to {}", url));
      state->navigations.push_back(url); state->url = url; return {};);
}

// The script is stored, not run, and a refused one is not stored.
std::expected<void, std::string> HeadlessBackend::eval(WindowId id, const std::string& script) {
  QUILLORA_HEADLESS_WINDOW(
      if (state->fail_eval) return std::unexpected(std::string("the page is not ready"));
      state->evals.push_back(script); return {};);
}

std::expected<std::string, std::string> HeadlessBackend::current_url(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(return state->url;);
}

std::expected<void, std::string> HeadlessBackend::start_dragging(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(++state->drags; return {};);
}

std::expected<void, std::string> HeadlessBackend::toggle_maximize(WindowId id) {
  QUILLORA_HEADLESS_WINDOW(state->maximized = !state->maximized; return {};);
}

#undef QUILLORA_HEADLESS_WINDOW

// ---- application -------------------------------------------------------

std::expected<std::vector<Monitor>, std::string> HeadlessBackend::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::expected<void, std::string> HeadlessBackend::set_menu(const MenuBar& menu) {
  std::lock_guard lock(mutex_);
  menu_ = menu;
  // Counts each installation, even of an equal menu, so a test can notice needless rebuilds.
  ++menus_installed_;
  return {};
}

}  // namespace quillora::framework::headless
