// Stopping children with a stop token, descriptors beyond 0-2, and input
// written while output is read.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/eventually.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::base {
namespace {

using namespace std::chrono_literals;

using test::group_ends;
using test::read_all;
using test::sh;

// Waits (bounded) until `path` holds a full line; returns it.
std::string wait_for_line(const std::filesystem::path& path) {
  std::string line;
  (void)test::eventually([&] {
    std::ifstream file(path);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (content.empty() || content.back() != '\n') return false;
    line = content.substr(0, content.size() - 1);
    return true;
  });
  return line;
}

// ---- stop token ----

struct StopCase {
  std::string name;
  // Runs in the child's shell before it starts a grandchild that holds
  // stdout and stderr; the shell then waits for it.
  std::string prelude;
  int ending_signal;
  // Long for a child that honours SIGTERM, so that only its own exit can
  // end the grace however slow the machine; short where SIGKILL must come.
  std::chrono::milliseconds grace;
};

class ProcessStop : public ::testing::TestWithParam<StopCase> {
 protected:
  // The shell writes its pid and its grandchild's into `ids` once both run.
  Command command(const std::filesystem::path& ids) const {
    return sh(GetParam().prelude + "; sleep 300 & echo $$ $! > '" + ids.string() + ".tmp'; mv '" +
              ids.string() + ".tmp' '" + ids.string() + "'; wait");
  }
  static std::pair<pid_t, pid_t> read_ids(const std::filesystem::path& ids) {
    std::istringstream fields(wait_for_line(ids));
    pid_t child = 0, grandchild = 0;
    fields >> child >> grandchild;
    return {child, grandchild};
  }
};

TEST_P(ProcessStop, RunEndsTheWholeGroupAndSaysItWasStopped) {
  test::TempHome temp;
  auto ids = temp.path("ids");
  std::stop_source stop;
  std::pair<pid_t, pid_t> pids;
  std::jthread stopper([&] {
    pids = read_ids(ids);
    stop.request_stop();
  });
  auto output = run(command(ids), {.stop = stop.get_token(), .stop_grace = GetParam().grace});
  stopper.join();
  ASSERT_TRUE(output.has_value()) << output.error().text;
  ASSERT_GT(pids.second, 0);
  EXPECT_TRUE(output->stopped);
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->status.signal(), GetParam().ending_signal) << output->status.to_string();
  // The child led a group of its own although the command asked for none.
  EXPECT_TRUE(group_ends(pids.first));
}

TEST_P(ProcessStop, SpawnedChildIsStoppedWithoutAWaiter) {
  test::TempHome temp;
  auto ids = temp.path("ids");
  std::stop_source stop;
  auto child = spawn(command(ids), stop.get_token(), GetParam().grace);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  UniqueFd out = child->take_stdout();
  auto [pid, grandchild] = read_ids(ids);
  ASSERT_EQ(pid, child->pid());

  stop.request_stop();  // returns at once; the grace runs on another thread
  // End of file only once the grandchild, which holds the pipe, is gone.
  EXPECT_EQ(read_all(std::move(out)), "");
  ExitStatus status = child->wait();
  EXPECT_EQ(status.signal(), GetParam().ending_signal) << status.to_string();
  EXPECT_TRUE(child->stopped());
  EXPECT_TRUE(group_ends(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessStop,
    ::testing::Values(StopCase{"HonoursTerm", ":", SIGTERM, 30s},
                      // Ignored signals survive exec: the grandchild ignores it too.
                      StopCase{"IgnoresTerm", "trap '' TERM", SIGKILL, 50ms}),
    [](const auto& info) { return info.param.name; });

TEST(ProcessStopToken, ChildThatEndedOnItsOwnIsNotStopped) {
  std::stop_source stop;
  auto child = spawn(sh("exit 3"), stop.get_token());
  ASSERT_TRUE(child.has_value());
  ExitStatus status = child->wait();
  stop.request_stop();
  EXPECT_EQ(status.code(), 3);
  EXPECT_FALSE(child->stopped());
  EXPECT_EQ(child->stop(), status);
  EXPECT_FALSE(child->stopped());

  auto output = run(sh("echo done"), {.stop = stop.get_token()});
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->stopped);  // requested before the start: stopped at once
}

TEST(ProcessStopToken, WaitEndsOnStopAndLeavesTheChildRunning) {
  auto child = spawn(sh("exec sleep 300"));
  ASSERT_TRUE(child.has_value());
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_EQ(child->wait_until(std::chrono::steady_clock::now() + 300s, stop.get_token()), std::nullopt);
  EXPECT_EQ(child->try_wait(), std::nullopt);
  // sleep honours SIGTERM: a grace that only its exit ends.
  EXPECT_EQ(child->stop(30s).signal(), SIGTERM);
}

// ---- input written while output is read ----

TEST(ProcessInput, ChildPrintingAMebibyteBeforeItReadsThreeGetsAllOfThem) {
  // Neither side can finish its write first: the output fills its pipe long
  // before the child reads, and the input is far more than a pipe holds.
  std::string input(3 * 1024 * 1024, 'i');
  auto command = sh("head -c 1048576 /dev/zero | tr '\\0' o; wc -c");
  command.in = Stdio::from_bytes(input);
  auto output = run(command);
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->out, std::string(1024 * 1024, 'o') + "3145728\n");
  EXPECT_EQ(output->input_failure, std::nullopt);
}

