// Quitting ends every wait: a program that quits the application's way
// while a dialog is open, a child ignores SIGTERM and a task reads a silent
// pipe must end, and leave no child or grandchild behind.

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/process_io.h"
#include "support/temp_home.h"

namespace quillora::framework {
namespace {

using namespace std::chrono_literals;

// Running (not zombie) members of the process group `group`.
std::vector<pid_t> running_members(pid_t group) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (dirent* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = content.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(content.substr(close + 2));
    char state;
    long parent, pgrp;
    if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') members.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return members;
}

bool group_ends(pid_t group) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !running_members(group).empty();) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(Quit, EndsTheProcessWithADialogOpenAStubbornChildAndAPendingRead) {
  test::TempHome temp;
  const auto ids = temp.path("ids");
  // Shorter than the application's two seconds, still longer than a
  // stopped child's grace, as the real one is.
  base::Command command(QUILLORA_QUIT_PROBE, {ids.string(), "1000"});
  command.in = base::Stdio::pipe();
  command.group = base::ProcessGroup::kNewGroup;
  auto probe = base::spawn(command);
  ASSERT_TRUE(probe.has_value()) << probe.error().text;
  base::LineReader out(probe->take_stdout());
  ASSERT_EQ(out.next(), std::optional<std::string>("ready"));
  std::ifstream file(ids);
  pid_t child = 0, grandchild = 0;
  ASSERT_TRUE(file >> child >> grandchild);
  ASSERT_FALSE(running_members(child).empty());

  probe->take_stdin().reset();  // quit
  // A generous guard against a hang, not a measure of the bound.
  auto status = probe->wait_for(30s);
  ASSERT_TRUE(status.has_value()) << "the probe did not end";
  EXPECT_TRUE(status->success()) << status->to_string();
  EXPECT_TRUE(group_ends(child)) << "the child's group outlived the quit";
  EXPECT_TRUE(group_ends(probe->pid()));
}

}  // namespace
}  // namespace quillora::framework
