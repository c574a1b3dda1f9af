/*
 * Runs open_with_opener against a shell script installed as xdg-open in a temporary home, then
 * checks both the returned result and what the script left behind. The script records its pid and
 * target in a file, which is read once when an exit code is expected and polled for when the
 * script should still be running. The last test gives a PATH without an opener and expects ENOENT.
 */
#include "base/opener.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/temp_home.h"

namespace quillora::base {
namespace {

using namespace std::chrono_literals;

struct OpenerCase {
  std::string name;
  // What the stand-in opener does once it has noted its pid and target.
  std::string then;
  std::chrono::milliseconds wait;
  bool stop_requested;
  std::optional<int> exit_code;  // none: still running when the call returned
};

class OpenerTest : public ::testing::TestWithParam<OpenerCase> {};

TEST_P(OpenerTest, WaitsABoundedTimeThenLeavesTheOpenerRunning) {
  test::TempHome temp;
  // Found by its bare name on the PATH the opener is given, not ours.
  temp.write_file("bin/xdg-open",
                  "#!/bin/sh\necho \"$$ $1\" > \"$HOME/opened.tmp\"; mv \"$HOME/opened.tmp\" \"$HOME/opened\"\n" +
                      GetParam().then + "\n",
                  0755);
  Context context{.tools = ToolPaths{}, .environment = temp.environment({temp.path("bin")})};
  std::stop_source stop;
  if (GetParam().stop_requested) stop.request_stop();

  auto result = open_with_opener(context, "/some/folder", stop.get_token(), GetParam().wait);

  ASSERT_TRUE(result.has_value()) << result.error().text;
  std::ifstream noted(temp.home() / "opened");
  pid_t pid = 0;
  std::string target;
  // An exit code means the script has ended, so its file is already in place and one read is
  // enough.
  if (GetParam().exit_code) {
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->code(), GetParam().exit_code);
    ASSERT_TRUE(noted >> pid >> target);
    EXPECT_EQ(target, "/some/folder");
    return;
  }
  EXPECT_FALSE(result->has_value());
  // Still running, on its own: it leads its own session and outlives the call.
  (void)test::eventually([&] {
    // The script may not have renamed its file into place yet, so each failed read clears the
    // stream state and reopens the path.
    if (noted >> pid >> target) return true;
    noted.clear();
    noted.close();
    noted.open(temp.home() / "opened");
    return false;
  });
  // If the file never appeared pid is still 0, and killpg(0) would signal the test's own process
  // group.
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getsid(pid), pid);
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  ::killpg(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenerTest,
    ::testing::Values(OpenerCase{"QuickSuccess", "exit 0", 10s, false, 0},
                      OpenerCase{"QuickFailure", "exit 3", 10s, false, 3},
                      OpenerCase{"KeepsRunningPastTheWait", "exec sleep 300", 50ms, false, std::nullopt},
                      OpenerCase{"StopEndsTheWaitNotTheOpener", "exec sleep 300", 300s, true, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(Opener, MissingOpenerIsAStartError) {
  test::TempHome temp;
  Context context{.tools = ToolPaths{}, .environment = temp.environment({temp.path("empty")})};
  context.environment.set("PATH", temp.path("empty").string());
  auto result = open_with_opener(context, "/some/folder");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().error, ENOENT);
}

}  // namespace
}  // namespace quillora::base
