#include "terminal/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <csignal>
#include <memory>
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

// False for a zombie and for a process that is gone.
bool still_running(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  base::UniqueFd stat(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!stat.valid()) return false;
  std::array<char, 512> buffer{};
  const ssize_t n = ::read(stat.get(), buffer.data(), buffer.size());
  if (n <= 0) return false;
  // The state letter follows the name, which ends at the last ')'.
  const std::string_view line(buffer.data(), static_cast<std::size_t>(n));
  const auto close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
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

}  // namespace quillora::terminal::process
