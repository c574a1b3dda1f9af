#include "framework/core/app_core.h"

#include "framework/core/navigation.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <exception>

#include <fmt/format.h>

#include "base/json.h"
#include "framework/core/request.h"

namespace quillora::framework::detail {

std::string window_gone_text(std::string_view label) { return fmt::format("window `{}` no longer exists", label); }

// ---- channels ----------------------------------------------------------

bool ChannelState::open() const {
  auto core = core_.lock();
  return core && !dropped_ && window_->alive && window_->page_generation == generation_ &&
         core->loop_state() != AppCore::LoopState::Ended;
}

bool ChannelState::post(nlohmann::ordered_json message) {
  auto core = core_.lock();
  if (!core || !open()) return false;
  // Made here, on the sender's thread, not on the main thread.
  ChannelMessage prepared = form_ ? form_(std::move(message)) : ChannelMessage{std::move(message), {}};
  bool schedule = false;
  {
    std::lock_guard lock(waiting_mutex_);
    undelivered_.fetch_add(1, std::memory_order_acq_rel);
    waiting_.push_back(std::move(prepared));
    schedule = claim_delivery();
  }
  if (!schedule || core->schedule_channel_delivery(shared_from_this())) return true;
  // The loop has ended: nothing will deliver what waits.
  discard_waiting();
  return false;
}

bool ChannelState::claim_delivery() {
  if (delivery_queued_ || waiting_.empty() || in_flight_ >= kChannelEvaluationsInFlight) return false;
  delivery_queued_ = true;
  return true;
}

ChannelState::Batch ChannelState::take_batch(std::size_t limit, std::size_t byte_limit) {
  std::lock_guard lock(waiting_mutex_);
  delivery_queued_ = false;
  Batch batch;
  std::size_t bytes = 0;
  while (!waiting_.empty() && batch.messages.size() < limit) {
    const std::size_t size = waiting_.front().page_form.size();
    if (!batch.messages.empty() && bytes + size > byte_limit) break;
    bytes += size;
    batch.messages.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  if (!batch.messages.empty()) ++in_flight_;
  batch.deliver_again = claim_delivery();
  return batch;
}

bool ChannelState::batch_done(std::size_t count) {
  std::lock_guard lock(waiting_mutex_);
  settled(count);
  --in_flight_;
  return claim_delivery();
}

void ChannelState::discard_waiting() {
  std::lock_guard lock(waiting_mutex_);
  settled(waiting_.size());
  waiting_.clear();
  delivery_queued_ = false;
}

// ---- dialogs -----------------------------------------------------------

namespace {

// Hands every dialog to the backend's service on the main thread; once the
// loop has ended, answers "cancelled" at once.
class DialogProxy final : public DialogService {
 public:
  DialogProxy(AppCore& core, std::function<Backend*()> backend) : core_(core), backend_(std::move(backend)) {}

  void show_message(MessageDialog dialog, Confirmed done) override {
    forward([dialog = std::move(dialog), done](DialogService& service) mutable {
      service.show_message(std::move(dialog), std::move(done));
    }, [done] { done(false); });
  }
  void pick_file(FileDialog dialog, Picked done) override {
    forward([dialog = std::move(dialog), done](DialogService& service) mutable {
      service.pick_file(std::move(dialog), std::move(done));
    }, [done] { done(std::nullopt); });
  }
  void pick_folder(FileDialog dialog, Picked done) override {
    forward([dialog = std::move(dialog), done](DialogService& service) mutable {
      service.pick_folder(std::move(dialog), std::move(done));
    }, [done] { done(std::nullopt); });
  }
  void save_file(FileDialog dialog, Picked done) override {
    forward([dialog = std::move(dialog), done](DialogService& service) mutable {
      service.save_file(std::move(dialog), std::move(done));
    }, [done] { done(std::nullopt); });
  }

 private:
  void forward(std::function<void(DialogService&)> show, const std::function<void()>& cancelled) {
    auto shown = core_.run_on_main([this, show = std::move(show), cancelled] {
      if (Backend* backend = backend_()) {
        show(backend->dialogs());
      } else {
        cancelled();
      }
    });
    if (!shown) cancelled();
  }

  AppCore& core_;
  std::function<Backend*()> backend_;
};

}  // namespace

// ---- life cycle --------------------------------------------------------

AppCore::AppCore(AppConfig app_config)
    : config(std::move(app_config)),
      main_thread_(std::this_thread::get_id()),
      dialog_proxy_(std::make_unique<DialogProxy>(*this, [this] { return backend_.get(); })) {}

namespace {

// Lets go of `held` without destroying it. Past the application's end, with
// the main thread done, no thread may release the engine objects a closure
// holds: the process ends with them.
void abandon(std::function<void()> held) { static_cast<void>(new std::function<void()>(std::move(held))); }

}  // namespace

AppCore::~AppCore() {
  // The last handle went on another thread after the main thread had let go
  // of the application.
  if (!on_main_thread()) {
    for (auto& held : parked_) abandon(std::move(held));
  }
}

void AppCore::attach_backend(std::unique_ptr<Backend> backend) {
  main_thread_ = std::this_thread::get_id();
  backend_ = std::move(backend);
  channel_form_ = backend_->channel_message_form();
  backend_->attach(*this);
}

void AppCore::begin(RunEventHandler handler) {
  main_thread_ = std::this_thread::get_id();
  run_handler_ = std::move(handler);
  auto expected = LoopState::NotStarted;
  loop_state_.compare_exchange_strong(expected, LoopState::Running);
}

void AppCore::run_backend_loop() {
  if (backend_) backend_->run_loop();
}

bool AppCore::quit_requested() const {
  auto state = loop_state();
  return state == LoopState::Quitting || state == LoopState::Ended;
}

int AppCore::end() {
  // Exit is raised while the loop is still quitting, so its handler can
  // still run work inline on the main thread.
  RunEvent event{Exit{}};
  fire_run_event(event);
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    loop_state_ = LoopState::Ended;
    dropped.swap(queue_);
  }
  dropped.clear();
  release_parked();
  return exit_code_;
}

void AppCore::teardown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    loop_state_ = LoopState::Ended;
    dropped.swap(queue_);
  }
  dropped.clear();
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [id, record] : windows_) record->alive = false;
    windows_.clear();
  }
  {
    std::lock_guard lock(channels_mutex_);
    channels_.clear();
  }
  // Handlers and state may hold handles of this application; dropping them
  // breaks those cycles.
  guard = nullptr;
  command_handler = nullptr;
  setup_handler = nullptr;
  page_load_handler = nullptr;
  window_handlers.clear();
  menu_handlers.clear();
  asset_handler = nullptr;
  run_handler_ = nullptr;
  registry.clear();
  // Before the backend: what is parked may hold its objects.
  release_parked();
  std::unique_ptr<Backend> backend;
  {
    std::lock_guard lock(queue_mutex_);
    backend.swap(backend_);
  }
}

