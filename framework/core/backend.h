#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/dialogs.h"
#include "framework/core/embedded.h"
#include "framework/core/events.h"
#include "framework/core/ipc.h"
#include "framework/core/menu.h"
#include "framework/core/types.h"

// The seam between the platform-independent core and a windowing backend
// (in-memory for tests, GTK + WebKitGTK on Linux). The core calls the
// Backend; the backend reports what happens through the BackendHost.
namespace quillora::framework {

// The most channel messages handed to the page in one evaluation. A page
// evaluation costs far more per script than per byte (WebKit carries every
// script over 4 KiB through fresh shared memory, and the web process pays
// its own toll per script), so streamed output goes in large batches: 256
// terminal reads of 1 KiB reached about twice the rate of 64. One script
// must still stay small enough not to hold up the page's other work
// (typing into a terminal whose output streams).
inline constexpr std::size_t kChannelBatchMessages = 256;
// The most bytes of page form in one evaluation (at least one message goes),
// so that a channel of large messages keeps its scripts bounded too.
inline constexpr std::size_t kChannelBatchBytes = 256 * 1024;
// Evaluations of one channel the page may have in hand at once. One: what
// arrives while the page runs it then waits and goes as one full batch. With
// two, the second evaluation left with whatever had arrived in the meantime,
// and those small batches halved the rate of streamed output.
inline constexpr std::size_t kChannelEvaluationsInFlight = 1;
// The most a channel holds for its page, in bytes of page form: what waits
// and what an evaluation not yet finished holds. Past it, a sender on
// another thread waits until the page has taken enough, so that an agent
// that streams faster than the page evaluates (or into a hung page) is held
// back through its own pipe instead of growing this process. Eight times a
// full evaluation keeps the page supplied while it evaluates one, and lies
// above what a terminal has in flight before it stops reading (128 events
// of at most 4 KiB of page form each), so a terminal is held back by its
// own rule and never waits inside a send.
inline constexpr std::size_t kChannelQueueBytes = 8 * 1024 * 1024;

// A channel message as it waits for the page. A backend that hands the page
// its own form of a message (a script fragment) makes that form on the
// sending thread, so that the main thread only joins ready pieces; it may
// then leave `value` empty.
struct ChannelMessage {
  nlohmann::ordered_json value{};
  std::string page_form{};
};
// Makes a message's page form; pure, called on any thread.
using ChannelMessageForm = ChannelMessage (*)(nlohmann::ordered_json message);

// An answer as it goes to the page. A backend that hands the page its own
// form of an answer (the text that settles the promise) makes that form on
// the thread that settled the call, so that the main thread neither writes
// nor frees a large answer (a deck of megabytes, a long log) and only hands
// a ready text on; `answer.value` is then left empty. `page_form` is empty
// when the answer was not prepared: a refusal made on the main thread, or a
// backend without an answer form.
struct PreparedAnswer {
  IpcAnswer answer{};
  std::string page_form{};
};
// Makes an answer's page form; called on any thread, once per answer.
using AnswerForm = std::function<PreparedAnswer(IpcAnswer answer)>;

// What a backend creates a window from; `url` is already a full address.
struct WindowConfig {
  std::string label{};
  std::string url{};
  std::string title{};
  Size inner_size{};
  std::optional<Size> min_inner_size{};
  bool visible = false;
  bool focused = false;
  bool transparent_titlebar = false;
  bool background_throttling = true;
};

// One page call as the backend received it. The backend decides `origin`
// natively: Local for its embedded scheme, else Remote with the web view's
// current URL; never from what the page says.
struct IpcCall {
  std::string command{};
  WindowId window = 0;
  Origin origin{};
  Payload payload{};
  Headers headers{};
  // Settles the page's promise. The core calls it exactly once, on the main
  // thread (also when the call is refused).
  std::function<void(PreparedAnswer)> reply;
};

// Implemented by the core. Every method is called by the backend on the main
// thread, from inside its event loop.
class BackendHost {
 public:
  virtual ~BackendHost() = default;

  // The loop has started: the set-up handler runs here, before any window.
  virtual void loop_started() = 0;
  // Runs the work queued for the main thread; the answer to wake().
  virtual void drain_main_queue() = 0;

  virtual void ipc_call(IpcCall call) = 0;
  virtual void page_load(WindowId window, PageLoadEvent event) = 0;
  // Drops, focus, resize, moves, theme and scale changes (never
  // CloseRequested or Destroyed, which have their own entries).
  virtual void window_event(WindowId window, WindowEvent event) = 0;
  // True when the window may close; the backend then destroys it.
  virtual bool close_requested(WindowId window) = 0;
  // The window is gone (closed or destroyed); the backend forgets the id.
  virtual void window_destroyed(WindowId window) = 0;
  virtual void menu_selected(std::string id) = 0;
  // The user or the system asked to quit (a Quit item, the desktop session).
  // The core quits the loop through Backend::quit_loop unless held back.
  virtual void exit_requested() = 0;
  // The user chose the Quit item: the same request, which may ask first.
  virtual void quit_chosen() = 0;
  virtual void opened(std::vector<std::string> urls) = 0;
  virtual void reopen(bool has_visible_windows) = 0;
  // The page removed a channel.
  virtual void channel_dropped(WindowId window, std::string id) = 0;
  // A request of a web view to the embedded address; none when the
  // application installed no asset handler.
  virtual std::optional<AssetResponse> asset(const AssetRequest& request) = 0;
  // The page of `window` is about to load `url` in the window itself (a
  // load it started, a redirect, back or forward; never one the application
  // asked for through Backend::navigate or create_window). True: follow it.
  // False: the core has handed the address on, and the load must not go on.
  virtual bool page_navigation(WindowId window, const std::string& url) = 0;
};

// Implemented by each backend. Unless said otherwise a method is called on
// the main thread only.
class Backend {
 public:
  virtual ~Backend() = default;

