#pragma once

// The agent's standard input, written by a thread of its own so that no
// caller ever waits for the agent to read: an agent that prints without
// reading cannot block a reader that answers it, nor the main thread that
// cancels its turn, nor the thread that ends it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "base/wake_fd.h"

namespace quillora::acp::wire {

using Wake = base::WakeFd;

class Outbox {
 public:
  // Lines that wait for an agent that does not read are kept up to this
  // many bytes; past it the agent counts as no longer reading at all.
  static constexpr std::size_t kMaxQueuedBytes = 64u << 20;

  // Takes the write end and starts the writer thread. `on_failure` runs on
  // that thread, once, when the agent can no longer be written to.
  static std::expected<std::unique_ptr<Outbox>, std::string> start(base::UniqueFd input,
                                                                   std::function<void()> on_failure);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues one whole line (it never interleaves with another); it goes out
  // in the order of the calls. Fails with "acp-closed" after close(), with
  // "acp-exited" after a failed write.
  std::expected<void, std::string> send(std::string line);

  // Drops what is queued and has the writer close the agent's input; returns
  // without waiting for it.
  void close();

 private:
  Outbox(base::UniqueFd input, std::function<void()> on_failure);
  void run();
  // Writes all of `bytes`, waiting for room; false when closed or failed.
  bool write_all(std::string_view bytes);
  void fail();

  enum class State { kOpen, kClosed, kFailed };

  base::UniqueFd input_;
  std::function<void()> on_failure_;
  Wake wake_;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  State state_ = State::kOpen;
  bool writing_ = false;  // the writer holds a line outside the lock

  std::thread thread_;  // last: joined before the members above go
};

}  // namespace quillora::acp::wire