// ---- main-thread queue -------------------------------------------------

bool AppCore::post(std::function<void()> work) {
  {
    std::lock_guard lock(queue_mutex_);
    if (loop_state_ != LoopState::Ended) {
      queue_.push_back(std::move(work));
      if (backend_) backend_->wake();
      return true;
    }
  }
  park(std::move(work));
  return false;
}

void AppCore::park(std::function<void()> held) {
  if (!held || on_main_thread()) return;
  std::lock_guard lock(queue_mutex_);
  parked_.push_back(std::move(held));
}

void AppCore::release_parked() {
  std::vector<std::function<void()>> parked;
  {
    std::lock_guard lock(queue_mutex_);
    parked.swap(parked_);
  }
}

std::expected<void, std::string> AppCore::run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    if (loop_state() == LoopState::Ended) return std::unexpected(std::string(kLoopEnded));
    work();
    return {};
  }
  if (!post(std::move(work))) return std::unexpected(std::string(kLoopEnded));
  return {};
}

void AppCore::drain_main_queue() {
  // Only what was queued before this call: work queued meanwhile comes with
  // its own wake-up, so a busy producer cannot starve the loop.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mutex_);
    batch.swap(queue_);
  }
  while (!batch.empty()) {
    auto work = std::move(batch.front());
    batch.pop_front();
    // Work queued behind an exit that went through is dropped.
    if (loop_state() == LoopState::Quitting || loop_state() == LoopState::Ended) break;
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "main-thread task failed: %s\n", error.what());
    } catch (...) {
      std::fputs("main-thread task failed\n", stderr);
    }
  }
}

