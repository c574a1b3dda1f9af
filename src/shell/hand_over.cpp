#include "shell/hand_over.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "app/desktop.h"
#include "app/host_events.h"
#include "app/page_hand_over.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "base/runtime.h"
#include "commands_git/window_document_path.h"
#include "framework/core/dialogs.h"
#include "shell/hand_over/keeping.h"
#include "shell/hand_over/runs.h"

namespace quillora::shell::hand_over {
namespace {

using app::page_holds::Held;
using app::page_holds::Outcome;
using diagnostics::record::HandedEdits;
using diagnostics::record::HandOverCutBy;
using RunPtr = std::shared_ptr<Run>;

Runs* runs_of(const framework::AppHandle& app) { return app.valid() ? app.try_state<Runs>() : nullptr; }

// `labels`, or every window's when empty.
std::vector<std::string> named(const framework::AppHandle& app, const std::vector<std::string>& labels) {
  if (!labels.empty()) return labels;
  std::vector<std::string> every;
  for (const auto& window : app.windows()) every.push_back(window.label());
  return every;
}

void step(const framework::AppHandle& app, const RunPtr& run);

// Every hand-over not decided yet takes its next step: something it waits
// for may have come.
void step_all(const framework::AppHandle& app) {
  if (auto* runs = runs_of(app)) {
    for (const auto& run : runs->undecided()) step(app, run);
  }
}

// What the window `label` says while `run` waits for its page.
std::string waiting_notice(const framework::AppHandle& app, const Run& run, const std::string& label) {
  const std::string deck = deck_name(app, label, "this window's page");
  switch (run.ending) {
    case Ending::CloseWindow:
      return fmt::format("Waiting for {} to hand over its edits before the window closes…", deck);
    case Ending::EndApplication:
      return fmt::format("Waiting for {} to hand over its edits before Quillora quits…", deck);
    case Ending::Nothing: break;
  }
  return fmt::format("Waiting for {} to hand over its edits before the update is installed…", deck);
}

// Each window whose page a hand-over waits for says so above its page, and
// only those: natively, since a busy page cannot draw its own line.
void show_waits(const framework::AppHandle& app) {
  auto* runs = runs_of(app);
  auto* desktop = app.try_state<app::Desktop>();
  if (runs == nullptr || desktop == nullptr) return;
  std::map<std::string, std::string, std::less<>> wanted;
  for (const auto& run : runs->undecided()) {
    for (const auto& label : desktop->page_states.now(run->labels()).still_saving) {
      if (!wanted.contains(label)) wanted.emplace(label, waiting_notice(app, *run, label));
    }
  }
  for (const auto& [label, text] : runs->notices) {
    if (wanted.contains(label)) continue;
    if (auto window = app.window(label)) (void)window->set_notice(std::nullopt);
  }
  for (const auto& [label, text] : wanted) {
    auto shown = runs->notices.find(label);
    if (shown != runs->notices.end() && shown->second == text) continue;
    if (auto window = app.window(label)) (void)window->set_notice(text);
  }
  runs->notices = std::move(wanted);
}

// Posts the next step of `run` once `delay` has passed and sets `passed`
// then, unless the run is decided first or the application stops. When no
// thread can wait for it, `passed` is set at once if `without_a_thread`.
void start_timer(const framework::AppHandle& app, const RunPtr& run, std::chrono::milliseconds delay,
                 bool Run::*passed, bool without_a_thread) {
  std::weak_ptr<Run> weak = run;
  app::start_blocking(
      app,
      [app, weak, delay, passed, stop = run->timers.get_token()] {
        if (!base::sleep_for(delay, stop)) return;
        (void)app.post([app, weak, passed] {
          if (auto run = weak.lock()) {
            (*run).*passed = true;
            step(app, run);
          }
        });
      },
      [weak, passed, without_a_thread] {
        if (auto run = weak.lock()) (*run).*passed = without_a_thread;
      });
}

// Decided: the ending goes on (with `act` it goes on by itself: the
// window closes, the application exits), or, when `kept_nowhere` names
// windows whose edits could not be kept, it is called off and those
// windows hold it back until their page lets the edits go.
Decision conclude(const framework::AppHandle& app, const RunPtr& run, std::vector<std::string> kept_nowhere,
                  bool act) {
  if (run->phase == Run::Phase::Decided) return Decision::AlreadyDecided;
  run->phase = Run::Phase::Decided;
  run->timers.request_stop();
  auto* runs = runs_of(app);
  auto* desktop = app.try_state<app::Desktop>();
  const bool called_off = !kept_nowhere.empty();
  if (called_off || run->ending == Ending::Nothing) {
    if (runs != nullptr) runs->remove(*run);
  }
  if (called_off && desktop != nullptr) {
    desktop->page_states.hold(kept_nowhere, run->held);
    if (run->ending == Ending::CloseWindow) {
      desktop->closing.lock()->erase(*run->window);
    } else if (run->ending == Ending::EndApplication) {
      desktop->call_off_quit();
    }
  }
  run->went_on = !called_off;
  show_waits(app);
  if (run->decided) run->decided(run->went_on);
  if (called_off) return Decision::CalledOff;

  auto go_on = [app, ending = run->ending, window = run->window] {
    if (ending == Ending::EndApplication) {
      app.exit(0);
    } else if (ending == Ending::CloseWindow) {
      if (auto closing = app.window(*window)) (void)closing->close();
    }
  };
  // What runs first may take seconds (hosts that stop): not on the main
  // thread, and the ending follows it.
  if (auto before = std::exchange(run->before_going_on, nullptr)) {
    auto first = std::make_shared<std::move_only_function<void()>>(std::move(before));
    app::start_blocking(app, [first, go_on] {
      (*first)();
      go_on();
    });
    return Decision::GoesOnItself;
  }
  if (!act) return Decision::GoesOn;
  go_on();
  return Decision::GoesOnItself;
}

// Cuts what `run` still waits for: the text each saving page handed over
// is kept beside its deck (on the blocking pool), the log says what became
// of every page's edits, and then the run concludes.
Decision decide(const framework::AppHandle& app, const RunPtr& run, HandOverCutBy by, bool act) {
  if (run->phase != Run::Phase::Waiting) return Decision::AlreadyDecided;
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return conclude(app, run, {}, act);
  run->phase = Run::Phase::Keeping;
  run->timers.request_stop();
  const Outcome outcome = desktop->page_states.now(run->labels());
  std::vector<std::string> kept_nowhere = outcome.kept;
  std::vector<Handed> texts;
  for (const auto& label : outcome.still_saving) {
    if (std::ranges::find(outcome.unhanded, label) != outcome.unhanded.end()) {
      log_cut(label, run->waited(), by, run->discard_unhanded ? HandedEdits::Discarded : HandedEdits::NoneHanded);
      continue;
    }
    // Kept already (a wait before this one was cut): it is beside the deck.
    auto text = desktop->page_states.text_to_keep(label);
    if (!text) continue;
    texts.push_back(Handed{label, commands_git::window_document_path(app, label), std::move(*text)});
  }
  if (texts.empty()) return conclude(app, run, std::move(kept_nowhere), act);
  keep_beside_decks(app, std::move(texts), by, run->waited(),
                    [app, run, kept_nowhere = std::move(kept_nowhere)](KeptTexts kept) mutable {
                      for (auto& label : kept.not_kept) {
                        if (std::ranges::find(kept_nowhere, label) == kept_nowhere.end()) {
                          kept_nowhere.push_back(std::move(label));
                        }
                      }
                      (void)conclude(app, run, std::move(kept_nowhere), true);
                    });
  // Kept without a thread, it has concluded already.
  return run->phase == Run::Phase::Decided ? (run->went_on ? Decision::GoesOnItself : Decision::CalledOff)
                                           : Decision::GoesOnItself;
}

// Whether a window `run` asked while its page had never spoken still has
// a page that never spoke: it has the fixed hand-over time. (A page that
// spoke and then ended is no such page: nothing is left to wait for.)
bool waits_for_silent_pages(const framework::AppHandle& app, const Run& run, const app::Desktop& desktop) {
  return std::ranges::any_of(run.silent, [&](const std::string& label) {
    return !desktop.page_states.speaks(label) && app.window(label).has_value();
  });
}

// One step of `run`, on any event: decides once nothing it waits for is
// left, or once what is left may be cut (its text was handed over and the
// bound passed, or the person chose to go on without the rest). Main
// thread.
void step(const framework::AppHandle& app, const RunPtr& run) {
  if (run->phase != Run::Phase::Waiting) return;
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) {
    (void)decide(app, run, HandOverCutBy::Stop, true);
    return;
  }
  // The application ends: what was handed over is kept, and nothing waits.
  if (app::stop_token(app).stop_requested()) {
    (void)decide(app, run, HandOverCutBy::Stop, true);
    return;
  }
  // A page that ended is still having its text kept.
  if (auto* runs = runs_of(app); runs != nullptr && runs->keeping > 0) return;
  if (!run->silent_time_over && waits_for_silent_pages(app, *run, *desktop)) return;
  const Outcome outcome = desktop->page_states.now(run->labels());
  if (outcome.still_saving.empty()) {
    (void)decide(app, run, HandOverCutBy::Bound, true);
    return;
  }
  // Edits that are nowhere but in their page: only the page, its end or
  // the person ends this wait, however long it lasts.
  if (!outcome.unhanded.empty() && !run->discard_unhanded) return;
  if (run->discard_unhanded) {
    (void)decide(app, run, HandOverCutBy::SecondRequest, true);
    return;
  }
  if (run->save_bound_over) {
    (void)decide(app, run, HandOverCutBy::Bound, true);
    return;
  }
  // Every page still saving has handed its text over: its save is bound
  // from now on. Without a thread to time it, only the pages' words end it.
  if (!run->save_bound_started) {
    run->save_bound_started = true;
    start_timer(app, run, app::timings(app).save_wait, &Run::save_bound_over, false);
  }
}

// Starts `run`: its pages are asked (unless the caller asked them), the
// windows say that they wait, and its first step comes after the work
// queued now, where a page's word may already wait.
void start(const framework::AppHandle& app, const RunPtr& run, bool ask) {
  auto* runs = runs_of(app);
  auto* desktop = app.try_state<app::Desktop>();
  if (runs == nullptr || desktop == nullptr) {
    // Before set-up there is nothing to hand over.
    (void)conclude(app, run, {}, true);
    return;
  }
  runs->add(run);
  for (auto& label : named(app, run->labels())) {
    if (!desktop->page_states.speaks(label)) run->silent.push_back(std::move(label));
  }
  if (ask) ask_pages(app, run->labels());
  std::weak_ptr<Run> weak = run;
  run->on_stop = std::make_unique<std::stop_callback<std::function<void()>>>(
      app::stop_token(app), std::function<void()>([app, weak] {
        if (auto stopped = weak.lock()) {
          stopped->timers.request_stop();
          (void)app.post([app, weak] {
            if (auto run = weak.lock()) step(app, run);
          });
        }
      }));
  if (waits_for_silent_pages(app, *run, *desktop)) {
    start_timer(app, run, app::timings(app).page_hand_over, &Run::silent_time_over, true);
  }
  show_waits(app);
  if (!app.post([app, run] { step(app, run); })) step(app, run);
}

// Pages of `run` still saving have handed over nothing to keep: the person
// says whether to go on without those edits or keep waiting. Unanswered,
// the question holds the ending.
void ask_whether_to_go_without(const framework::AppHandle& app, const RunPtr& run,
                               const std::vector<std::string>& unhanded) {
  if (run->asking) return;
  run->asking = true;
  std::string names;
  for (const auto& label : unhanded) {
    if (!names.empty()) names += label == unhanded.back() ? " and " : ", ";
    names += deck_name(app, label, "This window's deck");
  }
  const bool several = unhanded.size() > 1;
  const bool closing = run->ending == Ending::CloseWindow;
  framework::MessageDialog dialog{
      .title = "Quillora",
      .message = fmt::format("{} {} still being saved, and {} edits are not safe yet. {} without them?", names,
                             several ? "are" : "is", several ? "their" : "its", closing ? "Close the window" : "Quit"),
      .kind = framework::MessageKind::Warning,
      .buttons = framework::MessageButtons::OkCancel,
      .ok_label = closing ? "Close Without Them" : "Quit Without Them",
      .cancel_label = "Keep Waiting",
      .parent = unhanded.front(),
      .default_button = framework::MessageDefault::Negative};
  std::weak_ptr<Run> weak = run;
  app.dialogs().show_message(std::move(dialog), [app, weak](bool go_without) {
    // Taken on the main thread after the request that asked.
    (void)app.post([app, weak, go_without] {
      auto run = weak.lock();
      if (!run) return;
      run->asking = false;
      if (!go_without) return;
      run->discard_unhanded = true;
      step(app, run);
    });
  });
}

// A second close or quit while `run` waits: true when it goes through now.
bool again(const framework::AppHandle& app, const RunPtr& run) {
  switch (run->phase) {
    case Run::Phase::Decided: return run->went_on;
    // Its texts are being kept: it goes on by itself right after.
    case Run::Phase::Keeping: return false;
    case Run::Phase::Waiting: break;
  }
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return true;
  const Outcome outcome = desktop->page_states.now(run->labels());
  auto* runs = runs_of(app);
  // Nothing left to wait for: this request is the ending.
  if (outcome.still_saving.empty() && (runs == nullptr || runs->keeping == 0)) {
    return decide(app, run, HandOverCutBy::SecondRequest, false) == Decision::GoesOn;
  }
  if (!outcome.unhanded.empty()) {
    ask_whether_to_go_without(app, run, outcome.unhanded);
    return false;
  }
  // Every page still saving handed its text over: it is kept at once, and
  // the ending goes on by itself.
  (void)decide(app, run, HandOverCutBy::SecondRequest, true);
  return false;
}

// Blocks until the run it is handed to decides, or the application stops.
class Waiter {
 public:
  std::function<void(bool)> decided() {
    return [this](bool went_on) {
      {
        std::lock_guard lock(mutex_);
        went_on_ = went_on;
      }
      changed_.notify_all();
    };
  }
  // Whether the ending went on; true when the application stopped first.
  bool wait(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return went_on_.has_value(); });
    return went_on_.value_or(true);
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<bool> went_on_;
};

}  // namespace

