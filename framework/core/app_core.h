#pragma once

// The shared heart of an application: what every AppHandle and Window points
// to. Internal to the framework (backends and the core's own files).

#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/core/app.h"
#include "framework/core/backend.h"
#include "framework/core/channel_state.h"

namespace quillora::framework::detail {

inline constexpr std::string_view kLoopEnded = "the event loop has ended";

std::string window_gone_text(std::string_view label);

// Lets go of `held` without destroying it. Past the application's end, with
// the main thread done, no thread may release the engine objects a closure
// holds: the process ends with them.
void abandon(std::function<void()> held);

struct WindowRecord {
  WindowId id = 0;
  std::string label{};
  std::atomic<bool> alive{true};
  // Counts page loads; a channel belongs to the page of one generation.
  std::atomic<std::uint64_t> page_generation{0};
  // Messages posted to the window's channels that have not settled yet:
  // while none are, an answer to the window goes at once.
  std::atomic<std::size_t> channel_messages_out{0};
  // The address the application last gave the window (built with it or
  // navigated to it); main thread only. Decides where the page may go.
  std::string native_url{};
};

class AppCore;

// Hands every dialog to the backend's service on the main thread; once the
// loop has ended, answers "cancelled" at once.
std::unique_ptr<DialogService> make_dialog_proxy(AppCore& core, std::function<Backend*()> backend);

class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  enum class LoopState : std::uint8_t { NotStarted, Running, Quitting, Ended };

  explicit AppCore(AppConfig config);
  ~AppCore() override;

  // --- configuration (before build) ---
  AppConfig config{};
  StateRegistry registry{};
  IpcGuard guard{};
  CommandHandler command_handler{};
  SetupHandler setup_handler{};
  PageLoadHandler page_load_handler{};
  std::vector<WindowEventHandler> window_handlers{};
  std::vector<MenuEventHandler> menu_handlers{};
  AssetHandler asset_handler{};
  OutsideNavigationHandler outside_navigation_handler{};

  void attach_backend(std::unique_ptr<Backend> backend);
  void begin(RunEventHandler handler);
  int end();
  void teardown();
  [[nodiscard]] bool quit_requested() const;
  void run_backend_loop();

