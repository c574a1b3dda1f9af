/*
 * Drives one application from a single main thread, tying together a work queue, a loop state, a
 * window table and the application's handlers. Other threads hand work to post, and
 * drain_main_queue runs it once the backend has been woken; on the main thread most requests run
 * inline. A run goes attach_backend, begin, run_backend_loop, end, and teardown then releases what
 * is left. Once the state is Ended, post refuses work. Queue, windows and channels each have their
 * own mutex, and handlers are called with none of them held.
 */
#include "framework/core/app_core.h"

#include "framework/core/navigation.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <exception>

#include <fmt/format.h>

#include "base/json.h"

namespace quillora::framework::detail {

std::string window_gone_text(std::string_view label) { return fmt::format("window `{}` no longer exists", label); }

// ---- life cycle --------------------------------------------------------

AppCore::AppCore(AppConfig app_config)
    : config(std::move(app_config)),
      main_thread_(std::this_thread::get_id()),
      dialog_proxy_(make_dialog_proxy(*this, [this] { return backend_.get(); })) {}

// The new function object takes over the captures and is never deleted, so their destructors do
// not run on the calling thread.
void abandon(std::function<void()> held) { static_cast<void>(new std::function<void()>(std::move(held))); }

AppCore::~AppCore() {
  // The last handle went on another thread after the main thread had let go
  // of the application.
  if (!on_main_thread()) {
    // No lock is needed, as the last owner is going. On the main thread the closures are left to
    // the member's own destruction.
    for (auto& held : parked_) abandon(std::move(held));
  }
}

// Takes the calling thread as the main thread until begin sets it again. The backend must not be
// null, and channel_form_ is filled before attach so that callbacks from there find it set.
void AppCore::attach_backend(std::unique_ptr<Backend> backend) {
  main_thread_ = std::this_thread::get_id();
  backend_ = std::move(backend);
  channel_form_ = backend_->channel_message_form();
  backend_->attach(*this);
}

void AppCore::begin(RunEventHandler handler) {
  main_thread_ = std::this_thread::get_id();
  run_handler_ = std::move(handler);
  // Only NotStarted becomes Running; a state that is already Quitting or Ended stays as it is.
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
    // State and queue change under one lock: a post running alongside either gets its work into
    // the batch taken here or sees Ended and is refused, so nothing stays behind in queue_.
    std::lock_guard lock(queue_mutex_);
    loop_state_ = LoopState::Ended;
    dropped.swap(queue_);
  }
  wake_channel_senders();
  // Destroyed with the lock released: a closure's destructor may call post, which locks
  // queue_mutex_, and one thread cannot lock a std::mutex twice.
  dropped.clear();
  release_parked();
  return exit_code_;
}

// Works with or without an earlier end: after one, the state is already Ended and the queue empty.
// No run event is fired here.
void AppCore::teardown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    loop_state_ = LoopState::Ended;
    dropped.swap(queue_);
  }
  wake_channel_senders();
  dropped.clear();
  {
    std::lock_guard lock(windows_mutex_);
    // Window handles elsewhere may still hold these records; the cleared flag makes window_action
    // refuse them.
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
  // Work parked for the main thread goes before the tasks are waited for:
  // a task may be waiting for its answer.
  release_parked();
  registry.clear();
  // Before the backend: what is parked may hold its objects.
  release_parked();
  // Moved out under the lock and destroyed when the function returns, by which time the lock is
  // free and backend_ reads null.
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
      // Under the lock: teardown takes the backend out under it, so the one
      // woken here is alive. wake() coalesces (one drain serves every wake
      // before it), so a flood of posts holds the lock only briefly.
      if (backend_) backend_->wake();
      return true;
    }
  }
  // Outside the lock's scope, because park locks the same mutex.
  park(std::move(work));
  return false;
}

void AppCore::park(std::function<void()> held) {
  // Returning early still destroys held, which this call owns. On the main thread that is the
  // right place, so only closures from other threads are kept.
  if (!held || on_main_thread()) return;
  std::lock_guard lock(queue_mutex_);
  parked_.push_back(std::move(held));
}

void AppCore::release_parked() {
  std::vector<std::function<void()>> parked;
  {
    std::lock_guard lock(queue_mutex_);
    // After the swap the closures die with the local vector, once the lock is released, so their
    // destructors may call post. Anything parked meanwhile waits for the next call.
    parked.swap(parked_);
  }
}

