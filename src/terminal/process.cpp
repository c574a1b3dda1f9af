#include "terminal/process.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <sstream>
#include <csignal>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/process.h"
#include "base/unique_fd.h"

namespace quillora::terminal::process {

namespace {

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return pids;
  while (const dirent* entry = ::readdir(proc.get())) {
    std::string_view name(entry->d_name);
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error == std::errc() && end == name.data() + name.size()) pids.push_back(pid);
  }
  return pids;
}

// The whole of a small file of /proc, or nothing when it cannot be read.
std::optional<std::string> read_proc_file(pid_t pid, std::string_view name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::array<char, 4096> buffer{};
  const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
  if (n <= 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// The fields of a stat line after the name, which ends at the last ')' (a
// name may hold spaces and parentheses): state, ppid, pgrp, session,
// tty_nr, tpgid…
std::optional<std::string> stat_fields(pid_t pid) {
  auto line = read_proc_file(pid, "stat");
  if (!line) return std::nullopt;
  const auto close = line->rfind(')');
  if (close == std::string::npos || close + 2 >= line->size()) return std::nullopt;
  return line->substr(close + 2);
}

// False for a zombie and for a process that is gone.
bool still_running(pid_t pid) {
  const auto fields = stat_fields(pid);
  if (!fields) return false;
  const char state = fields->front();
  return state != 'Z' && state != 'X';
}

// One hexadecimal mask field of a status file ("\nSigBlk:\t…").
std::optional<std::uint64_t> status_mask(const std::string& status, std::string_view field) {
  const auto at = status.find(field);
  if (at == std::string::npos) return std::nullopt;
  const char* first = status.data() + at + field.size();
  std::uint64_t mask = 0;
  auto [end, error] = std::from_chars(first, status.data() + status.size(), mask, 16);
  if (error != std::errc()) return std::nullopt;
  return mask;
}

// The system calls in which a shell waits for what is typed.
bool reads_one_descriptor(long call) { return call == SYS_read || call == SYS_readv; }
bool waits_for_descriptors(long call) {
  switch (call) {
#ifdef SYS_select
    case SYS_select:
#endif
#ifdef SYS_poll
    case SYS_poll:
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
#endif
    case SYS_pselect6:
    case SYS_ppoll:
    case SYS_epoll_pwait:
      return true;
    default:
      return false;
  }
}

// Sleeps until every process behind `ends` has ended, or `deadline`. A
// process without a descriptor (a kernel without them) is looked at again
// after a short step instead.
void wait_for_ends(std::vector<base::UniqueFd>& ends, std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> waiting;
  bool blind = false;
  for (const auto& end : ends) {
    if (end) {
      waiting.push_back({end.get(), POLLIN, 0});
    } else {
      blind = true;
    }
  }
  while (!waiting.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (::poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return;
    std::erase_if(waiting, [](const pollfd& entry) { return entry.revents != 0; });
  }
  if (blind) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Signals the members, the leader last. Whether any was signalled.
bool signal_members(pid_t leader, int signal, const std::vector<pid_t>& members) {
  bool leader_seen = false;
  for (pid_t pid : members) {
    if (pid == leader) {
      leader_seen = true;
    } else if (pid >= 2) {
      (void)::kill(pid, signal);
    }
  }
  if (leader_seen && leader > 1) (void)::kill(leader, signal);
  return !members.empty();
}

}  // namespace

std::vector<pid_t> session_members(pid_t leader) {
  std::vector<pid_t> members;
  for (pid_t pid : all_pids()) {
    if (::getsid(pid) == leader && still_running(pid)) members.push_back(pid);
  }
  return members;
}

std::optional<std::string> foreground_program(pid_t leader) {
  if (leader <= 1 || !still_running(leader)) return std::nullopt;
  const auto fields = stat_fields(leader);
  if (!fields) return std::nullopt;
  std::istringstream in(*fields);
  std::string state;
  long parent = 0, group = 0, session = 0, tty = 0, foreground = 0;
  in >> state >> parent >> group >> session >> tty >> foreground;
  if (!in || foreground <= 0 || foreground == leader) return std::nullopt;
  auto name = read_proc_file(static_cast<pid_t>(foreground), "comm");
  // A group whose leader has gone still runs: it has no name to show.
  if (!name) return std::string();
  while (!name->empty() && name->back() == '\n') name->pop_back();
  return name;
}

void signal_session(pid_t leader, int signal, const MemberScan& scan) {
  std::vector<pid_t> members = scan(leader);
  std::erase(members, leader);
  members.push_back(leader);  // even when it has ended: the signal is then lost harmlessly
  signal_members(leader, signal, members);
}

void kill_session(pid_t leader, std::chrono::milliseconds limit, const MemberScan& scan) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::vector<pid_t> members = scan(leader);
    // Each member's end as a descriptor, taken before the signal while
    // the member is known to run.
    std::vector<base::UniqueFd> ends;
    for (pid_t pid : members) ends.push_back(base::open_process_fd(pid));
    if (!signal_members(leader, SIGKILL, members)) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    // A killed process takes a moment to end; until then the next scan
    // would find it again.
    wait_for_ends(ends, deadline);
  }
}

std::optional<SignalMasks> signal_masks(pid_t pid) {
  auto status = read_proc_file(pid, "status");
  if (!status) return std::nullopt;
  auto own = status_mask(*status, "\nSigPnd:\t");
  auto shared = status_mask(*status, "\nShdPnd:\t");
  auto blocked = status_mask(*status, "\nSigBlk:\t");
  auto ignored = status_mask(*status, "\nSigIgn:\t");
  if (!own || !shared || !blocked || !ignored) return std::nullopt;
  return SignalMasks{*own | *shared, *blocked, *ignored};
}

InputWait input_wait(pid_t pid, const std::string& terminal) {
  // "<number> <argument>…" while the process sleeps in a system call,
  // "running" otherwise (also while it is runnable but not on a core).
  auto call = read_proc_file(pid, "syscall");
  if (!call) return InputWait::kUnknown;
  long number = -1;
  auto [end, error] = std::from_chars(call->data(), call->data() + call->size(), number);
  if (error != std::errc()) return InputWait::kElsewhere;
  // Asleep, not stopped: a stopped process sits in its call as well.
  const auto fields = stat_fields(pid);
  if (!fields || fields->front() != 'S') return InputWait::kElsewhere;
  if (waits_for_descriptors(number)) return InputWait::kWaiting;
  if (!reads_one_descriptor(number)) return InputWait::kElsewhere;
  // The first argument, the descriptor: " 0x0 …".
  std::string_view rest(end, static_cast<std::size_t>(call->data() + call->size() - end));
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.starts_with("0x")) rest.remove_prefix(2);
  unsigned long descriptor = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), descriptor, 16).ec != std::errc()) {
    return InputWait::kElsewhere;
  }
  std::error_code link_error;
  const auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor), link_error);
  return !link_error && target == terminal ? InputWait::kWaiting : InputWait::kElsewhere;
}

}  // namespace quillora::terminal::process
