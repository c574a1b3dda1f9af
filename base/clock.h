#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace quillora::base {

// Where code that depends on time asks for it, so tests can move time
// forward instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  [[nodiscard]] virtual std::chrono::system_clock::time_point system_now() const = 0;

  // The real clocks. Shared, never null.
  [[nodiscard]] static std::shared_ptr<const Clock> real();
};

// A clock that moves only when told to; safe to use from several threads.
class ManualClock final : public Clock {
 public:
  ManualClock();
  ManualClock(std::chrono::steady_clock::time_point steady,
              std::chrono::system_clock::time_point system);

  [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override;
  [[nodiscard]] std::chrono::system_clock::time_point system_now() const override;

  // Moves both clocks forward by `delta`.
  void advance(std::chrono::nanoseconds delta);
  void set_system(std::chrono::system_clock::time_point now);

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point steady_;
  std::chrono::system_clock::time_point system_;
};

}  // namespace quillora::base
