#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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
  auto spawned = start_process(command, false);
  if (!spawned) return std::unexpected(spawned.error());

  Output output;
  UniqueFd input = std::move(spawned->in);
  Capture out{std::move(spawned->out), &output.out, &output.out_truncated, options.stdout_cap};
  Capture err{std::move(spawned->err), &output.err, &output.err_truncated, options.stderr_cap};
  Child child = ChildFactory::make(std::move(*spawned));

  std::string_view pending;
  if (command.in.kind == Stdio::Kind::kBytes) pending = command.in.bytes;
  if (input && pending.empty()) input.reset();
  if (input && ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK) != 0) input.reset();

  // Every stream in one poll loop: a child that fills its stderr pipe while
  // we wait on stdout (or that waits for its stdin to drain) never deadlocks.
  std::array<char, kReadChunk> buffer;
  while (input || out.fd || err.fd) {
    if (past(options.deadline)) {
      output.timed_out = true;
      break;
    }
    std::array<pollfd, 3> entries{};
    std::size_t count = 0;
    int input_slot = -1, out_slot = -1, err_slot = -1;
    if (input) {
      input_slot = static_cast<int>(count);
      entries[count++] = {input.get(), POLLOUT, 0};
    }
    if (out.fd) {
      out_slot = static_cast<int>(count);
      entries[count++] = {out.fd.get(), POLLIN, 0};
    }
    if (err.fd) {
      err_slot = static_cast<int>(count);
      entries[count++] = {err.fd.get(), POLLIN, 0};
    }
    int ready = ::poll(entries.data(), count, poll_timeout(options.deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (input_slot >= 0 && entries[input_slot].revents != 0) {
      if (entries[input_slot].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        input.reset();
      } else {
        ssize_t n = write_without_sigpipe(input.get(), pending.data(), pending.size());
        if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) input.reset();
      }
    }
    if (out_slot >= 0 && entries[out_slot].revents != 0) out.read_some(buffer);
    if (err_slot >= 0 && entries[err_slot].revents != 0) err.read_some(buffer);
  }

  if (!output.timed_out) {
    if (options.deadline) {
      if (auto status = child.wait_until(*options.deadline)) {
        output.status = *status;
        return output;
      }
      output.timed_out = true;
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
