/*
 * Plays the page, the user and the main loop for an application built over a HeadlessBackend. The
 * fire_* methods and invoke pass events straight to backend_->host(), and work that they queue
 * runs when pump drains it. A call's reply writes into a state shared with the PendingCall, which
 * the test can read at any time. start has to come before pump can finish the application, and
 * once ended_ is set pump does nothing more.
 */
#include "framework/headless/harness.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "framework/core/embedded.h"

namespace quillora::framework::headless {

// ---- PendingCall -------------------------------------------------------

struct PendingCall::State {
  // Guards the fields below, which the reply writes together under one lock, so a reader never
  // sees half an answer.
  mutable std::mutex mutex;
  // A count and not a flag, so a test can notice a call answered twice; the later answer replaces
  // the earlier one.
  int times = 0;
  IpcAnswer answer;
  std::string page_form;
  std::size_t messages_before_answer = 0;
};

bool PendingCall::settled() const { return times_settled() > 0; }

int PendingCall::times_settled() const {
  std::lock_guard lock(state_->mutex);
  return state_->times;
}

IpcAnswer PendingCall::answer() const {
  std::lock_guard lock(state_->mutex);
  return state_->answer;
}

std::string PendingCall::page_form() const {
  std::lock_guard lock(state_->mutex);
  return state_->page_form;
}

std::size_t PendingCall::messages_before_answer() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages_before_answer;
}

// ---- Harness -----------------------------------------------------------

Harness::Harness(AppBuilder builder) {
  auto backend = std::make_unique<HeadlessBackend>();
  // Taken before ownership moves into build, since the harness goes on using the backend through
  // this pointer.
  backend_ = backend.get();
  auto app = std::move(builder).build(std::move(backend));
  if (!app) {
    std::fprintf(stderr, "headless application not built: %s\n", app.error().c_str());
    std::abort();
  }
  app_.emplace(std::move(*app));
}

Harness::~Harness() = default;

AppHandle Harness::app() const { return app_->handle(); }

void Harness::start(RunEventHandler on_run_event) {
  app_->start(std::move(on_run_event));
  // Set before pump, so a quit requested during set-up is already finished by the pump below.
  started_ = true;
  backend_->host().loop_started();
  pump();
}

void Harness::pump() {
  if (ended_) return;
  do {
    backend_->host().drain_main_queue();
    if (started_ && app_->quit_requested()) {
      exit_code_ = app_->finish();
      ended_ = true;
      return;
    }
  } while (backend_->wait_for_wake(std::chrono::milliseconds(0)));
}

// Pumps and asks done at least once, even with a zero timeout. done is asked before ended_, so a
// condition met by the application's end still returns true.
bool Harness::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pump();
    if (done()) return true;
    if (ended_) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The wait is capped at 20 ms so that done is asked again even when its condition changes
    // without a wake-up. With 50 ms left it waits 20 ms at most, not 50.
    backend_->wait_for_wake(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                                     std::chrono::milliseconds(20)));
    // wait_for_wake consumed the wake-up: drain what it announced.
    backend_->host().drain_main_queue();
  }
}

WindowId Harness::id_of(std::string_view label) const {
  auto window = backend_->live_window(label);
  // 0 stands for a label without a live window, and callers pass it on to the host as it is.
  return window ? window->first : 0;
}

PendingCall Harness::invoke(std::string_view label, std::string command, Payload payload, Headers headers,
                            std::optional<Origin> origin) {
  PendingCall call;
  // Created before the call goes out, because the reply may run inside ipc_call, before invoke
  // returns.
  call.state_ = std::make_shared<PendingCall::State>();
  auto window = backend_->live_window(label);
  WindowId id = window ? window->first : 0;
  if (!origin) {
    std::string url = window ? window->second : std::string();
    origin = is_embedded_url(url) ? Origin::local() : Origin::remote(std::move(url));
  }
  IpcCall ipc{
      .command = std::move(command),
      .window = id,
      .origin = std::move(*origin),
      .payload = std::move(payload),
      .headers = std::move(headers),
      .reply =
          [state = call.state_, form = backend_->main_thread_answer_form(), backend = backend_,
           id](PreparedAnswer prepared) {
            // The form was fetched when the call was made, so changing it later does not affect a
            // call under way. An answer that already has a page form keeps it.
            if (form && prepared.page_form.empty()) prepared = form(std::move(prepared.answer));
            const std::size_t seen = backend->channel_messages_taken(id);
            std::lock_guard lock(state->mutex);
            state->messages_before_answer = seen;
            ++state->times;
            state->answer = std::move(prepared.answer);
            state->page_form = std::move(prepared.page_form);
          },
  };
  backend_->host().ipc_call(std::move(ipc));
  return call;
}

void Harness::fire_page_load(std::string_view label, PageLoadPhase phase, std::string url) {
  WindowId id = id_of(label);
  if (phase == PageLoadPhase::Started) {
    // Must come before the move below, which empties url. Calls made from now on get their origin
    // from the new address.
    backend_->edit_window(label, [&url](WindowState& state) { state.url = url; });
  }
  backend_->host().page_load(id, PageLoadEvent{phase, std::move(url)});
}

bool Harness::fire_page_navigation(std::string_view label, const std::string& url) {
  return backend_->host().page_navigation(id_of(label), url);
}

void Harness::fire_window_event(std::string_view label, WindowEvent event) {
  backend_->host().window_event(id_of(label), std::move(event));
}

bool Harness::fire_close(std::string_view label) {
  // The id is resolved first because the label finds live windows only; after the close the state
  // is looked up by id.
  WindowId id = id_of(label);
  (void)backend_->close_window(id);
  auto state = backend_->window_state(id);
  return state && !state->alive;
}

void Harness::fire_menu(std::string id) { backend_->host().menu_selected(std::move(id)); }

void Harness::fire_exit_request() {
  backend_->host().exit_requested();
  // Pumped here so that an exit that goes through has already ended the harness on return.
  pump();
}

void Harness::fire_quit_chosen() {
  backend_->host().quit_chosen();
  pump();
}

void Harness::fire_opened(std::vector<std::string> urls) { backend_->host().opened(std::move(urls)); }

void Harness::fire_reopen(bool has_visible_windows) { backend_->host().reopen(has_visible_windows); }

std::string Harness::create_channel(std::string_view) {
  // One counter serves all windows, so ids do not repeat within a harness: the prefix with 1, then
  // with 2.
  return std::string(kChannelIdPrefix) + std::to_string(next_channel_++);
}

void Harness::drop_channel(std::string_view label, const std::string& id) {
  backend_->host().channel_dropped(id_of(label), id);
}

std::vector<nlohmann::ordered_json> Harness::channel_messages(std::string_view label, const std::string& id) const {
  auto state = backend_->window_state(label);
  if (!state) return {};
  auto it = state->channel_messages.find(id);
  // An unknown window and a channel without messages both give an empty list.
  return it == state->channel_messages.end() ? std::vector<nlohmann::ordered_json>{} : it->second;
}

}  // namespace quillora::framework::headless
