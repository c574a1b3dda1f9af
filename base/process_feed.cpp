/*
 * Feeds the child's input pipes from a poll loop and turns a stop request into a descriptor that
 * poll can watch. The caller alternates add_to and handle, which walk the inputs in the same
 * order, so no input may be closed between the two. open_ counts the descriptors still to be fed,
 * and reaching zero ends the feeding.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/process_internal.h"

namespace quillora::base {

InputFeeder::InputFeeder(std::vector<PendingInput> inputs) : inputs_(std::move(inputs)) {
  for (auto& input : inputs_) {
    if (!input.fd) continue;
    if (input.bytes.empty()) {
      input.fd.reset();  // nothing to say: the child reads end of file at once
      continue;
    }
    // Counted before fcntl, since fail() takes it off again.
    ++open_;
    if (::fcntl(input.fd.get(), F_SETFL, ::fcntl(input.fd.get(), F_GETFL) | O_NONBLOCK) != 0) fail(input, errno);
  }
}

std::size_t InputFeeder::add_to(std::vector<pollfd>& entries) const {
  std::size_t added = 0;
  for (const auto& input : inputs_) {
    if (!input.fd) continue;
    entries.push_back({input.fd.get(), POLLOUT, 0});
    ++added;
  }
  return added;
}

void InputFeeder::handle(const pollfd* first, std::size_t count) {
  std::size_t seen = 0;
  for (auto& input : inputs_) {
    if (!input.fd) continue;
    if (seen == count) break;
    // Closed inputs have no entry: with the second of three closed, first[1] belongs to the third.
    const pollfd& entry = first[seen++];
    if (entry.revents == 0) continue;
    if ((entry.revents & POLLOUT) == 0) {
      // POLLERR or POLLHUP: the child closed its end before reading it all.
      fail(input, EPIPE);
      continue;
    }
    // A pipe may take only part: after 60 of 100 bytes, the next round offers the last 40.
    ssize_t n = write_without_sigpipe(input.fd.get(), input.bytes.data() + input.written,
                                      input.bytes.size() - input.written);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) fail(input, errno);
      continue;
    }
    input.written += static_cast<std::size_t>(n);
    if (input.written == input.bytes.size()) {
      input.fd.reset();
      --open_;
    }
  }
}

void InputFeeder::close_all() {
  for (auto& input : inputs_) input.fd.reset();
  open_ = 0;
}

void InputFeeder::fail(PendingInput& input, int error) {
  // Only the first failure is kept.
  if (!failure_) failure_ = InputFailure{input.target, error};
  if (input.fd) {
    input.fd.reset();
    --open_;
  }
}

StopWake::StopWake(const std::stop_token& stop) {
  if (!stop.stop_possible()) return;
  wake_.emplace();
  if (!wake_->valid()) return;
  // An earlier stop request runs the callback right here, so wake_ must already exist.
  callback_.emplace(stop, Notify{&*wake_});
}

}  // namespace quillora::base
