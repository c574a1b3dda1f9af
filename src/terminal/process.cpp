#include "terminal/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <sstream>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// Whether `signal` waits to be taken by the process, as the pending masks
// of its status tell (the thread's own and the process's shared one).
std::optional<bool> signal_pending(pid_t pid, int signal) {
  auto status = read_proc_file(pid, "status");
  if (!status) return std::nullopt;
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  int masks_seen = 0;
  for (std::string_view field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
    const auto at = status->find(field);
    if (at == std::string::npos) continue;
    const char* first = status->data() + at + field.size();
    std::uint64_t mask = 0;
    auto [end, error] = std::from_chars(first, status->data() + status->size(), mask, 16);
    if (error != std::errc()) continue;
    ++masks_seen;
    if ((mask & bit) != 0) return true;
  }
  if (masks_seen == 0) return std::nullopt;
  return false;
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
  while (signal_members(leader, SIGKILL, scan(leader))) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    // A killed process takes a moment to end; until then the next scan
    // finds it again and the signal is sent once more, harmlessly.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool took_signal_and_waits(pid_t pid, int signal) {
  // Pending first: a process asleep with the signal still pending has not
  // been woken for it yet, and one seen asleep after the signal left its
  // mask has handled it and gone back to waiting.
  auto pending = signal_pending(pid, signal);
  if (!pending || *pending) return false;
  const auto fields = stat_fields(pid);
  return fields && fields->front() == 'S';
}

}  // namespace quillora::terminal::process