// On the main thread the work runs ahead of everything queued, and its exceptions reach the
// caller. Elsewhere success means only that it was queued: an exit can still drop it.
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
    // Moved out first, so each closure is destroyed at the end of its own turn. With A, B and C
    // queued, an exit that goes through in B stops the loop at C, which is destroyed without
    // running.
    auto work = std::move(batch.front());
    batch.pop_front();
    // Work queued behind an exit that went through is dropped.
    if (loop_state() == LoopState::Quitting || loop_state() == LoopState::Ended) break;
    // A failing task is reported and the rest of the batch still runs; its exception does not
    // travel on into the backend.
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
  // The event is passed by reference so the caller can read back what the handler wrote, such as
  // prevented. Until begin has set a handler, events are dropped.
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
    // A failed setup does not go through request_exit, so the run handler gets no ExitRequested
    // and cannot prevent this exit; end later returns the 1.
    exit_code_ = 1;
    enter(LoopState::Quitting);
    if (backend_) backend_->quit_loop();
  }
}

// Does nothing outside Running. A prevented exit leaves the state at Running, so a later request
// asks again.
void AppCore::request_exit(std::optional<int> code, bool chosen) {
  if (loop_state() != LoopState::Running) return;
  RunEvent event{ExitRequested{.code = code, .chosen = chosen}};
  fire_run_event(event);
  if (std::get<ExitRequested>(event).prevented) return;
  // Say the handler, asked about an exit without a code, calls request_exit(3) and lets that one
  // through: exit_code_ is 3, and returning here keeps this outer call from resetting it to 0.
  if (loop_state() != LoopState::Running) return;  // the handler itself let an exit through
  exit_code_ = code.value_or(0);
  enter(LoopState::Quitting);
  if (backend_) backend_->quit_loop();
}

void AppCore::enter(LoopState state) {
  // Stored before the wake, so a sender that looks again finds the new state.
  loop_state_ = state;
  wake_channel_senders();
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
  // The shared_ptr copy keeps the record usable after the lock is released, even if
  // window_destroyed erases the entry meanwhile.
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
      // Ids start at 1 and are not reused: if window 2 fails to build, the next one gets 3. Its
      // label is free again once the record is erased.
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
    // Set before the build, because page_navigation compares addresses with it and a load may be
    // reported during create_window.
    record->native_url = native.url;
    // windows_mutex_ must be free here: an event raised during the build locks it again in
    // record_of.
    auto created = backend_->create_window(record->id, native);
    if (!created) {
      // A Window for this record may already have been handed out during the build; the flag marks
      // it as gone.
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
    // A record in the map can have alive false for a moment: create_window clears it just before
    // erasing a failed window.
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
  // alive is tested again when the action runs, since the window may be destroyed while it waits
  // in the queue.
  bool queued = post([this, record, action = std::move(action)] {
    if (record->alive && backend_) (void)action(*backend_, record->id);
  });
  if (!queued) return std::unexpected(std::string(kLoopEnded));
  return {};
}

void AppCore::page_load(WindowId id, PageLoadEvent event) {
  auto record = record_of(id);
  if (!record) return;
  // Only Started ends a page: the first one takes the generation from 0 to 1, and the handler
  // below runs after the old page's channels are closed.
  if (event.phase == PageLoadPhase::Started) {
    // The page that created the window's channels is going away.
    ++record->page_generation;
    close_channels(id);
  }
  if (page_load_handler) page_load_handler(window_of(record), event);
}

// Returns true when the load may go on in the window, false when the backend is to stop it. An
// unknown window gets false.
bool AppCore::page_navigation(WindowId id, const std::string& url) {
  auto record = record_of(id);
  if (!record) return false;
  if (navigation_stays(url, record->native_url)) return true;
  // Handed on after the backend has stopped the load, never from inside
  // it: a handler may well navigate the window itself.
  post([this, record, url] {
    // An installed handler gets every such address, whatever opens_outside would say. Without one,
    // an address that opens_outside turns down is dropped.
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
  // Every handler is asked, even after one has set prevented; the flag is read once, after the
  // last.
  for (auto& handler : window_handlers) handler(window, event);
  return !std::get<CloseRequested>(event).prevented;
}

void AppCore::window_destroyed(WindowId id) {
  std::shared_ptr<WindowRecord> record;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(id);
    // A repeated report for the same id ends here, so the handlers hear Destroyed once per window.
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
  // Waits for the backend when called off the main thread, so its error reaches the caller, unlike
  // in window_action. The monostate is just an empty value to carry.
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
    // call_on_main itself checks only for Ended; backend_ is also null before attach_backend.
    if (!backend_) return std::unexpected(std::string(kLoopEnded));
    return backend_->monitors();
  });
}

std::optional<AssetResponse> AppCore::asset(const AssetRequest& request) {
  if (!asset_handler) return std::nullopt;
  return asset_handler(request);
}

}  // namespace quillora::framework::detail
