#include "terminal/process.h"

#include <csignal>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/process.h"
#include "unit/terminal/terminal_fixture.h"

namespace quillora::terminal::process {
namespace {

// A session leader that, on SIGUSR1, starts a long sleep in its session and
// writes its pid to "late" (through a rename, so the file is whole once it
// shows).
constexpr const char* kForksOnRequest = R"SH(
trap 'sleep 300 & echo $! >"$1/late.tmp"; mv "$1/late.tmp" "$1/late"' USR1
: >"$1/ready"
while :; do sleep 0.05; done
)SH";

// A process started while the session is being killed, after the scan that
// lists its members, is killed too.
TEST(SessionKill, AProcessStartedAfterTheScanIsKilledToo) {
  test::TempHome home;
  base::Command command("/bin/bash", {"-c", kForksOnRequest, "leader", home.root().string()});
  command.group = base::ProcessGroup::kNewSession;
  auto leader = base::spawn(command);
  ASSERT_TRUE(leader.has_value()) << leader.error().text;
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(home.path("ready")); }));

  // The first scan lists the members, then the leader forks before any
  // signal is sent.
  std::optional<pid_t> late;
  const MemberScan scan = [&](pid_t session) {
    std::vector<pid_t> members = session_members(session);
    if (!late) {
      ::kill(session, SIGUSR1);
      EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(home.path("late")); }));
      late = std::stoi(home.read_file("late"));
    }
    return members;
  };
  kill_session(leader->pid(), std::chrono::seconds(30), scan);

  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(test::eventually([&] { return test::process_gone(*late); })) << "the late sleep " << *late << " still runs";
  EXPECT_EQ(leader->wait().signal(), SIGKILL);
  EXPECT_TRUE(test::live_session_processes(leader->pid()).empty());
  ::kill(*late, SIGKILL);  // a survivor must not outlive the test
}

}  // namespace
}  // namespace quillora::terminal::process