TEST(ProcessInput, ChildThatNeverReadsIsStoppedByTheToken) {
  auto command = sh("exec sleep 300");
  command.in = Stdio::from_bytes(std::string(3 * 1024 * 1024, 'i'));
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  auto output = run(command, {.stop = stop.get_token(), .stop_grace = 30s});
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->stopped);
  EXPECT_EQ(output->status.signal(), SIGTERM);
}

struct InputFailureCase {
  std::string name;
  std::string script;
  bool on_descriptor_three;
  std::optional<InputFailure> failure;
};

class ProcessInputFailure : public ::testing::TestWithParam<InputFailureCase> {};

TEST_P(ProcessInputFailure, IsReportedWithItsErrno) {
  auto command = sh(GetParam().script);
  std::string bytes(1024 * 1024, 'x');  // more than a pipe holds
  if (GetParam().on_descriptor_three) {
    command.pass_fd(3, Stdio::from_bytes(bytes));
  } else {
    command.in = Stdio::from_bytes(bytes);
  }
  auto output = run(command);
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->input_failure, GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessInputFailure,
    ::testing::Values(InputFailureCase{"StdinReadWhole", "cat > /dev/null", false, std::nullopt},
                      InputFailureCase{"StdinClosedUnread", "exec 0<&-; echo ignored", false, InputFailure{0, EPIPE}},
                      InputFailureCase{"ThreeReadWhole", "cat <&3 > /dev/null", true, std::nullopt},
                      InputFailureCase{"ThreeClosedUnread", "exec 3<&-; sleep 0", true, InputFailure{3, EPIPE}}),
    [](const auto& info) { return info.param.name; });

// ---- descriptors beyond 0-2 ----

TEST(ProcessPassedFds, ReachTheChildAndNothingElseDoes) {
  test::TempHome temp;
  auto file_path = temp.write_file("borrowed.txt", "from a file\n");
  UniqueFd file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  // Opened without close-on-exec, as a careless library would: one between
  // the passed descriptors, one above them.
  UniqueFd null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd leaked_between(::fcntl(null_device.get(), F_DUPFD, 4));
  ASSERT_TRUE(leaked_between.valid());
  int high = leaked_between.get() + 1;
  UniqueFd leaked_above(::fcntl(null_device.get(), F_DUPFD, high + 1));
  ASSERT_TRUE(leaked_above.valid());

  // The file's own number is also a target, so passing it must not be
  // spoilt by the descriptor that lands there first.
  int file_number = file.get();
  auto command = sh("ls -v /proc/$$/fd; cat /dev/fd/3; cat <&" + std::to_string(high) + "; :");
  command.pass_fd(3, Stdio::from_bytes("config line\n"));
  command.pass_fd(high, Stdio::from_fd(file_number));
  if (file_number != 3 && file_number != high) command.pass_fd(file_number, Stdio::null());
  auto output = run(command);
  ASSERT_TRUE(output.has_value()) << output.error().text;
  std::set<int> expected{0, 1, 2, 3, high};
  if (file_number != 3 && file_number != high) expected.insert(file_number);
  std::string listing;
  for (int fd : expected) listing += std::to_string(fd) + "\n";
  EXPECT_EQ(output->out, listing + "config line\nfrom a file\n");
}

TEST(ProcessPassedFds, BadTargetsStartNothing) {
  for (std::vector<int> targets : {std::vector<int>{2}, std::vector<int>{0}, std::vector<int>{3, 3},
                                   std::vector<int>{-1}, std::vector<int>{1 << 20}}) {
    auto command = sh("echo ran");
    for (int target : targets) command.pass_fd(target, Stdio::null());
    auto output = run(command);
    ASSERT_FALSE(output.has_value()) << targets.front();
    EXPECT_EQ(output.error().error, EINVAL);
  }
}

}  // namespace
}  // namespace quillora::base
