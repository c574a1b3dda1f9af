/*
 * Sends lines to a non-blocking descriptor, straight from the caller when nothing is ahead and
 * otherwise through a queue that one writer thread empties. mutex_ guards the queue, its byte
 * count and the state, and is released only while the writer writes or sleeps. The state leaves
 * open once, to closed or failed, and both drop the queue and wake the writer, which then exits.
 */
#include "acp/wire_outbox.h"

#include "acp/error_codes.h"
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillora::acp::wire {

Outbox::Outbox(base::UniqueFd input, std::function<void()> on_failure)
    : input_(std::move(input)), on_failure_(std::move(on_failure)) {}

std::expected<std::unique_ptr<Outbox>, std::string> Outbox::start(base::UniqueFd input,
                                                                  std::function<void()> on_failure) {
  // Writes never wait inside write(): the writer waits in poll(), where
  // close() can wake it.
  int flags = ::fcntl(input.get(), F_GETFL);
  if (flags < 0 || ::fcntl(input.get(), F_SETFL, flags | O_NONBLOCK) < 0) return std::unexpected("acp-start-failed");
  std::unique_ptr<Outbox> outbox(new Outbox(std::move(input), std::move(on_failure)));
  if (!outbox->wake_.valid()) return std::unexpected("acp-start-failed");
  try {
    outbox->thread_ = std::thread([raw = outbox.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return std::unexpected("acp-start-failed");
  }
  return outbox;
}

Outbox::~Outbox() {
  close();
  if (thread_.joinable()) thread_.join();
}

std::expected<void, std::string> Outbox::send(std::string line) {
  std::unique_lock lock(mutex_);
  if (state_ == State::kClosed) return std::unexpected(kClosed);
  if (state_ == State::kFailed) return std::unexpected(kExited);
  // An empty queue is not enough: the writer may hold a half-written line outside the lock, and a
  // direct write would land inside it.
  if (queue_.empty() && !writing_) {
    // Nothing ahead of this line: try it at once, without waiting for room,
    // so that a reading agent costs no hop to the writer thread.
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(input_.get(), line.data() + done, line.size() - done);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else if (errno != EINTR) {
        fail();
        return std::unexpected(kExited);
      }
    }
    if (done == line.size()) return {};
    // If 4 of 10 bytes went out, the other 6 are queued under the same lock, so no later line can
    // get between the parts.
    line.erase(0, done);
  }
  if (queued_bytes_ + line.size() > kMaxQueuedBytes) {
    fail();
    return std::unexpected(kExited);
  }
  queued_bytes_ += line.size();
  queue_.push_back(std::move(line));
  queued_.notify_one();
  return {};
}

void Outbox::close() {
  std::lock_guard lock(mutex_);
  if (state_ != State::kOpen) return;
  state_ = State::kClosed;
  queue_.clear();
  queued_bytes_ = 0;
  // While the writer is using the descriptor it must stay open, or its number could be reused
  // under the write; run() then closes it on leaving.
  if (!writing_) input_.reset();
  queued_.notify_one();
  wake_.signal();
}

// Requires `mutex_`.
void Outbox::fail() {
  state_ = State::kFailed;
  queue_.clear();
  queued_bytes_ = 0;
  if (!writing_) input_.reset();
  queued_.notify_one();
  wake_.signal();
  // Runs with mutex_ held, on the thread that met the failure, so the callback must not call back
  // into this outbox.
  if (on_failure_) on_failure_();
}

void Outbox::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return state_ != State::kOpen || !queue_.empty(); });
    if (state_ != State::kOpen) break;
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    // The line being written no longer counts towards kMaxQueuedBytes.
    queued_bytes_ -= line.size();
    writing_ = true;
    lock.unlock();
    bool written = write_all(line);
    lock.lock();
    writing_ = false;
    if (!written) {
      // A close() or an overflow in send() during the write has already set the state, which must
      // stand.
      if (state_ == State::kOpen) fail();
      break;
    }
  }
  input_.reset();
}

bool Outbox::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(input_.get(), bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd waits[2] = {{input_.get(), POLLOUT, 0}, {wake_.fd(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) return false;
    if (waits[1].revents != 0) return false;  // closed meanwhile
  }
  return true;
}

}  // namespace quillora::acp::wire
