/*
 * Tracks heartbeats, activity and focus per window, and works out when a stall becomes a freeze
 * and when it is over. `beat` stores the latest sign of life and closes a declared freeze; `tick`
 * compares those times with now and returns new freezes. Both work on the same map without
 * locking, so calls from different threads must be serialised by the caller.
 */
#include "diagnostics/watchdog.h"

#include <algorithm>
#include <utility>

namespace quillora::diagnostics::watchdog {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Clamps at 0, since a negative count would become huge when made unsigned.
template <class Duration>
std::uint64_t whole_ms(Duration elapsed) {
  const auto ms = duration_cast<milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

bool is_watched(std::string_view label) noexcept { return label == "main" || label.starts_with("document-"); }

// Map entries do not move when others are added, so the pointer stays valid until the label is
// forgotten.
Watch* Watchdog::watch(std::string_view label) {
  if (!is_watched(label)) return nullptr;
  auto found = watches_.find(label);
  if (found == watches_.end()) {
    Watch fresh;
    fresh.kind = record::window_kind(label);
    found = watches_.emplace(std::string(label), std::move(fresh)).first;
  }
  return &found->second;
}

const Watch* Watchdog::find(std::string_view label) const {
  const auto found = watches_.find(label);
  return found == watches_.end() ? nullptr : &found->second;
}

std::optional<Recovered> Watchdog::beat(std::string_view label, Instant now, bool active,
                                        std::span<const record::PageCrumb> crumbs) {
  Watch* w = watch(label);
  if (w == nullptr) return std::nullopt;
  for (const record::PageCrumb& crumb : crumbs) {
    if (w->crumbs.size() >= kMaxCrumbs) w->crumbs.pop_front();
    // The age becomes a fixed instant so that a later tick can measure from it: a crumb 200 ms old
    // in a beat at 10.0 s is stored as 9.8 s, and a freeze declared at 13.5 s logs it as 3700 ms
    // ago.
    w->crumbs.push_back(Crumb{now - milliseconds(crumb.age_ms), crumb.ms, crumb.count, crumb.event});
  }
  w->last_beat = now;
  if (!active) w->watching_since.reset();
  w->active = active;
  if (!w->frozen_since) return std::nullopt;
  // Clearing the mark makes a freeze recover only once. The time counts from the start of the
  // stall, not from the alarm: stalled at 10 s and answered at 17.5 s gives 7500 ms.
  const Instant since = *std::exchange(w->frozen_since, std::nullopt);
  return Recovered{w->kind, whole_ms(now - since)};
}

std::vector<Freeze> Watchdog::tick(Instant now, WallTime wall) {
  if (last_tick_) {
    const auto monotonic_gap = std::max(now - *last_tick_, Instant::duration::zero());
    const auto wall_gap = std::max(wall - last_wall_, WallTime::duration::zero());
    // The steady clock may stand still during sleep, so a wall clock that ran 600 s against 0.5 s
    // reveals it. The second test catches a late tick.
    if (wall_gap > monotonic_gap + kTickGapLimit || monotonic_gap > kTickGapLimit) {
      grace_until_ = now + kGrace;
      for (auto& [label, w] : watches_) w.watching_since.reset();
    }
  }
  last_tick_ = now;
  last_wall_ = wall;
  if (grace_until_ && now < *grace_until_) return {};

  std::vector<Freeze> alarms;
  for (auto& [label, w] : watches_) {
    if (!w.last_beat) continue;
    if (!(w.active && w.focused)) {
      w.watching_since.reset();
      continue;
    }
    if (!w.watching_since) w.watching_since = now;
    // Taking the later time keeps unwatched time out of the stall: with the last beat at 10 s and
    // watching resumed at 20 s, the alarm is due at 23 s.
    const Instant stall_start = std::max(*w.watching_since, *w.last_beat);
    const auto stall = std::max(now - stall_start, Instant::duration::zero());
    // Whole seconds are compared, so 2.9 s counts as 2 and does not alarm. A freeze already
    // declared is not repeated.
    if (w.frozen_since || duration_cast<seconds>(stall) < kFreezeAfter) continue;
    w.frozen_since = stall_start;
    Freeze freeze;
    freeze.breadcrumbs.reserve(w.crumbs.size());
    for (const Crumb& crumb : w.crumbs) {
      freeze.breadcrumbs.push_back(record::LoggedCrumb{crumb.event, whole_ms(now - crumb.at), crumb.ms, crumb.count});
    }
    freeze.stall_ms = whole_ms(stall);
    freeze.window = w.kind;
    alarms.push_back(std::move(freeze));
  }
  return alarms;
}

void Watchdog::forget(std::string_view label) {
  if (const auto found = watches_.find(label); found != watches_.end()) watches_.erase(found);
}

void Watchdog::focus_changed(std::string_view label, bool focused) {
  Watch* w = watch(label);
  if (w == nullptr) return;
  w->focused = focused;
  if (!focused) w->watching_since.reset();
}

// Unlike `forget`, this keeps the crumbs, the focus and a declared freeze, which the next beat can
// still end.
void Watchdog::page_left(std::string_view label) {
  const auto found = watches_.find(label);
  if (found == watches_.end()) return;
  found->second.active = false;
  found->second.watching_since.reset();
}

}  // namespace quillora::diagnostics::watchdog
