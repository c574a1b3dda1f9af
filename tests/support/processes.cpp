/*
 * Inspects processes through /proc and wraps a few child-process chores. Both state checks read
 * the stat text, skip past the command name and judge the fields behind it. group_ends repeats the
 * group scan until it comes back empty.
 */
#include "support/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "support/eventually.h"

namespace quillora::test {

namespace {

// /proc/<pid>/stat, or nothing once the process is gone. Plain reads: a
// stream would throw when the process ends under it.
std::string read_stat(const std::string& pid) {
  base::UniqueFd fd(::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string content;
  char buffer[1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read that fails midway discards the partial text, so callers see the same empty string as
    // for a process that is gone.
    if (n <= 0) return n == 0 ? content : std::string();
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::vector<pid_t> running_members(pid_t group) {
  std::vector<pid_t> members;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return members;
  while (dirent* entry = ::readdir(proc.get())) {
    std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string content = read_stat(name);
    // The command name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // ends it. In "42 (a) b) S 1 40" the state S sits two characters after it, followed by parent
    // 1 and group 40.
    auto close = content.rfind(')');
    if (close == std::string::npos || close + 2 >= content.size()) continue;
    std::istringstream fields(content.substr(close + 2));
    char state;
    long parent, pgrp;
    if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') members.push_back(std::stoi(name));
  }
  return members;
}

bool process_gone(pid_t pid) {
  const std::string content = read_stat(std::to_string(pid));
  if (content.empty()) return true;
  auto close = content.rfind(')');
  return close == std::string::npos || close + 2 >= content.size() || content[close + 2] == 'Z' ||
         content[close + 2] == 'X';
}

bool group_ends(pid_t group, std::chrono::milliseconds limit) {
  return eventually([group] { return running_members(group).empty(); }, limit);
}

base::Command sh(std::string script) { return base::Command("/bin/sh", {"-c", std::move(script)}); }

std::string read_all(base::UniqueFd fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

pid_t gone_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers inherited from the test, which would otherwise
  // run or flush twice.
  if (child == 0) ::_exit(0);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return child;
}

}  // namespace quillora::test
