/*
 * Supplies time through one interface, either from the system or from values held in memory. The
 * manual clock guards both of its times with one mutex, so an advance moves them together, though
 * two separate reads may fall on either side of it.
 */
#include "base/clock.h"

namespace quillora::base {

namespace {

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point system_now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::shared_ptr<const Clock> Clock::real() {
  // Built on the first call and shared by later ones; `RealClock` has no state to protect.
  static const std::shared_ptr<const Clock> clock = std::make_shared<RealClock>();
  return clock;
}

ManualClock::ManualClock() : ManualClock(std::chrono::steady_clock::time_point{}, std::chrono::system_clock::time_point{}) {}

ManualClock::ManualClock(std::chrono::steady_clock::time_point steady, std::chrono::system_clock::time_point system)
    : steady_(steady), system_(system) {}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

std::chrono::system_clock::time_point ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_;
}

void ManualClock::advance(std::chrono::nanoseconds delta) {
  std::lock_guard lock(mutex_);
  // Each clock has its own tick length, so the cast drops any fraction of a tick smaller than that
  // clock can hold.
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(delta);
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(delta);
}

// Leaves the steady time alone, as when the wall clock is reset.
void ManualClock::set_system(std::chrono::system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  system_ = now;
}

}  // namespace quillora::base
