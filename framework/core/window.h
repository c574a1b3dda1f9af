#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/ipc.h"
#include "framework/core/types.h"

namespace quillora::framework {

class AppHandle;

namespace detail {
class AppCore;
struct WindowRecord;
}  // namespace detail

// Where a new window's web view starts: a path of the embedded interface
// (resolved under kEmbeddedOrigin) or a full outside address.
struct WindowUrl {
  enum class Kind : std::uint8_t { Embedded, External };
  Kind kind = Kind::Embedded;
  std::string value{};

  static WindowUrl embedded(std::string path) { return {Kind::Embedded, std::move(path)}; }
  static WindowUrl external(std::string url) { return {Kind::External, std::move(url)}; }
  // The full address the web view loads.
  [[nodiscard]] std::string resolve() const;
};

// What a new window is built with. Windows start hidden and unfocused unless
// asked otherwise.
struct WindowOptions {
  std::string label{};
  WindowUrl url{};
  std::string title{};
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size{};
  bool visible = false;
  bool focused = false;
  // Title bar drawn transparent over the content, which extends under it;
  // the title text hidden, the window buttons kept.
  bool transparent_titlebar = false;
  bool background_throttling = true;
};

// A handle to one window (with its single web view). Cheap to copy, usable
// from any thread: requests made off the main thread are carried to it.
// Actions made off the main thread return once queued (their native failure
// is not reported); queries made off the main thread wait for the main
// thread's answer, so never hold something the main thread waits for while
// asking. Every request on a window that is gone fails with an error text.
class Window {
 public:
  Window() = default;  // refers to no window: every request fails
  Window(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::WindowRecord> record);

  [[nodiscard]] const std::string& label() const;
  [[nodiscard]] WindowId id() const;
  [[nodiscard]] AppHandle app() const;
  // False once the window is destroyed.
  [[nodiscard]] bool is_alive() const;

  std::expected<void, std::string> show() const;
  std::expected<void, std::string> hide() const;
  std::expected<void, std::string> focus() const;
  std::expected<void, std::string> unminimize() const;
  std::expected<void, std::string> set_title(std::string title) const;
  // A line the window itself shows above its page (none takes it away): it
  // is drawn natively, so it shows while the page is too busy to draw.
  std::expected<void, std::string> set_notice(std::optional<std::string> text) const;
  // While set, the keys a terminal program uses (Control or Alt with a key,
  // function keys) go to the page before the menu's shortcuts, which never
  // see them; Control+Shift and Super combinations stay the menu's. The
  // page sets it while its terminal has the focus; a new page clears it.
  std::expected<void, std::string> set_keys_to_page(bool page_first) const;
  // None follows the system appearance.
  std::expected<void, std::string> set_theme(std::optional<Theme> theme) const;
  std::expected<Theme, std::string> theme() const;
  std::expected<void, std::string> set_background_color(Rgba color) const;
  std::expected<void, std::string> set_webview_background_color(Rgba color) const;
  std::expected<bool, std::string> is_fullscreen() const;
  std::expected<void, std::string> set_fullscreen(bool fullscreen) const;
  // Fullscreen on the monitor that holds the centre of `area` (logical
  // points in the desktop space). One request, so no window manager sees a
  // move and a fullscreen request it may apply in either order, and it
  // holds where windows cannot place themselves (Wayland).
  std::expected<void, std::string> fullscreen_on(Rect area) const;
  std::expected<bool, std::string> is_visible() const;
  std::expected<bool, std::string> is_minimized() const;
  std::expected<bool, std::string> is_focused() const;
  std::expected<Position, std::string> outer_position() const;
  std::expected<void, std::string> set_position(Position position) const;
  std::expected<Size, std::string> inner_size() const;
  std::expected<void, std::string> set_size(Size size) const;
  std::expected<std::optional<Monitor>, std::string> current_monitor() const;
  std::expected<void, std::string> navigate(std::string url) const;
  // Runs a script in the page. Never blocks, from any thread; the script's
  // own failures are not reported.
  std::expected<void, std::string> eval(std::string script) const;
  std::expected<std::string, std::string> current_url() const;
  // Asks the window to close: raises CloseRequested, which may hold it back.
  std::expected<void, std::string> close() const;
  // Destroys the window without a close request.
  std::expected<void, std::string> destroy() const;

  // The sender for a channel the page created (its id as the page wrote
  // it); fails when `id` is not a channel id.
  std::expected<Channel, std::string> channel(std::string_view id) const;

  bool operator==(const Window& other) const { return record_ == other.record_; }

 private:
  std::shared_ptr<detail::AppCore> core_{};
  std::shared_ptr<detail::WindowRecord> record_{};
};

}  // namespace quillora::framework
