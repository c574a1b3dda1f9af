/*
 * Carries what a starting host prints from two detached reader threads to the thread that starts
 * it. Each reader splits its pipe into lines and puts the results into an object guarded by a
 * mutex, where the starter sleeps on a condition variable until there is a result, the reader ends
 * or a deadline passes. The objects are held by shared_ptr because a reader may still be draining
 * its pipe long after the starter has returned.
 */
#include "session/readers.h"

#include <thread>
#include <utility>

#include "base/text.h"
#include "session/url.h"

namespace quillora::session::readers {

void AddressChannel::send(std::string address) {
  {
    std::lock_guard lock(mutex_);
    // The first address wins: a later one, or one sent after close, is ignored.
    if (address_ || closed_) return;
    address_ = std::move(address);
  }
  changed_.notify_all();
}

void AddressChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

AddressChannel::Received AddressChannel::receive_until(std::chrono::steady_clock::time_point deadline,
                                                      std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, stop, deadline, [&] { return address_.has_value() || closed_; });
  // Tested before closed_, so a host that prints its address and then closes its output still
  // yields the address.
  if (address_) return {Outcome::kAddress, *address_};
  if (closed_) return {Outcome::kClosed, {}};
  if (stop.stop_requested()) return {Outcome::kStopped, {}};
  return {Outcome::kTimedOut, {}};
}

void ErrorLines::append(std::string line) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  lines_.push_back(std::move(line));
  while (lines_.size() > kKeptErrorLines) lines_.pop_front();
}

void ErrorLines::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

std::vector<std::string> ErrorLines::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // At the deadline ended_ may still be false; the lines are then copied under the lock while the
  // reader can go on appending.
  changed_.wait_until(lock, deadline, [&] { return ended_; });
  return {lines_.begin(), lines_.end()};
}

std::optional<std::string> next_line(base::LineReader& reader) {
  auto line = reader.next();
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

// Both readers stop looking at lines that are not UTF-8 text, like at end of
// file, but go on draining the pipe: a host that finds its output closed
// would fail on its next write, and one whose pipe is full would block.
void start_output_reader(base::UniqueFd fd, std::shared_ptr<AddressChannel> channel) {
  std::thread([fd = std::move(fd), channel = std::move(channel)]() mutable {
    base::LineReader reader(std::move(fd), kMaxLine);
    while (auto line = next_line(reader)) {
      channel->set_dropped(reader.dropped());
      if (!base::is_valid_utf8(*line)) break;
      if (auto address = session_url(*line)) channel->send(std::move(*address));
    }
    // Set again because over-long lines just before end of file are passed in a call that returns
    // no line, and before close so that the woken starter sees the final count.
    channel->set_dropped(reader.dropped());
    channel->close();
    // Draining comes after close, so the starter is not held up by a host that keeps its output
    // open.
    base::read_to_end(reader.release().get(), 0);
  }).detach();
}

void start_error_reader(base::UniqueFd fd, std::shared_ptr<ErrorLines> lines) {
  std::thread([fd = std::move(fd), lines = std::move(lines)]() mutable {
    base::LineReader reader(std::move(fd), kMaxLine);
    while (auto line = next_line(reader)) {
      lines->set_dropped(reader.dropped());
      if (!base::is_valid_utf8(*line)) break;
      lines->append(std::move(*line));
    }
    lines->set_dropped(reader.dropped());
    lines->end();
    base::read_to_end(reader.release().get(), 0);
  }).detach();
}

}  // namespace quillora::session::readers
