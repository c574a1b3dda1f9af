#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_holds.h"

// The hand-overs under way, as the main thread keeps them. Every member is
// the main thread's: timers and the keeping of texts only post back to it.
namespace quillora::shell::hand_over {

// What a hand-over goes on to once its pages let go.
enum class Ending {
  CloseWindow,     // the window closes
  EndApplication,  // the application exits (a quit, an update's restart)
  Nothing,         // the caller only waits for the pages (the update's install)
};

// How a decision came out.
enum class Decision {
  GoesOn,          // the ending goes on, through the request being handled
  GoesOnItself,    // the ending goes on by itself, once what it runs first is done
  CalledOff,       // edits kept nowhere keep their window: nothing ends
  AlreadyDecided,  // an earlier decision stands; this one changed nothing
};

struct Run {
  Run(Ending what, std::optional<std::string> closing, app::page_holds::Held holds)
      : ending(what), window(std::move(closing)), held(holds) {}

  const Ending ending;
  // The closing window; none when the application ends or the install waits.
  const std::optional<std::string> window;
  // What edits kept nowhere hold back until their page lets them go.
  const app::page_holds::Held held;
  // Runs on the blocking pool once the pages let go, before the
  // application exits (an update's restart stops the hosts there).
  std::move_only_function<void()> before_going_on;
  // Hears the decision: whether the ending went on.
  std::function<void(bool went_on)> decided;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // The windows asked when it started whose page had never spoken: they
  // have the fixed hand-over time to speak.
  std::vector<std::string> silent;

  enum class Phase { Waiting, Keeping, Decided };
  Phase phase = Phase::Waiting;
  bool went_on = false;
  // The fixed time of pages that never spoke has passed.
  bool silent_time_over = false;
  // The bound on saves whose text was handed over: started, passed.
  bool save_bound_started = false;
  bool save_bound_over = false;
  // The person chose to go on without the edits no page handed over.
  bool discard_unhanded = false;
  // That question is open.
  bool asking = false;
  // Ends its timers once it is decided.
  std::stop_source timers;
  // Posts its next step when the application stops.
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop;

  // The windows whose pages it waits for; empty: every window.
  [[nodiscard]] std::vector<std::string> labels() const {
    return window ? std::vector<std::string>{*window} : std::vector<std::string>{};
  }
  [[nodiscard]] bool covers(std::string_view label) const { return !window || *window == label; }
  [[nodiscard]] std::chrono::milliseconds waited() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }
};

// One run per closing window, one for the application's end, any number of
// plain waits; and what the windows show of them.
class Runs {
 public:
  [[nodiscard]] std::shared_ptr<Run> closing(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  [[nodiscard]] std::shared_ptr<Run> application() const { return application_; }

  void add(const std::shared_ptr<Run>& run) {
    switch (run->ending) {
      case Ending::CloseWindow: windows_[*run->window] = run; break;
      case Ending::EndApplication: application_ = run; break;
      case Ending::Nothing: waits_.push_back(run); break;
    }
  }
  // `run` is over: the next request starts anew.
  void remove(const Run& run) {
    if (application_.get() == &run) application_.reset();
    if (run.window) {
      if (auto it = windows_.find(*run.window); it != windows_.end() && it->second.get() == &run) windows_.erase(it);
    }
    std::erase_if(waits_, [&](const auto& wait) { return wait.get() == &run; });
  }
  void forget(std::string_view label) {
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
    if (auto it = notices.find(label); it != notices.end()) notices.erase(it);
  }
  // Every run not decided yet.
  [[nodiscard]] std::vector<std::shared_ptr<Run>> undecided() const {
    std::vector<std::shared_ptr<Run>> all;
    auto add = [&](const std::shared_ptr<Run>& run) {
      if (run && run->phase != Run::Phase::Decided) all.push_back(run);
    };
    add(application_);
    for (const auto& [label, run] : windows_) add(run);
    for (const auto& run : waits_) add(run);
    return all;
  }

  // Texts of ended pages being kept beside their decks: no hand-over goes
  // on before they are.
  int keeping = 0;
  // The notice each window shows that it waits for its page, by label.
  std::map<std::string, std::string, std::less<>> notices;

 private:
  std::map<std::string, std::shared_ptr<Run>, std::less<>> windows_;
  std::shared_ptr<Run> application_;
  std::vector<std::shared_ptr<Run>> waits_;
};

}  // namespace quillora::shell::hand_over
