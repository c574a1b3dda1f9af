#include "session/readers.h"

#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "base/text.h"
#include "session/url.h"

namespace quillora::session::readers {

namespace {

constexpr std::size_t kReadBuffer = 8192;

}  // namespace

void AddressChannel::send(std::string address) {
  {
    std::lock_guard lock(mutex_);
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

AddressChannel::Received AddressChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return address_.has_value() || closed_; });
  if (address_) return {Outcome::kAddress, *address_};
  if (closed_) return {Outcome::kClosed, {}};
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
  changed_.wait_until(lock, deadline, [&] { return ended_; });
  return {lines_.begin(), lines_.end()};
}

bool LineReader::fill() {
  if (finished_) return false;
  char buffer[kReadBuffer];
  while (true) {
    const ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count > 0) {
      pending_.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    if (count < 0 && errno == EINTR) continue;
    finished_ = true;
    return false;
  }
}

std::optional<std::string> LineReader::next() {
  std::size_t searched = 0;
  while (true) {
    const std::size_t newline = pending_.find('\n', searched);
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    searched = pending_.size();
    if (!fill()) break;
  }
  if (pending_.empty()) return std::nullopt;
  std::string line = std::exchange(pending_, {});
  if (line.back() == '\r') line.pop_back();
  return line;
}

void LineReader::drain() {
  pending_.clear();
  while (fill()) pending_.clear();
}

// Both readers stop looking at lines that are not UTF-8 text, like at end of
// file, but go on draining the pipe: a host that finds its output closed
// would fail on its next write, and one whose pipe is full would block.
void start_output_reader(base::UniqueFd fd, std::shared_ptr<AddressChannel> channel) {
  std::thread([fd = std::move(fd), channel = std::move(channel)] {
    LineReader reader(fd.get());
    while (auto line = reader.next()) {
      if (!base::is_valid_utf8(*line)) break;
      if (auto address = session_url(*line)) channel->send(std::move(*address));
    }
    channel->close();
    reader.drain();
  }).detach();
}

void start_error_reader(base::UniqueFd fd, std::shared_ptr<ErrorLines> lines) {
  std::thread([fd = std::move(fd), lines = std::move(lines)] {
    LineReader reader(fd.get());
    while (auto line = reader.next()) {
      if (!base::is_valid_utf8(*line)) break;
      lines->append(std::move(*line));
    }
    lines->end();
    reader.drain();
  }).detach();
}

}  // namespace quillora::session::readers
