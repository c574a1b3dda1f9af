#include "shell/hand_over.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include <fmt/format.h>

#include "app/desktop.h"
#include "app/host_events.h"
#include "app/main_thread_caught_up.h"
#include "app/page_hand_over.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "commands_git/window_document_path.h"
#include "diagnostics/diagnostics.h"
#include "framework/core/dialogs.h"
#include "kept_copies/kept_copies.h"

namespace quillora::shell::hand_over {
namespace {

using app::page_holds::Held;
using app::page_holds::Outcome;
using diagnostics::record::HandedEdits;
using diagnostics::record::HandOverCutBy;

// The edits of a page whose save the bound cut short, beside its deck
// unless the deck holds them already; the next start names the copy.
// False when they could not be kept there.
bool keep_handed_text(const framework::AppHandle& app, app::Desktop& desktop, const std::string& label) {
  auto text = desktop.page_states.handed_text(label);
  if (!text) return true;
  auto document = commands_git::window_document_path(app, label);
  if (!document) return false;
  return kept_copies::keep_handed_over(app, *document, *text).has_value();
}

// `labels`, or every window's when empty.
std::vector<std::string> named(const framework::AppHandle& app, const std::vector<std::string>& labels) {
  if (!labels.empty()) return labels;
  std::vector<std::string> every;
  for (const auto& window : app.windows()) every.push_back(window.label());
  return every;
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

// One hand-over under way: a window's close, or the application's end.
struct Run {
  Run(std::optional<std::string> closing, std::move_only_function<void()> before)
      : window(std::move(closing)), before_going_on(std::move(before)) {}

  // The closing window; none when the application ends.
  const std::optional<std::string> window;
  // Runs once the pages let go, before the ending itself (an update's
  // restart stops the hosts there).
  std::move_only_function<void()> before_going_on;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // A second close or quit that needs no more waiting ends the wait.
  std::stop_source cut;
  // The person chose to go on without the edits no page handed over yet.
  std::atomic<bool> discard_unhanded{false};
  // That question is open.
  std::atomic<bool> asking{false};
  // No thread could wait: the pages' answers drive the hand-over.
  std::atomic<bool> driven_by_answers{false};
  // Decided (exactly once), and whether the ending may go through now.
  std::atomic<bool> finished{false};
  std::atomic<bool> let_through{false};

  [[nodiscard]] std::vector<std::string> labels() const {
    return window ? std::vector<std::string>{*window} : std::vector<std::string>{};
  }
  [[nodiscard]] Held held() const { return window ? Held::Close : Held::Quit; }
  [[nodiscard]] bool covers(std::string_view label) const { return !window || *window == label; }
};

// Every hand-over under way: one per closing window, one for the
// application. Thread-safe.
class Runs {
 public:
  std::shared_ptr<Run> of(const std::optional<std::string>& window) const {
    std::lock_guard lock(mutex_);
    if (!window) return application_;
    auto it = windows_.find(*window);
    return it == windows_.end() ? nullptr : it->second;
  }
  void start(const std::shared_ptr<Run>& run) {
    std::lock_guard lock(mutex_);
    (run->window ? windows_[*run->window] : application_) = run;
  }
  // `run` is over without its ending: the next request starts anew.
  void end(const Run& run) {
    std::lock_guard lock(mutex_);
    if (!run.window) {
      if (application_.get() == &run) application_.reset();
      return;
    }
    if (auto it = windows_.find(*run.window); it != windows_.end() && it->second.get() == &run) windows_.erase(it);
  }
  void forget(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
  }
  // The hand-overs the word of `label`'s page may drive on.
  std::vector<std::shared_ptr<Run>> driven_by(std::string_view label) const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Run>> driven;
    auto add = [&](const std::shared_ptr<Run>& run) {
      if (run && run->driven_by_answers.load() && !run->finished.load() && run->covers(label)) driven.push_back(run);
    };
    add(application_);
    if (auto it = windows_.find(label); it != windows_.end()) add(it->second);
    return driven;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Run>, std::less<>> windows_;
  std::shared_ptr<Run> application_;
};

Runs* runs_of(const framework::AppHandle& app) { return app.valid() ? app.try_state<Runs>() : nullptr; }

// Waits (bounded) for the pages of `labels` to answer and end their saves;
// `stop` cuts the wait short. Blocks.
Outcome wait_for_pages(const framework::AppHandle& app, app::Desktop& desktop, const std::vector<std::string>& labels,
                       const std::stop_token& stop, std::chrono::steady_clock::time_point started) {
  const auto timings = app::timings(app);
  const std::vector<std::string> asked = named(app, labels);
  const auto silent = [&] {
    std::vector<std::string> unheard;
    for (const auto& label : asked) {
      if (!desktop.page_states.speaks(label)) unheard.push_back(label);
    }
    return unheard;
  };
  const auto rest_of = [&](std::chrono::milliseconds bound) {
    return std::max(bound - since(started), std::chrono::milliseconds(0));
  };
  // A page's first word may still wait behind the main thread's work (on a
  // busy machine, seconds): heard, it makes the page one that answers.
  if (!silent().empty()) (void)app::main_thread_caught_up(app, stop);
  auto outcome = desktop.page_states.settle(labels, timings.save_wait, stop);
  // The bound is for the page, not for this process: an answer the main
  // thread was still taking in when it passed (the whole text of a 20 MB
  // deck takes seconds on a busy machine) counts, and what it says decides.
  if (!outcome.still_saving.empty() && app::main_thread_caught_up(app, stop)) {
    outcome = desktop.page_states.now(labels);
  }
  // A page that never speaks of edits (the home page, another site's page)
  // cannot say when its own "pagehide" work is done: it has the fixed
  // hand-over time, as every page had before pages answered. One that
  // speaks meanwhile (it was still loading) answers as the others do.
  for (auto unheard = silent(); !unheard.empty() && !stop.stop_requested(); unheard = silent()) {
    const auto rest = rest_of(timings.page_hand_over);
    if (rest.count() == 0 || !desktop.page_states.wait_any_speaks(unheard, rest, stop)) break;
    outcome = desktop.page_states.settle(labels, rest_of(timings.save_wait), stop);
  }
  outcome.waited = since(started);
  return outcome;
}

enum class Went { On, CalledOff };

// The pages of `outcome` still saving are cut: the text each handed over
// is kept beside its deck, and the log says what became of their edits.
// Windows whose edits are kept nowhere hold `held` back.
Went cut_and_keep(const framework::AppHandle& app, app::Desktop& desktop, const Outcome& outcome, Held held,
                  HandOverCutBy by, bool discard_unhanded) {
  std::vector<std::string> kept = outcome.kept;
  for (const auto& label : outcome.still_saving) {
    HandedEdits edits = HandedEdits::Kept;
    if (!desktop.page_states.handed_text(label)) {
      edits = discard_unhanded ? HandedEdits::Discarded : HandedEdits::NoneHanded;
    } else if (!keep_handed_text(app, desktop, label)) {
      edits = HandedEdits::NotKept;
      if (std::ranges::find(kept, label) == kept.end()) kept.push_back(label);
    }
    diagnostics::write(diagnostics::record::HandOverCut{diagnostics::record::window_kind(label),
                                                        static_cast<std::uint64_t>(outcome.waited.count()), by,
                                                        edits});
  }
  desktop.page_states.hold(kept, held);
  return kept.empty() ? Went::On : Went::CalledOff;
}

// Decides `run` once. Going on with `act`, the window is closed or the
// application exits; without, the request being handled goes through.
Went finish(const framework::AppHandle& app, Run& run, const Outcome& outcome, HandOverCutBy by, bool act) {
  if (run.finished.exchange(true)) return Went::CalledOff;
  // Decided: a wait still under way for it ends.
  run.cut.request_stop();
  auto* desktop = app.try_state<app::Desktop>();
  const Went went = desktop == nullptr ? Went::On
                                       : cut_and_keep(app, *desktop, outcome, run.held(), by, run.discard_unhanded.load());
  if (went == Went::CalledOff) {
    if (auto* runs = runs_of(app)) runs->end(run);
    if (desktop != nullptr) {
      if (run.window) {
        desktop->closing.lock()->erase(*run.window);
      } else {
        desktop->call_off_quit();
      }
    }
    return went;
  }
  // Run once and let go of what it holds (the application's handle).
  if (auto before = std::exchange(run.before_going_on, nullptr)) before();
  run.let_through.store(true);
  if (!act) return went;
  if (!run.window) {
    app.exit(0);
  } else if (auto window = app.window(*run.window)) {
    (void)window->close();
  }
  return went;
}

// How the pages of `run` stand now, as the wait would tell it.
Outcome now(const framework::AppHandle& app, const Run& run) {
  auto* desktop = app.try_state<app::Desktop>();
  Outcome outcome = desktop != nullptr ? desktop->page_states.now(run.labels()) : Outcome{};
  outcome.waited = since(run.started);
  return outcome;
}

// Without a thread: goes on once no page of `run` owes its word or saves.
// Main thread.
void drive(const framework::AppHandle& app, Run& run) {
  if (run.finished.load()) return;
  Outcome outcome = now(app, run);
  if (!outcome.still_saving.empty()) return;
  (void)finish(app, run, outcome, HandOverCutBy::Bound, true);
}

// Waits on a thread of its own; without one, the pages' answers drive it.
void start(const framework::AppHandle& app, const std::shared_ptr<Run>& run) {
  if (auto* runs = runs_of(app)) runs->start(run);
  ask_pages(app, run->labels());
  app::start_blocking(
      app,
      [app, run] {
        auto* desktop = app.try_state<app::Desktop>();
        Outcome outcome;
        if (desktop != nullptr) {
          std::stop_source either;
          std::stop_callback application(app::stop_token(app), [&either] { either.request_stop(); });
          std::stop_callback second(run->cut.get_token(), [&either] { either.request_stop(); });
          outcome = wait_for_pages(app, *desktop, run->labels(), either.get_token(), run->started);
        }
        const auto by = run->cut.stop_requested() ? HandOverCutBy::SecondRequest : HandOverCutBy::Bound;
        (void)finish(app, *run, outcome, by, true);
      },
      [app, run] {
        run->driven_by_answers.store(true);
        drive(app, *run);
      });
}

// Ends the wait of `run` now: the text its pages handed over is kept.
// Without a thread it is decided here: with `act` it goes on itself, else
// the request being handled is the ending (true when it goes on).
bool cut(const framework::AppHandle& app, Run& run, bool act) {
  run.cut.request_stop();
  if (!run.driven_by_answers.load()) return false;
  return finish(app, run, now(app, run), HandOverCutBy::SecondRequest, act) == Went::On && !act;
}

std::string deck_name(const framework::AppHandle& app, const std::string& label) {
  auto document = commands_git::window_document_path(app, label);
  return document ? fmt::format("\"{}\"", document->filename().string()) : std::string("This window's deck");
}

// Pages of `run` still saving have handed over nothing to keep: the person
// says whether to go on without those edits or keep waiting.
void ask_whether_to_go_without(const framework::AppHandle& app, const std::shared_ptr<Run>& run,
                               const std::vector<std::string>& unhanded) {
  if (run->asking.exchange(true)) return;
  std::string names;
  for (const auto& label : unhanded) {
    if (!names.empty()) names += label == unhanded.back() ? " and " : ", ";
    names += deck_name(app, label);
  }
  const bool several = unhanded.size() > 1;
  framework::MessageDialog dialog{
      .title = "Quillora",
      .message = fmt::format("{} {} still being saved, and {} edits are not safe yet. {} without them?", names,
                             several ? "are" : "is", several ? "their" : "its",
                             run->window ? "Close the window" : "Quit"),
      .kind = framework::MessageKind::Warning,
      .buttons = framework::MessageButtons::OkCancel,
      .ok_label = run->window ? "Close Without Them" : "Quit Without Them",
      .cancel_label = "Keep Waiting",
      .parent = unhanded.front(),
      .default_button = framework::MessageDefault::Negative};
  app.dialogs().show_message(std::move(dialog), [app, run](bool go_without) {
    run->asking.store(false);
    if (!go_without || run->finished.load()) return;
    run->discard_unhanded.store(true);
    (void)cut(app, *run, true);
  });
}

// A second close or quit while `run` waits: true when it goes through now.
bool again(const framework::AppHandle& app, const std::shared_ptr<Run>& run) {
  if (run->finished.load()) return false;
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return true;
  Outcome outcome = now(app, *run);
  // Nothing left to wait for: decided here, and this request is the ending.
  if (outcome.still_saving.empty()) {
    return finish(app, *run, outcome, HandOverCutBy::SecondRequest, false) == Went::On;
  }
  std::vector<std::string> unhanded;
  for (const auto& label : outcome.still_saving) {
    if (!desktop->page_states.handed_text(label)) unhanded.push_back(label);
  }
  if (unhanded.empty()) return cut(app, *run, false);
  ask_whether_to_go_without(app, run, unhanded);
  return false;
}

}  // namespace

void install(const framework::AppHandle& app) {
  app.emplace<Runs>();
  app.manage(app::PageHandOver{
      [](const framework::AppHandle& handle) { ask_pages(handle, {}); },
      [](const framework::AppHandle& handle, Held held) { return pages_let_go(handle, {}, held); },
      [](const framework::AppHandle& handle, std::move_only_function<void()> before_exit) {
        end_application(handle, std::move(before_exit));
      }});
}

bool close_may_go_on(const framework::Window& window) {
  framework::AppHandle app = window.app();
  auto* runs = runs_of(app);
  auto* desktop = app.try_state<app::Desktop>();
  if (runs == nullptr || desktop == nullptr) return true;
  const std::string& label = window.label();
  if (auto run = runs->of(label)) return run->let_through.load() || again(app, run);
  if (!app.window(label)) return false;
  desktop->closing.lock()->insert(label);
  start(app, std::make_shared<Run>(label, nullptr));
  return false;
}

bool exit_may_go_on(const framework::AppHandle& app) {
  auto* runs = runs_of(app);
  auto* desktop = app.try_state<app::Desktop>();
  if (runs == nullptr || desktop == nullptr) return true;
  if (auto run = runs->of(std::nullopt)) return run->let_through.load() || again(app, run);
  // Quitting without a hand-over of the application yet: an update's
  // restart is on its way to its own, which ends the application.
  if (!desktop->begin_quit()) return false;
  start(app, std::make_shared<Run>(std::nullopt, nullptr));
  return false;
}

void end_application(const framework::AppHandle& app, std::move_only_function<void()> before_exit) {
  start(app, std::make_shared<Run>(std::nullopt, std::move(before_exit)));
}

void ask_pages(const framework::AppHandle& app, const std::vector<std::string>& labels) {
  if (auto* desktop = app.try_state<app::Desktop>()) {
    // By name, every window at a quit: a page whose first word is still on
    // its way is asked too.
    desktop->page_states.ask(named(app, labels));
  }
  if (labels.empty()) {
    app::host_events::dispatch_all(app, app::host_events::kPageHide);
    return;
  }
  for (const auto& label : labels) app::host_events::dispatch(app, label, app::host_events::kPageHide);
}

bool pages_let_go(const framework::AppHandle& app, const std::vector<std::string>& labels, Held held) {
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return true;
  const Outcome outcome =
      wait_for_pages(app, *desktop, labels, app::stop_token(app), std::chrono::steady_clock::now());
  return cut_and_keep(app, *desktop, outcome, held, HandOverCutBy::Bound, false) == Went::On;
}

void page_says(const framework::Window& window, app::page_holds::Word word, std::optional<std::string> text) {
  framework::AppHandle app = window.app();
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return;
  const auto heard = desktop->page_states.hear(window.label(), word, std::move(text));
  auto* runs = runs_of(app);
  // Its first word came after "pagehide" was sent: it may not have
  // listened then, and every "pagehide" is answered.
  // It owes that answer from now on.
  if (heard.ask_again) app::host_events::dispatch(app, window.label(), app::host_events::kPageHide);
  switch (heard.resumed) {
    case Held::Close: (void)window.close(); break;
    case Held::Quit: app.exit(0); break;
    case Held::None: break;
  }
  if (runs != nullptr) {
    for (const auto& run : runs->driven_by(window.label())) drive(app, *run);
  }
}

void forget(const framework::AppHandle& app, const std::string& label) {
  if (auto* runs = runs_of(app)) runs->forget(label);
}

}  // namespace quillora::shell::hand_over
