#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "base/process.h"
#include "base/process_internal.h"

namespace quillora::base {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// One captured stream: appends what fits under the cap, drops the rest.
struct Capture {
  UniqueFd fd;
  std::string* into = nullptr;
  bool* truncated = nullptr;
  std::size_t cap = RunOptions::kUnlimited;

  // Reads once; closes the descriptor at end of file or on error.
  void read_some(std::array<char, kReadChunk>& buffer) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      fd.reset();
      return;
    }
    if (n == 0) {
      fd.reset();
      return;
    }
    auto size = static_cast<std::size_t>(n);
    std::size_t room = cap > into->size() ? cap - into->size() : 0;
    if (size > room) *truncated = true;
    into->append(buffer.data(), std::min(size, room));
  }
};

int poll_timeout(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto remaining = *deadline - std::chrono::steady_clock::now();
  if (remaining <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

bool past(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

}  // namespace

std::expected<Output, SpawnError> run(const Command& command, const RunOptions& options) {
  auto spawned = start_process(command, group_for(command, options.stop));
  if (!spawned) return std::unexpected(spawned.error());

  Output output;
  InputFeeder feeder(std::move(spawned->inputs));
  spawned->in.reset();  // a Stdio::pipe() stdin: the child reads end of file
  Capture out{std::move(spawned->out), &output.out, &output.out_truncated, options.stdout_cap};
  Capture err{std::move(spawned->err), &output.err, &output.err_truncated, options.stderr_cap};
  // The stop is carried out here, not by a thread of the Child.
  Child child = ChildFactory::make(std::move(*spawned));
  StopWake wake(options.stop);
  // Without a wake descriptor the loop looks at the token in short steps.
  std::optional<std::chrono::milliseconds> stop_step;
  if (options.stop.stop_possible() && wake.fd() < 0) stop_step = std::chrono::milliseconds(20);

  // Every stream in one poll loop: a child that fills its stderr pipe while
  // we wait on stdout, or that prints before it reads its stdin, never
  // deadlocks, and a stop ends the loop wherever it is.
  std::array<char, kReadChunk> buffer;
  std::vector<pollfd> entries;
  while (!feeder.done() || out.fd || err.fd) {
    if (options.stop.stop_requested()) {
      output.stopped = true;
      break;
    }
    if (past(options.deadline)) {
      output.timed_out = true;
      break;
    }
    entries.clear();
    std::size_t inputs = feeder.add_to(entries);
    std::size_t out_slot = entries.size();
    if (out.fd) entries.push_back({out.fd.get(), POLLIN, 0});
    std::size_t err_slot = entries.size();
    if (err.fd) entries.push_back({err.fd.get(), POLLIN, 0});
    if (wake.fd() >= 0) entries.push_back({wake.fd(), POLLIN, 0});
    int timeout = poll_timeout(options.deadline);
    if (stop_step && (timeout < 0 || timeout > stop_step->count())) timeout = static_cast<int>(stop_step->count());
    int ready = ::poll(entries.data(), entries.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    feeder.handle(entries.data(), inputs);
    if (out.fd && entries[out_slot].revents != 0) out.read_some(buffer);
    if (err.fd && err_slot < entries.size() && entries[err_slot].revents != 0) err.read_some(buffer);
  }
  output.input_failure = feeder.failure();
  feeder.close_all();

  if (output.stopped) {
    output.status = child.stop(options.stop_grace);
    return output;
  }
  if (!output.timed_out) {
    if (options.deadline) {
      if (auto status = child.wait_until(*options.deadline, options.stop)) {
        output.status = *status;
        return output;
      }
      if (options.stop.stop_requested()) {
        output.stopped = true;
        output.status = child.stop(options.stop_grace);
        return output;
      }
      output.timed_out = true;
    } else if (options.stop.stop_possible()) {
      if (auto status = child.wait_until(std::chrono::steady_clock::time_point::max(), options.stop)) {
        output.status = *status;
        return output;
      }
      output.stopped = true;
      output.status = child.stop(options.stop_grace);
      return output;
    } else {
      output.status = child.wait();
      return output;
    }
  }
  child.kill_group(SIGKILL);
  output.status = child.wait();
  return output;
}

}  // namespace quillora::base
