#include "app/page_holds.h"

namespace quillora::app::page_holds {

void PageStates::set(const std::string& label, PageState state) {
  {
    std::lock_guard lock(mutex_);
    if (state == PageState::Settled) {
      states_.erase(label);
    } else {
      states_[label] = state;
    }
  }
  changed_.notify_all();
}

void PageStates::forget(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = states_.find(label); it != states_.end()) states_.erase(it);
  }
  changed_.notify_all();
}

PageState PageStates::state_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  return it == states_.end() ? PageState::Settled : it->second;
}

Outcome PageStates::outcome(const std::vector<std::string>& labels) const {
  Outcome result;
  auto note = [&](const std::string& label, PageState state) {
    if (state == PageState::Saving) result.still_saving.push_back(label);
    if (state == PageState::Keep) result.kept.push_back(label);
  };
  if (labels.empty()) {
    for (const auto& [label, state] : states_) note(label, state);
  } else {
    for (const auto& label : labels) {
      if (auto it = states_.find(label); it != states_.end()) note(label, it->second);
    }
  }
  return result;
}

Outcome PageStates::settle(const std::vector<std::string>& labels, std::chrono::milliseconds limit,
                           std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  (void)changed_.wait_until(lock, stop, started + limit, [&] { return outcome(labels).still_saving.empty(); });
  Outcome result = outcome(labels);
  result.waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return result;
}

}  // namespace quillora::app::page_holds
