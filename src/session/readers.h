#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/process_io.h"
#include "base/unique_fd.h"

// The two threads that read a starting session host's output, and what they
// share with the starter.
namespace quillora::session::readers {

// How many standard-error lines a failed start reports.
inline constexpr std::size_t kKeptErrorLines = 20;
// The longest line of the host's output that is looked at; a longer one is
// read past and dropped (and counted), and reading goes on.
inline constexpr std::size_t kMaxLine = 64 * 1024;

// Page addresses found on standard output, for the starter to wait on.
class AddressChannel {
 public:
  enum class Outcome { kAddress, kClosed, kTimedOut, kStopped };
  struct Received {
    Outcome outcome = Outcome::kTimedOut;
    std::string address;
  };

  void send(std::string address);
  void close();
  // Lines dropped for their length so far (set by the reader).
  void set_dropped(std::size_t count) { dropped_ = count; }
  [[nodiscard]] std::size_t dropped() const { return dropped_; }
  // The first address, the reader's end, the deadline or a stop request on
  // `stop`, whichever comes first.
  [[nodiscard]] Received receive_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {});

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<std::string> address_;
  bool closed_ = false;
  std::atomic<std::size_t> dropped_{0};
};

// The last standard-error lines of a starting host.
class ErrorLines {
 public:
  void append(std::string line);
  void end();
  // Lines dropped for their length so far (set by the reader).
  void set_dropped(std::size_t count) { dropped_ = count; }
  [[nodiscard]] std::size_t dropped() const { return dropped_; }
  // The kept lines once the reader has ended, or those kept so far at the
  // deadline.
  [[nodiscard]] std::vector<std::string> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  std::atomic<std::size_t> dropped_{0};
};

// Starts a detached thread that reads `fd` line by line until end of file,
// sending every accepted page address into `channel`, and closes the
// channel when it stops looking. Throws std::system_error when no thread
// can be started.
void start_output_reader(base::UniqueFd fd, std::shared_ptr<AddressChannel> channel);
// The same for standard error: keeps the last lines in `lines`.
void start_error_reader(base::UniqueFd fd, std::shared_ptr<ErrorLines> lines);

// The next line the host wrote, without the "\n" or a "\r" before it (a last
// line without "\n" counts); nothing at end of file or on a read error.
[[nodiscard]] std::optional<std::string> next_line(base::LineReader& reader);

}  // namespace quillora::session::readers
