// Quitting ends every wait: a program that quits the application's way
// while a dialog is open, a child ignores SIGTERM and a task reads a silent
// pipe must end, and leave no child or grandchild behind.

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
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::framework {
namespace {

using namespace std::chrono_literals;

using test::group_ends;
using test::running_members;

TEST(Quit, EndsTheProcessWithADialogOpenAStubbornChildAndAPendingRead) {
  test::TempHome temp;
  const auto ids = temp.path("ids");
  // The shutdown's bound, which the read nothing ends always waits out: far
  // longer than a stopped child's grace, so that a busy machine holding the
  // stopping thread back cannot let the probe end before its SIGKILL.
  base::Command command(QUILLORA_QUIT_PROBE, {ids.string(), "5000"});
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