  // Called once, before anything else.
  virtual void attach(BackendHost& host) = 0;

  // Runs the event loop on the calling (main) thread: calls
  // host.loop_started() once, then dispatches until quit_loop().
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  // Any thread: arrange for host.drain_main_queue() to run on the main
  // thread soon; wakes an idle loop.
  virtual void wake() = 0;

  // --- windows ---
  virtual std::expected<void, std::string> create_window(WindowId id, const WindowConfig& config) = 0;
  // Raises host.close_requested and destroys the window when allowed.
  virtual std::expected<void, std::string> close_window(WindowId id) = 0;
  // Destroys without a close request; then host.window_destroyed.
  virtual std::expected<void, std::string> destroy_window(WindowId id) = 0;
  virtual std::expected<void, std::string> show(WindowId id) = 0;
  virtual std::expected<void, std::string> hide(WindowId id) = 0;
  virtual std::expected<void, std::string> focus(WindowId id) = 0;
  virtual std::expected<void, std::string> unminimize(WindowId id) = 0;
  virtual std::expected<void, std::string> set_title(WindowId id, const std::string& title) = 0;
  // See Window::set_notice.
  virtual std::expected<void, std::string> set_notice(WindowId id, const std::optional<std::string>& text) = 0;
  virtual std::expected<void, std::string> set_keys_to_page(WindowId id, bool page_first) = 0;
  virtual std::expected<void, std::string> set_theme(WindowId id, std::optional<Theme> theme) = 0;
  virtual std::expected<Theme, std::string> theme(WindowId id) = 0;
  virtual std::expected<void, std::string> set_background_color(WindowId id, Rgba color) = 0;
  virtual std::expected<void, std::string> set_webview_background_color(WindowId id, Rgba color) = 0;
  virtual std::expected<bool, std::string> is_fullscreen(WindowId id) = 0;
  virtual std::expected<void, std::string> set_fullscreen(WindowId id, bool fullscreen) = 0;
  // Fullscreen on the monitor that holds the centre of `area` (logical
  // points in the desktop space), asked in one request.
  virtual std::expected<void, std::string> fullscreen_on(WindowId id, Rect area) = 0;
  virtual std::expected<bool, std::string> is_visible(WindowId id) = 0;
  virtual std::expected<bool, std::string> is_minimized(WindowId id) = 0;
  virtual std::expected<bool, std::string> is_focused(WindowId id) = 0;
  virtual std::expected<Position, std::string> outer_position(WindowId id) = 0;
  virtual std::expected<void, std::string> set_position(WindowId id, Position position) = 0;
  virtual std::expected<Size, std::string> inner_size(WindowId id) = 0;
  virtual std::expected<void, std::string> set_size(WindowId id, Size size) = 0;
  virtual std::expected<std::optional<Monitor>, std::string> current_monitor(WindowId id) = 0;
  virtual std::expected<void, std::string> navigate(WindowId id, const std::string& url) = 0;
  virtual std::expected<void, std::string> eval(WindowId id, const std::string& script) = 0;
  virtual std::expected<std::string, std::string> current_url(WindowId id) = 0;
  virtual std::expected<void, std::string> start_dragging(WindowId id) = 0;
  virtual std::expected<void, std::string> toggle_maximize(WindowId id) = 0;

  // Delivers channel messages to the page of the window, in order, in one
  // evaluation; a page that removed the channel part-way takes none of the
  // rest and the backend reports the channel dropped. On success the
  // backend calls `settled` once the page has taken them in (or failed
  // to): evaluated them and, where a listener answered a message with a
  // promise, once that promise has settled, the messages after it handed
  // over only then. On an error it never calls it.
  virtual std::expected<void, std::string> send_channel_messages(WindowId id, const std::string& channel_id,
                                                                 std::vector<ChannelMessage> messages,
                                                                 std::function<void()> settled) = 0;
  // How this backend prepares a channel message for the page, or null to
  // keep the value as it is.
  [[nodiscard]] virtual ChannelMessageForm channel_message_form() const { return nullptr; }
  // How this backend prepares an answer for the page, or none to hand the
  // answer over as it is; asked on the main thread as each call arrives.
  [[nodiscard]] virtual AnswerForm answer_form() const { return {}; }

  // --- application ---
  virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
  virtual std::expected<void, std::string> set_menu(const MenuBar& menu) = 0;
  // The native dialog service; any thread.
  virtual DialogService& dialogs() = 0;
  // Shows `url` with the desktop's own handler (a browser, a mail program),
  // without waiting; where a backend has none, nothing happens.
  virtual void open_outside(const std::string& url) { (void)url; }
};

}  // namespace quillora::framework
