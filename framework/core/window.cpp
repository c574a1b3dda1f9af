/*
 * Carries requests on a window handle to the backend that owns the native window. A handle holds
 * only shared pointers to the application core and to the window's record, so its copies see the
 * same label, id and liveness. Most methods wrap one backend call in a lambda and give it to the
 * core with the record; the core supplies the backend and the window id when it runs the lambda.
 * `navigate` and `eval` are written out because one also updates the record and the other must
 * always queue.
 */
#include "framework/core/window.h"

#include "framework/core/app_core.h"
#include "framework/core/embedded.h"

namespace quillora::framework {

// Only an embedded value is a path that needs the interface's origin put before it; an external
// one is already complete and passes through unchanged.
std::string WindowUrl::resolve() const { return kind == Kind::Embedded ? embedded_url(value) : value; }

Window::Window(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::WindowRecord> record)
    : core_(std::move(core)), record_(std::move(record)) {}

// Returns a reference, so the handle without a record needs an empty string that outlives the
// call, hence the static.
const std::string& Window::label() const {
  static const std::string kNone;
  return record_ ? record_->label : kNone;
}

// 0 stands for no window here, the answer of a default-constructed handle.
WindowId Window::id() const { return record_ ? record_->id : 0; }

AppHandle Window::app() const { return AppHandle(core_); }

bool Window::is_alive() const { return record_ && record_->alive; }

namespace {
using Result = std::expected<void, std::string>;
std::unexpected<std::string> no_window() { return std::unexpected(std::string("no window")); }
}  // namespace

// Expands to the whole body of a method, its return included, so nothing can follow it. `call` is
// written in terms of `backend` and `id`, the lambda's parameters. The capture is by copy because
// an action sent from another thread may run after the method has returned and its arguments are
// gone.
#define QUILLORA_WINDOW_ACTION(call)                                                             \
  if (!core_) return no_window();                                                                \
  return core_->window_action(record_, [=](Backend& backend, WindowId id) -> Result { return call; })

// The same shape for requests with an answer: `type` is what the backend call yields, and the
// error text travels in the same `std::expected`.
#define QUILLORA_WINDOW_QUERY(type, call)                                                       \
  if (!core_) return no_window();                                                               \
  return core_->window_query<type>(record_, [=](Backend& backend, WindowId id) -> std::expected<type, std::string> { \
    return call;                                                                                \
  })

Result Window::show() const { QUILLORA_WINDOW_ACTION(backend.show(id)); }
Result Window::hide() const { QUILLORA_WINDOW_ACTION(backend.hide(id)); }
Result Window::focus() const { QUILLORA_WINDOW_ACTION(backend.focus(id)); }
Result Window::unminimize() const { QUILLORA_WINDOW_ACTION(backend.unminimize(id)); }
Result Window::set_title(std::string title) const { QUILLORA_WINDOW_ACTION(backend.set_title(id, title)); }
Result Window::set_notice(std::optional<std::string> text) const {
  QUILLORA_WINDOW_ACTION(backend.set_notice(id, text));
}
Result Window::set_keys_to_page(bool page_first) const {
  QUILLORA_WINDOW_ACTION(backend.set_keys_to_page(id, page_first));
}
Result Window::set_theme(std::optional<Theme> theme) const { QUILLORA_WINDOW_ACTION(backend.set_theme(id, theme)); }
std::expected<Theme, std::string> Window::theme() const { QUILLORA_WINDOW_QUERY(Theme, backend.theme(id)); }
Result Window::set_background_color(Rgba color) const { QUILLORA_WINDOW_ACTION(backend.set_background_color(id, color)); }
Result Window::set_webview_background_color(Rgba color) const {
  QUILLORA_WINDOW_ACTION(backend.set_webview_background_color(id, color));
}
std::expected<bool, std::string> Window::is_fullscreen() const { QUILLORA_WINDOW_QUERY(bool, backend.is_fullscreen(id)); }
Result Window::set_fullscreen(bool fullscreen) const { QUILLORA_WINDOW_ACTION(backend.set_fullscreen(id, fullscreen)); }
Result Window::fullscreen_on(Rect area) const { QUILLORA_WINDOW_ACTION(backend.fullscreen_on(id, area)); }
std::expected<bool, std::string> Window::is_visible() const { QUILLORA_WINDOW_QUERY(bool, backend.is_visible(id)); }
std::expected<bool, std::string> Window::is_minimized() const { QUILLORA_WINDOW_QUERY(bool, backend.is_minimized(id)); }
std::expected<bool, std::string> Window::is_focused() const { QUILLORA_WINDOW_QUERY(bool, backend.is_focused(id)); }
std::expected<Position, std::string> Window::outer_position() const {
  QUILLORA_WINDOW_QUERY(Position, backend.outer_position(id));
}
Result Window::set_position(Position position) const { QUILLORA_WINDOW_ACTION(backend.set_position(id, position)); }
std::expected<Size, std::string> Window::inner_size() const { QUILLORA_WINDOW_QUERY(Size, backend.inner_size(id)); }
Result Window::set_size(Size size) const { QUILLORA_WINDOW_ACTION(backend.set_size(id, size)); }
// Two layers of absence: an error means the question could not be answered, while an empty
// optional is the backend's answer that it has no monitor to name.
std::expected<std::optional<Monitor>, std::string> Window::current_monitor() const {
  QUILLORA_WINDOW_QUERY(std::optional<Monitor>, backend.current_monitor(id));
}
Result Window::navigate(std::string url) const {
  if (!core_) return no_window();
  // The lambda holds its own reference to the record, so the record outlives this handle if the
  // action is still queued. The write happens inside the action, in step with the load, and not at
  // the time of the call.
  return core_->window_action(record_, [record = record_, url = std::move(url)](Backend& backend, WindowId id) {
    // Recorded first: the load the backend starts is the application's own.
    record->native_url = url;
    return backend.navigate(id, url);
  });
}
std::expected<std::string, std::string> Window::current_url() const {
  QUILLORA_WINDOW_QUERY(std::string, backend.current_url(id));
}
Result Window::close() const { QUILLORA_WINDOW_ACTION(backend.close_window(id)); }
Result Window::destroy() const { QUILLORA_WINDOW_ACTION(backend.destroy_window(id)); }

Result Window::eval(std::string script) const {
  if (!core_) return no_window();
  // Checked before queuing because the queued task discards its result: this is the last point
  // where a window already gone can be reported to the caller.
  if (!record_ || !record_->alive) return std::unexpected(detail::window_gone_text(label()));
  // Always queued, even on the main thread: a sender never waits for the
  // page, and scripts keep the order they were sent in.
  auto record = record_;
  // Copies of both pointers go into the task instead of `this`, since the handle may be a
  // temporary that is gone by the time the loop runs it.
  auto core = core_;
  bool queued = core_->post([core, record, script = std::move(script)] {
    // The inner lambda borrows `script` from the posted task, so it has to run before that task
    // returns.
    core->window_action(record, [&script](Backend& backend, WindowId id) { return backend.eval(id, script); });
  });
  // A refused post means the loop takes no more work, so the script will not run. Success below
  // says only that it was queued.
  if (!queued) return std::unexpected(std::string(detail::kLoopEnded));
  return {};
}

std::expected<Channel, std::string> Window::channel(std::string_view id) const {
  if (!core_) return no_window();
  return core_->open_channel(record_, id);
}

#undef QUILLORA_WINDOW_ACTION
#undef QUILLORA_WINDOW_QUERY

}  // namespace quillora::framework