// ---- run events --------------------------------------------------------

void AppCore::fire_run_event(RunEvent& event) {
  if (!run_handler_) return;
  AppHandle handle(shared_from_this());
  run_handler_(handle, event);
}

void AppCore::loop_started() {
  if (!setup_handler) return;
  AppHandle handle(shared_from_this());
  auto done = setup_handler(handle);
  if (!done) {
    std::fprintf(stderr, "error while setting up the application: %s\n", done.error().c_str());
    exit_code_ = 1;
    loop_state_ = LoopState::Quitting;
    if (backend_) backend_->quit_loop();
  }
}

void AppCore::request_exit(std::optional<int> code, bool chosen) {
  if (loop_state() != LoopState::Running) return;
  RunEvent event{ExitRequested{.code = code, .chosen = chosen}};
  fire_run_event(event);
  if (std::get<ExitRequested>(event).prevented) return;
  if (loop_state() != LoopState::Running) return;  // the handler itself let an exit through
  exit_code_ = code.value_or(0);
  loop_state_ = LoopState::Quitting;
  if (backend_) backend_->quit_loop();
}

void AppCore::exit_requested() { request_exit(std::nullopt); }

void AppCore::quit_chosen() { request_exit(std::nullopt, true); }

void AppCore::opened(std::vector<std::string> urls) {
  RunEvent event{Opened{std::move(urls)}};
  fire_run_event(event);
}

void AppCore::reopen(bool has_visible_windows) {
  RunEvent event{Reopen{has_visible_windows}};
  fire_run_event(event);
}

// ---- windows -----------------------------------------------------------

std::shared_ptr<WindowRecord> AppCore::record_of(WindowId id) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

Window AppCore::window_of(const std::shared_ptr<WindowRecord>& record) { return Window(shared_from_this(), record); }

std::expected<Window, std::string> AppCore::create_window(WindowOptions options) {
  return call_on_main<Window>([this, options = std::move(options)]() -> std::expected<Window, std::string> {
    if (!backend_) return std::unexpected(std::string(kLoopEnded));
    auto record = std::make_shared<WindowRecord>();
    record->label = options.label;
    {
      std::lock_guard lock(windows_mutex_);
      for (const auto& [id, existing] : windows_) {
        if (existing->label == options.label) {
          return std::unexpected(fmt::format("a window with the label `{}` already exists", options.label));
        }
      }
      record->id = next_window_id_++;
      // Registered before the native window exists: events it raises while
      // being built find it.
      windows_.emplace(record->id, record);
    }
    WindowConfig native{
        .label = options.label,
        .url = options.url.resolve(),
        .title = options.title,
        .inner_size = options.inner_size,
        .min_inner_size = options.min_inner_size,
        .visible = options.visible,
        .focused = options.focused,
        .transparent_titlebar = options.transparent_titlebar,
        .background_throttling = options.background_throttling,
    };
    record->native_url = native.url;
    auto created = backend_->create_window(record->id, native);
    if (!created) {
      record->alive = false;
      std::lock_guard lock(windows_mutex_);
      windows_.erase(record->id);
      return std::unexpected(std::move(created.error()));
    }
    return window_of(record);
  });
}

std::optional<Window> AppCore::window_by_label(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [id, record] : windows_) {
    if (record->label == label && record->alive) return Window(shared_from_this(), record);
  }
  return std::nullopt;
}

std::vector<Window> AppCore::all_windows() {
  std::vector<Window> out;
  std::lock_guard lock(windows_mutex_);
  for (const auto& [id, record] : windows_) {
    if (record->alive) out.emplace_back(shared_from_this(), record);
  }
  return out;
}

std::expected<void, std::string> AppCore::window_action(
    const std::shared_ptr<WindowRecord>& record,
    std::function<std::expected<void, std::string>(Backend&, WindowId)> action) {
  if (!record || !record->alive) return std::unexpected(window_gone_text(record ? record->label : ""));
  if (on_main_thread()) {
    if (loop_state() == LoopState::Ended || !backend_) return std::unexpected(std::string(kLoopEnded));
    return action(*backend_, record->id);
  }
  bool queued = post([this, record, action = std::move(action)] {
    if (record->alive && backend_) (void)action(*backend_, record->id);
  });
  if (!queued) return std::unexpected(std::string(kLoopEnded));
  return {};
}