void install(const framework::AppHandle& app) {
  app.emplace<Runs>();
  app.manage(app::PageHandOver{
      [](const framework::AppHandle& handle) { ask_pages(handle, {}); },
      [](const framework::AppHandle& handle, Held held) { return pages_let_go(handle, held); },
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
  if (auto run = runs->closing(label)) return again(app, run);
  if (!app.window(label)) return false;
  desktop->closing.lock()->insert(label);
  start(app, std::make_shared<Run>(Ending::CloseWindow, label, Held::Close), true);
  return false;
}

bool exit_may_go_on(const framework::AppHandle& app) {
  auto* runs = runs_of(app);
  auto* desktop = app.try_state<app::Desktop>();
  if (runs == nullptr || desktop == nullptr) return true;
  if (auto run = runs->application()) return again(app, run);
  // Quitting without a hand-over of the application yet: an update's
  // restart is on its way to its own, which ends the application.
  if (!desktop->begin_quit()) return false;
  start(app, std::make_shared<Run>(Ending::EndApplication, std::nullopt, Held::Quit), true);
  return false;
}

void end_application(const framework::AppHandle& app, std::move_only_function<void()> before_exit) {
  auto run = std::make_shared<Run>(Ending::EndApplication, std::nullopt, Held::Quit);
  run->before_going_on = std::move(before_exit);
  (void)app.run_on_main([app, run] { start(app, run, true); });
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

bool pages_let_go(const framework::AppHandle& app, Held held) {
  auto waiter = std::make_shared<Waiter>();
  auto run = std::make_shared<Run>(Ending::Nothing, std::nullopt, held);
  run->decided = [waiter, decided = waiter->decided()](bool went_on) { decided(went_on); };
  if (!app.run_on_main([app, run] { start(app, run, false); })) return true;
  return waiter->wait(app::stop_token(app));
}

void page_says(const framework::Window& window, app::page_holds::Word word, std::optional<std::string> text) {
  framework::AppHandle app = window.app();
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return;
  const auto heard = desktop->page_states.hear(window.label(), word, std::move(text));
  // Its first word came after "pagehide" was sent: it may not have
  // listened then, and every "pagehide" is answered.
  // It owes that answer from now on.
  if (heard.ask_again) app::host_events::dispatch(app, window.label(), app::host_events::kPageHide);
  switch (heard.resumed) {
    case Held::Close: (void)window.close(); break;
    case Held::Quit: app.exit(0); break;
    case Held::None: break;
  }
  step_all(app);
  show_waits(app);
}

void page_ended(const framework::Window& window) {
  framework::AppHandle app = window.app();
  auto* desktop = app.try_state<app::Desktop>();
  auto* runs = runs_of(app);
  if (desktop == nullptr || runs == nullptr) return;
  const std::string label = window.label();
  auto left = desktop->page_states.end_page(label);
  // How long a hand-over of this window had waited for it.
  std::chrono::milliseconds waited{0};
  for (const auto& run : runs->undecided()) {
    if (run->covers(label)) waited = std::max(waited, run->waited());
  }
  if (runs->notices.erase(label) > 0) (void)window.set_notice(std::nullopt);
  if (left.text) {
    ++runs->keeping;
    std::vector<Handed> texts;
    texts.push_back(Handed{label, commands_git::window_document_path(app, label), std::move(*left.text)});
    keep_beside_decks(app, std::move(texts), HandOverCutBy::PageEnded, waited, [app, label](KeptTexts kept) {
      if (auto* runs = runs_of(app)) --runs->keeping;
      const std::string deck = deck_name(app, label, "this window's deck");
      auto copy = kept.copies.find(label);
      std::optional<std::string> said;
      if (copy == kept.copies.end()) {
        said = fmt::format("This window's page ended before its edits were saved, and they could not be kept beside {}.",
                           deck);
      } else if (copy->second) {
        said = fmt::format("This window's page ended before its edits were saved; they are kept beside {} as \"{}\".",
                           deck, copy->second->filename().string());
      }
      if (auto still = app.window(label); still && said) (void)still->set_notice(*said);
      step_all(app);
    });
  } else if (left.unhanded) {
    log_cut(label, waited, HandOverCutBy::PageEnded, HandedEdits::NoneHanded);
    (void)window.set_notice(fmt::format(
        "This window's page ended before it handed over its edits to {}: what it had not saved is lost.",
        deck_name(app, label, "its deck")));
  }
  step_all(app);
}

void forget(const framework::AppHandle& app, const std::string& label) {
  if (auto* runs = runs_of(app)) runs->forget(label);
  if (auto* desktop = app.try_state<app::Desktop>()) desktop->page_states.forget(label);
  step_all(app);
}

}  // namespace quillora::shell::hand_over