  // --- main thread ---
  [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Always queues (never inline): keeps one FIFO order for everything posted.
  // Work refused because the loop has ended never runs, and is destroyed on
  // the main thread all the same (see park).
  bool post(std::function<void()> work);
  std::expected<void, std::string> run_on_main(std::function<void()> work);

  // Runs `work` on the main thread and waits for its result.
  template <typename T>
  std::expected<T, std::string> call_on_main(std::function<std::expected<T, std::string>()> work) {
    if (on_main_thread()) {
      if (loop_state() == LoopState::Ended) return std::unexpected(std::string(kLoopEnded));
      return work();
    }
    auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
    auto future = promise->get_future();
    if (!post([promise, work = std::move(work)] { promise->set_value(work()); })) {
      return std::unexpected(std::string(kLoopEnded));
    }
    try {
      return future.get();
    } catch (const std::future_error&) {
      // The queue was dropped before the work ran.
      return std::unexpected(std::string(kLoopEnded));
    }
  }

  // `chosen`: the user chose Quit (see ExitRequested::chosen).
  void request_exit(std::optional<int> code, bool chosen = false);

  // --- windows ---
  std::expected<Window, std::string> create_window(WindowOptions options);
  std::optional<Window> window_by_label(std::string_view label);
  std::vector<Window> all_windows();
  // Runs a request against the backend for a live window: at once on the
  // main thread, else queued (the native outcome is then not reported).
  std::expected<void, std::string> window_action(
      const std::shared_ptr<WindowRecord>& record,
      std::function<std::expected<void, std::string>(Backend&, WindowId)> action);
  template <typename T>
  std::expected<T, std::string> window_query(const std::shared_ptr<WindowRecord>& record,
                                             std::function<std::expected<T, std::string>(Backend&, WindowId)> query) {
    if (!record || !record->alive) return std::unexpected(window_gone_text(record ? record->label : ""));
    return call_on_main<T>([this, record, query = std::move(query)]() -> std::expected<T, std::string> {
      if (!record->alive || !backend_) return std::unexpected(window_gone_text(record->label));
      return query(*backend_, record->id);
    });
  }
  std::expected<Channel, std::string> open_channel(const std::shared_ptr<WindowRecord>& record, std::string_view id);
  // Runs `send` (which carries an answer to the page of `record`) once the
  // messages posted to the window's channels until now have settled: at
  // once, on the calling thread, when none is still out; else on the
  // thread that settles the last of them. A caller that finds
  // WindowRecord::channel_messages_out at 0 may send at once instead.
  void after_channel_messages(const std::shared_ptr<WindowRecord>& record, std::function<void()> send);
  // Queues a delivery of the channel's waiting messages on the main thread;
  // they are delivered if the page is still there then, even when every
  // sender has been dropped meanwhile.
  bool schedule_channel_delivery(std::shared_ptr<ChannelState> channel);

  DialogService& dialogs() { return *dialog_proxy_; }
  std::expected<void, std::string> set_menu(MenuBar menu);
  std::expected<std::vector<Monitor>, std::string> monitors();

  [[nodiscard]] LoopState loop_state() const { return loop_state_.load(); }

  // --- BackendHost ---
  void loop_started() override;
  void drain_main_queue() override;
  void ipc_call(IpcCall call) override;
  void page_load(WindowId window, PageLoadEvent event) override;
  void window_event(WindowId window, WindowEvent event) override;
  bool close_requested(WindowId window) override;
  void window_destroyed(WindowId window) override;
  void menu_selected(std::string id) override;
  void exit_requested() override;
  void quit_chosen() override;
  void opened(std::vector<std::string> urls) override;
  void reopen(bool has_visible_windows) override;
  void channel_dropped(WindowId window, std::string id) override;
  std::optional<AssetResponse> asset(const AssetRequest& request) override;
  bool page_navigation(WindowId window, const std::string& url) override;

 private:
  std::shared_ptr<WindowRecord> record_of(WindowId id);
  Window window_of(const std::shared_ptr<WindowRecord>& record);
  void fire_run_event(RunEvent& event);
  void close_channels(WindowId window);
  // Lets every sender waiting for room in a channel look again: the loop
  // quits or has ended, and nothing will make room any more.
  void wake_channel_senders();
  // Sets the loop's state and wakes the channels' waiting senders.
  void enter(LoopState state);
  void deliver_channel_batch(const std::shared_ptr<ChannelState>& channel);
  bool framework_command(Request& request);

  std::thread::id main_thread_{};
  std::atomic<LoopState> loop_state_{LoopState::NotStarted};
  std::unique_ptr<Backend> backend_{};
  // The backend's, kept apart from it: channels read it on any thread.
  std::atomic<ChannelMessageForm> channel_form_{nullptr};
  RunEventHandler run_handler_{};
  int exit_code_ = 0;

  // Keeps `held` for the main thread to destroy when called elsewhere after
  // the loop has ended: a closure may hold engine objects (a page's reply, a
  // scheme request) whose last reference belongs to the main thread.
  void park(std::function<void()> held);
  // Destroys what was parked; main thread.
  void release_parked();

  std::mutex queue_mutex_{};
  std::deque<std::function<void()>> queue_;
  std::vector<std::function<void()>> parked_;

  std::mutex windows_mutex_{};
  std::map<WindowId, std::shared_ptr<WindowRecord>> windows_{};
  WindowId next_window_id_ = 1;

  std::mutex channels_mutex_{};
  std::map<std::pair<WindowId, std::string>, std::weak_ptr<ChannelState>> channels_{};

  std::unique_ptr<DialogService> dialog_proxy_{};
};

}  // namespace quillora::framework::detail