void AppCore::page_load(WindowId id, PageLoadEvent event) {
  auto record = record_of(id);
  if (!record) return;
  if (event.phase == PageLoadPhase::Started) {
    // The page that created the window's channels is going away.
    ++record->page_generation;
    close_channels(id);
  }
  if (page_load_handler) page_load_handler(window_of(record), event);
}

bool AppCore::page_navigation(WindowId id, const std::string& url) {
  auto record = record_of(id);
  if (!record) return false;
  if (navigation_stays(url, record->native_url)) return true;
  // Handed on after the backend has stopped the load, never from inside
  // it: a handler may well navigate the window itself.
  post([this, record, url] {
    if (outside_navigation_handler) {
      outside_navigation_handler(window_of(record), url);
    } else if (backend_ && opens_outside(url)) {
      backend_->open_outside(url);
    }
  });
  return false;
}

void AppCore::window_event(WindowId id, WindowEvent event) {
  auto record = record_of(id);
  if (!record) return;
  Window window = window_of(record);
  for (auto& handler : window_handlers) handler(window, event);
}

bool AppCore::close_requested(WindowId id) {
  auto record = record_of(id);
  if (!record) return true;
  Window window = window_of(record);
  WindowEvent event{CloseRequested{}};
  for (auto& handler : window_handlers) handler(window, event);
  return !std::get<CloseRequested>(event).prevented;
}

void AppCore::window_destroyed(WindowId id) {
  std::shared_ptr<WindowRecord> record;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    record = it->second;
    // Gone from lookups before the handlers hear of it.
    windows_.erase(it);
  }
  record->alive = false;
  close_channels(id);
  Window window = window_of(record);
  WindowEvent event{Destroyed{}};
  for (auto& handler : window_handlers) handler(window, event);
}

void AppCore::menu_selected(std::string id) {
  AppHandle handle(shared_from_this());
  MenuEvent event{std::move(id)};
  for (auto& handler : menu_handlers) handler(handle, event);
}

