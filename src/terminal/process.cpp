#include "terminal/process.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <memory>
#include <string_view>
#include <vector>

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

}  // namespace

void signal_session(pid_t leader, int signal) {
  for (pid_t pid : all_pids()) {
    if (pid >= 2 && pid != leader && ::getsid(pid) == leader) (void)::kill(pid, signal);
  }
  if (leader > 1) (void)::kill(leader, signal);
}

}  // namespace quillora::terminal::process
