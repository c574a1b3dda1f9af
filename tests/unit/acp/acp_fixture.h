#pragma once

// Shared by the agent tests: a sink that records events, and checks that
// nothing of an ended agent is left running.

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "acp/protocol.h"
#include "acp/wire.h"
#include "support/eventually.h"

namespace quillora::acp::test {

using namespace std::chrono_literals;
using protocol::AcpEvent;

// Generous: only a hang ever waits this long.
inline constexpr auto kGuard = 30s;

class EventLog {
 public:
  // The sink for the peer; answers `accepting()`.
  wire::Sink sink() {
    return [this](const AcpEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
      return accepting_;
    };
  }

  void stop_accepting() {
    std::lock_guard lock(mutex_);
    accepting_ = false;
  }

  std::vector<AcpEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until some event satisfies `wanted`; false after `limit`.
  bool wait_for(const std::function<bool(const AcpEvent&)>& wanted,
                std::chrono::milliseconds limit = kGuard) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& event : events_) {
        if (wanted(event)) return true;
      }
      return false;
    });
  }

  template <typename Kind>
  std::vector<Kind> of_kind() const {
    std::vector<Kind> found;
    for (const auto& event : events()) {
      if (auto* kind = std::get_if<Kind>(&event)) found.push_back(*kind);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<AcpEvent> events_;
  bool accepting_ = true;
};

inline bool is_text(const AcpEvent& event, std::string_view text) {
  auto* chunk = std::get_if<protocol::TextEvent>(&event);
  return chunk != nullptr && chunk->text == text;
}

// True once no process of the group is left (zombies included).
inline bool group_gone(pid_t group) {
  return quillora::test::eventually([group] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, kGuard);
}

}  // namespace quillora::acp::test
