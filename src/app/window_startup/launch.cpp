/*
 * Moves each window through its start-up phases and decides when it is first shown. Each
 * transition checks and changes the phase under one lock, and its result tells the caller what to
 * do next. Claims are counted, and the last one to finish moves the window to Home unless a
 * document navigation has replaced the phase meanwhile.
 */
#include "app/window_startup/launch.h"

namespace quillora::app::window_startup {

std::optional<FirstView> first_view_named(std::string_view name) {
  if (name == kFirstViewNames[0]) return FirstView::Home;
  if (name == kFirstViewNames[1]) return FirstView::Document;
  return std::nullopt;
}

ClaimOutcome Launch::claim() {
  std::lock_guard lock(mutex_);
  if (auto* claimed = std::get_if<Claimed>(&phase_)) {
    ++claimed->count;
    return {.holds_main = true};
  }
  bool home = std::holds_alternative<Home>(phase_);
  // A new claim needs an unrevealed window, while one already claimed is joined above even after a
  // forced reveal.
  if ((home || std::holds_alternative<Fresh>(phase_)) && !revealed_) {
    phase_ = Claimed{1};
    return {.holds_main = true, .was_home = home};
  }
  return {};
}

bool Launch::finish_claim() {
  std::lock_guard lock(mutex_);
  auto* claimed = std::get_if<Claimed>(&phase_);
  if (claimed == nullptr) return false;
  // Two claims give count 2: the first finish leaves 1 and answers false, the second moves to Home
  // and answers true.
  if (claimed->count >= 2) {
    --claimed->count;
    return false;
  }
  phase_ = Home{};
  return true;
}

bool Launch::start_screen_elapsed() {
  std::lock_guard lock(mutex_);
  // A claim or a document navigation that came first wins, and this late call changes nothing.
  if (!std::holds_alternative<Fresh>(phase_)) return false;
  phase_ = Home{};
  return true;
}

void Launch::document_navigation() {
  std::lock_guard lock(mutex_);
  phase_ = Document{};
}

bool Launch::reveal(std::optional<FirstView> view) {
  std::lock_guard lock(mutex_);
  if (revealed_) return false;
  // Fresh and Claimed match no named view, so only a forced reveal succeeds in those phases.
  bool matches = !view.has_value() ||
                 (*view == FirstView::Home && std::holds_alternative<Home>(phase_)) ||
                 (*view == FirstView::Document && std::holds_alternative<Document>(phase_));
  if (matches) revealed_ = true;
  return matches;
}

bool Launch::claimed() const {
  std::lock_guard lock(mutex_);
  return std::holds_alternative<Claimed>(phase_);
}

bool Launch::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

LaunchPhase Launch::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

std::shared_ptr<Launch> Launches::insert(const std::string& label, LaunchPhase phase) {
  auto state = std::make_shared<Launch>(phase);
  std::lock_guard lock(mutex_);
  states_.insert_or_assign(label, state);
  return state;
}

std::shared_ptr<Launch> Launches::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  return it == states_.end() ? nullptr : it->second;
}

void Launches::forget(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Only the table's entry goes; a caller still holding the shared pointer keeps a usable state.
  if (auto it = states_.find(label); it != states_.end()) states_.erase(it);
}

bool Launches::pending(std::string_view label) const {
  auto state = find(label);
  return state != nullptr && !state->revealed();
}

}  // namespace quillora::app::window_startup