std::expected<void, std::string> AppCore::set_menu(MenuBar menu) {
  auto done = call_on_main<std::monostate>([this, menu = std::move(menu)]() -> std::expected<std::monostate, std::string> {
    if (!backend_) return std::unexpected(std::string(kLoopEnded));
    auto installed = backend_->set_menu(menu);
    if (!installed) return std::unexpected(std::move(installed.error()));
    return std::monostate{};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::expected<std::vector<Monitor>, std::string> AppCore::monitors() {
  return call_on_main<std::vector<Monitor>>([this]() -> std::expected<std::vector<Monitor>, std::string> {
    if (!backend_) return std::unexpected(std::string(kLoopEnded));
    return backend_->monitors();
  });
}

std::optional<AssetResponse> AppCore::asset(const AssetRequest& request) {
  if (!asset_handler) return std::nullopt;
  return asset_handler(request);
}

// ---- channels ----------------------------------------------------------

std::expected<Channel, std::string> AppCore::open_channel(const std::shared_ptr<WindowRecord>& record,
                                                          std::string_view id) {
  if (!is_channel_id(id)) return std::unexpected(fmt::format("`{}` is not a channel id", id));
  if (!record || !record->alive) return std::unexpected(window_gone_text(record ? record->label : ""));
  auto state = std::make_shared<ChannelState>(weak_from_this(), record, record->page_generation.load(), std::string(id),
                                              channel_form_.load());
  {
    std::lock_guard lock(channels_mutex_);
    channels_[{record->id, std::string(id)}] = state;
  }
  return Channel(std::string(id), state);
}

bool AppCore::schedule_channel_delivery(std::shared_ptr<ChannelState> channel) {
  return post([this, channel = std::move(channel)] { deliver_channel_batch(channel); });
}

void AppCore::deliver_channel_batch(const std::shared_ptr<ChannelState>& channel) {
  // The page may have gone while the messages waited.
  if (!channel->open() || !backend_) {
    channel->discard_waiting();
    return;
  }
  // One evaluation per batch: WebKit's cost is per script far more than
  // per byte, so all that waited goes at once, up to a bounded script.
  auto batch = channel->take_batch(kChannelBatchMessages, kChannelBatchBytes);
  if (batch.messages.empty()) return;
  const std::size_t count = batch.messages.size();
  std::weak_ptr<AppCore> weak = weak_from_this();
  auto again = [weak, channel] {
    auto core = weak.lock();
    if (!core || !core->schedule_channel_delivery(channel)) channel->discard_waiting();
  };
  auto next = [channel, count, again] {
    if (channel->batch_done(count)) again();
  };
  auto sent = backend_->send_channel_messages(channel->window()->id, channel->id(), std::move(batch.messages), next);
  if (!sent) next();
  if (batch.deliver_again) again();
}

void AppCore::channel_dropped(WindowId window, std::string id) {
  std::shared_ptr<ChannelState> state;
  {
    std::lock_guard lock(channels_mutex_);
    auto it = channels_.find({window, id});
    if (it == channels_.end()) return;
    state = it->second.lock();
    channels_.erase(it);
  }
  if (state) state->drop();
}

void AppCore::close_channels(WindowId window) {
  std::vector<std::shared_ptr<ChannelState>> closed;
  {
    std::lock_guard lock(channels_mutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (it->first.first == window) {
        if (auto state = it->second.lock()) closed.push_back(std::move(state));
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& state : closed) state->drop();
}

// ---- IPC ---------------------------------------------------------------

bool AppCore::framework_command(Request& request) {
  using Action = std::expected<void, std::string> (Backend::*)(WindowId);
  static const std::map<std::string_view, Action> kWindowCommands = {
      {"plugin:window|start_dragging", &Backend::start_dragging},
      {"plugin:window|toggle_maximize", &Backend::toggle_maximize},
      {"plugin:window|internal_toggle_maximize", &Backend::toggle_maximize},
  };
  auto it = kWindowCommands.find(request.command);
  if (it == kWindowCommands.end()) return false;
  auto done = backend_ ? (backend_.get()->*(it->second))(request.window.id())
                       : std::expected<void, std::string>(std::unexpected(std::string(kLoopEnded)));
  if (done) {
    std::move(request.responder).resolve(nullptr);
  } else {
    std::move(request.responder).reject(done.error());
  }
  return true;
}

void AppCore::ipc_call(IpcCall call) {
  auto reply = std::move(call.reply);
  auto record = record_of(call.window);
  if (!record) {
    if (reply) reply(PreparedAnswer{IpcAnswer{false, window_gone_text("")}, {}});
    return;
  }
  if (guard) {
    IpcCheck check{call.command, record->label, record->label, call.origin};
    if (auto allowed = guard(check); !allowed) {
      if (reply) reply(PreparedAnswer{IpcAnswer{false, allowed.error()}, {}});
      return;
    }
  }
  std::weak_ptr<AppCore> weak = weak_from_this();
  AnswerForm form = backend_ ? backend_->answer_form() : AnswerForm{};
  // Whatever settles or drops the responder, on whatever thread, `reply`
  // (which holds the page's reply object) is destroyed on the main thread:
  // after it ran there, or parked by the core when the loop has ended.
  Responder::Deliver deliver = [weak, reply = std::move(reply), form = std::move(form)](IpcAnswer answer) mutable {
    if (!reply) return;
    auto core = weak.lock();
    if (!core) {
      abandon([reply = std::move(reply)] {});
      return;
    }
    // Prepared here, on the thread that settled, and moved, not copied: a
    // large answer (a status of 100,000 files, a deck of megabytes) would
    // otherwise be written out, copied and freed on the main thread.
    auto prepared = std::make_shared<PreparedAnswer>(form ? form(std::move(answer))
                                                          : PreparedAnswer{std::move(answer), {}});
    (void)core->run_on_main([reply = std::move(reply), prepared = std::move(prepared)] { reply(std::move(*prepared)); });
  };
  Request request{
      .command = call.command,
      .app = AppHandle(shared_from_this()),
      .window = window_of(record),
      .payload = std::move(call.payload),
      .headers = std::move(call.headers),
      .origin = std::move(call.origin),
      .responder = Responder(call.command, std::move(deliver)),
  };
  if (framework_command(request)) return;
  if (command_handler && command_handler(request)) return;
  if (request.responder.pending()) {
    // The name comes from the page: quoted short, however long it was sent.
    std::move(request.responder).reject(fmt::format("Command {} not found", base::clipped(request.command)));
  }
}

}  // namespace quillora::framework::detail
