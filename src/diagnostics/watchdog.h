#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/record.h"

// Notices when the page of a focused window stops answering. Pages beat
// while they consider themselves active; a tick (twice a second, from the
// watchdog thread) declares a freeze once an expected beat is 3 s overdue,
// and the next beat ends it. Pure state: every instant is passed in.
namespace quillora::diagnostics::watchdog {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

inline constexpr std::size_t kMaxCrumbs = 100;
// A stall of this many whole seconds or more is a freeze.
inline constexpr std::chrono::seconds kFreezeAfter{3};
// Ticks further apart than this (or a wall clock that ran ahead by more
// than this) mean the machine slept or this thread was held up.
inline constexpr std::chrono::seconds kTickGapLimit{2};
inline constexpr std::chrono::seconds kGrace{10};

struct Crumb {
  Instant at;
  std::optional<std::uint32_t> ms;
  std::optional<std::uint32_t> count;
  record::BreadcrumbEvent event = record::BreadcrumbEvent::BoxEditOpen;
};

struct Watch {
  std::deque<Crumb> crumbs;
  std::optional<Instant> last_beat;
  std::optional<Instant> watching_since;
  // The start of the stall of a declared, unanswered freeze.
  std::optional<Instant> frozen_since;
  bool active = false;
  bool focused = false;
  record::WindowKind kind = record::WindowKind::Other;
};

struct Freeze {
  std::vector<record::LoggedCrumb> breadcrumbs;
  std::uint64_t stall_ms = 0;
  record::WindowKind window = record::WindowKind::Other;
};

struct Recovered {
  record::WindowKind window = record::WindowKind::Other;
  std::uint64_t blocked_ms = 0;
};

// Only the main window and document windows are watched.
bool is_watched(std::string_view label) noexcept;

class Watchdog {
 public:
  // The label's watch, created on first use; null for labels not watched.
  Watch* watch(std::string_view label);
  // The existing watch, if any (never creates one).
  [[nodiscard]] const Watch* find(std::string_view label) const;

  // A heartbeat; ends a declared freeze whatever its "active" flag.
  std::optional<Recovered> beat(std::string_view label, Instant now, bool active,
                                std::span<const record::PageCrumb> crumbs);
  std::vector<Freeze> tick(Instant now, WallTime wall);
  void forget(std::string_view label);
  void focus_changed(std::string_view label, bool focused);
  void page_left(std::string_view label);

 private:
  std::map<std::string, Watch, std::less<>> watches_;
  std::optional<Instant> last_tick_;
  WallTime last_wall_{};
  std::optional<Instant> grace_until_;
};

}  // namespace quillora::diagnostics::watchdog
