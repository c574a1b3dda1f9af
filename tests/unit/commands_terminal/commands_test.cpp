/*
 * Drives the terminal commands against real bash: a test opens windows, spawns a shell with a
 * channel, types bytes into it and runs the event loop until the awaited text or exit message is
 * there. Ids come from one counter that all windows share and that starts at 0 in each test, so
 * the next id can be predicted. The terminal also echoes the typed line, which is why most awaited
 * text is made by shell arithmetic. The exact error text of a refusal shows which check ran first.
 */
#include "commands_terminal/register.h"

#include <algorithm>
#include <csignal>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "unit/commands_terminal/terminal_app.h"

namespace quillora::commands_terminal {
namespace {

using framework::WindowUrl;
using testing::TerminalApp;
using framework::headless::PendingCall;
using namespace std::chrono_literals;

class TerminalCommands : public TerminalApp {};

TEST_F(TerminalCommands, TheStartPageGetsAShellInTheHomeFolder) {
  open("main");
  std::string channel;
  auto id = spawn("main", channel);
  EXPECT_EQ(id, 0u);
  // The echoed input holds "$((6*7))-done", so finding 42-done proves that bash ran the line. The
  // part before the colon is its working folder.
  EXPECT_EQ(type("main", id, "echo \"$PWD:$((6*7))-done\"\r"), ok(nullptr));
  EXPECT_TRUE(wait_for_text("main", channel, shell_.home.home().string() + ":42-done"));
  // Both ends of the range in one call, 1000 columns and 1 row. stty prints rows before columns,
  // hence "1 1000".
  EXPECT_EQ(call("main", "terminal_resize", {{"id", id}, {"columns", 1000}, {"rows", 1}}), ok(nullptr));
  EXPECT_EQ(type("main", id, "echo \"$(stty size)-size\"\r"), ok(nullptr));
  EXPECT_TRUE(wait_for_text("main", channel, "1 1000-size"));
}

TEST_F(TerminalCommands, SizesOutsideOneToAThousandAreRefusedFirst) {
  open("presenter-main");  // a window that would be refused otherwise
  open("main");
  struct Case {
    int columns;
    int rows;
  };
  // Each pair is one step outside the range in one dimension and valid in the other. A presenter
  // window would get not-available for a valid size, so invalid-size shows that the size is
  // checked before the window.
  for (auto [columns, rows] : {Case{0, 24}, Case{80, 0}, Case{1001, 24}, Case{80, 1001}}) {
    std::string channel = harness_.create_channel("presenter-main");
    EXPECT_EQ(call("presenter-main", "terminal_spawn", {{"columns", columns}, {"rows", rows}, {"events", channel}}),
              error("invalid-size"));
    EXPECT_EQ(call("presenter-main", "terminal_resize", {{"id", 0}, {"columns", columns}, {"rows", rows}}),
              error("invalid-size"));
  }
  std::string channel;
  auto id = spawn("main", channel, 1, 1000);
  EXPECT_EQ(call("main", "terminal_resize", {{"id", id}, {"columns", 1}, {"rows", 1000}}), ok(nullptr));
  EXPECT_EQ(call("main", "terminal_resize", {{"id", id + 1}, {"columns", 1}, {"rows", 1000}}), error("closed"));
}

TEST_F(TerminalCommands, OneLiveTerminalPerWindowAndANewIdAfterAKill) {
  open("main");
  open("document-1", WindowUrl::embedded("index.html"));
  std::string first_channel, other_channel, channel;
  auto first = spawn("main", first_channel);
  std::string again = harness_.create_channel("main");
  EXPECT_EQ(call("main", "terminal_spawn", {{"columns", 80}, {"rows", 24}, {"events", again}}), error("busy"));
  auto other = spawn("document-1", other_channel);  // another window has its own
  EXPECT_EQ(other, first + 1);                      // the busy attempt took no id

  EXPECT_EQ(type("main", first, "echo $$-pid\r"), ok(nullptr));
  ASSERT_TRUE(wait_for_text("main", first_channel, "-pid"));
  EXPECT_EQ(call("document-1", "terminal_kill", {{"id", first}}), error("closed"));  // not its terminal
  EXPECT_EQ(call("main", "terminal_kill", {{"id", first}}), ok(nullptr));
  // The exit message is already queued when the kill has answered, so a single pump has to deliver
  // it and no waiting loop is used.
  harness_.pump();
  auto last = last_message("main", first_channel);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["kind"], "exit");
  EXPECT_EQ(call("main", "terminal_kill", {{"id", first}}), error("closed"));

  // With first at 0 and other at 1, this terminal gets 2: a kill frees the window but not the id,
  // so a late call with the old id cannot reach the new shell.
  auto next = spawn("main", channel);
  EXPECT_EQ(next, other + 1);
}

TEST_F(TerminalCommands, KillReturnsOnceTheShellsSessionIsGone) {
  open("main");
  std::string channel;
  auto id = spawn("main", channel);
  // Interactive bash gives a background job its own process group but leaves it in the shell's
  // session, so the kill must clear the whole session and not just bash.
  EXPECT_EQ(type("main", id, "sleep 30 &\r"), ok(nullptr));
  pid_t shell = shell_pid("main", channel, id);
  ASSERT_TRUE(harness_.run_until([&] { return running_in_session(shell, "sleep"); }));
  // Guards the last check, which would pass without the kill having done anything if the session
  // already looked empty.
  ASSERT_FALSE(test::live_session_processes(shell).empty());
  EXPECT_EQ(call("main", "terminal_kill", {{"id", id}}), ok(nullptr));
  EXPECT_TRUE(test::live_session_processes(shell).empty());
}

TEST_F(TerminalCommands, WritesUpToSixtyFourKibibytes) {
  open("main");
  std::string channel;
  auto id = spawn("main", channel);
  // Exactly the limit is accepted and one byte more is refused. Spaces without a return give bash
  // no command to run.
  const std::string largest(terminal::kMaxInputBytes, ' ');
  EXPECT_EQ(type("main", id, largest), ok(nullptr));
  EXPECT_EQ(type("main", id, largest + " "), error("input-too-large"));
  EXPECT_EQ(type("main", id + 1, largest + " "), error("closed"));  // a wrong id wins over the size
}

TEST_F(TerminalCommands, AShellThatEndedLeavesRoomForANewOne) {
  open("main");
  std::string channel, next_channel;
  auto id = spawn("main", channel);
  EXPECT_EQ(type("main", id, "exit 4\r"), ok(nullptr));
  ASSERT_TRUE(harness_.run_until([&] {
    auto last = last_message("main", channel);
    return last && (*last)["kind"] == "exit";
  }));
  EXPECT_EQ((*last_message("main", channel))["code"], 4);
  // The exit message can reach the page before the table has let the entry go, so a write is
  // retried until the id counts as closed. A spawn before that could still answer busy.
  ASSERT_TRUE(harness_.run_until([&] { return type("main", id, "x") == error("closed"); }));
  spawn("main", next_channel);
}

TEST_F(TerminalCommands, AFailedStartUsesUpItsId) {
  // deck.vexa is named but not created, so the folder is empty, as std::filesystem::remove
  // requires. The shell is then left without a folder to start in.
  auto gone = shell_.home.make_dir("gone");
  open("document-1", WindowUrl::external(testing::kSessionPage));
  give_document("document-1", gone / "deck.vexa");
  std::filesystem::remove(gone);
  std::string channel = harness_.create_channel("document-1");
  EXPECT_EQ(call("document-1", "terminal_spawn", {{"columns", 80}, {"rows", 24}, {"events", channel}}),
            error("start-failed"));
  EXPECT_TRUE(harness_.channel_messages("document-1", channel).empty());
  open("main");
  std::string main_channel;
  // Id 0 went to the failed start, unlike a busy refusal, which takes none.
  EXPECT_EQ(spawn("main", main_channel), 1u);
}

TEST_F(TerminalCommands, ListsTheAgentToolsOnTheLoginPath) {
  open("main");
  EXPECT_EQ(call("main", "terminal_agent_clis"), ok(nlohmann::ordered_json::array()));
}

TEST_F(TerminalCommands, LaunchesAnAgentToolInTheDocumentsFolderOnlyAtThePrompt) {
  shell_.add_tool("codex");
  // The quote and the spaces would break any step that hands the path to a shell unquoted.
  auto folder = shell_.home.make_dir("it's a deck");
  open("document-1", WindowUrl::external(testing::kSessionPage));
  give_document("document-1", folder / "deck.vexa");
  EXPECT_EQ(call("document-1", "terminal_agent_clis"), ok(nlohmann::ordered_json::parse(R"(["codex"])")));

  std::string channel;
  auto id = spawn("document-1", channel);
  pid_t shell = shell_pid("document-1", channel, id);
  // A job of the user's, until the test ends it.
  EXPECT_EQ(type("document-1", id, "sleep 300; echo $((3*3))-slept\r"), ok(nullptr));
  ASSERT_TRUE(harness_.run_until([&] { return running_in_session(shell, "sleep"); }));
  EXPECT_EQ(call("document-1", "terminal_launch_agent", {{"id", id}, {"preset", "codex"}}), error("busy"));
  // Ends the job but not bash, which goes on to the echo after the semicolon. The 9 shows that the
  // text is output and not the echoed line.
  for (pid_t pid : test::live_session_processes(shell)) {
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    if (std::string name; std::getline(comm, name) && name == "sleep") ::kill(pid, SIGTERM);
  }
  ASSERT_TRUE(wait_for_text("document-1", channel, "9-slept"));
  ASSERT_TRUE(test::eventually([&] { return test::shell_in_foreground(shell); }))
      << "bash never took its terminal back after the job";
  EXPECT_EQ(call("document-1", "terminal_launch_agent", {{"id", id}, {"preset", "codex"}}), ok(nullptr));
  EXPECT_TRUE(wait_for_text("document-1", channel, "codex-in:" + folder.string()));
  EXPECT_EQ(call("document-1", "terminal_launch_agent", {{"id", id + 1}, {"preset", "codex"}}), error("closed"));
}

TEST_F(TerminalCommands, StoppingAWindowEndsItsShellButKeepsTheEntryUntilItIsReaped) {
  open("main");
  std::string channel, next_channel;
  auto id = spawn("main", channel);
  pid_t first = shell_pid("main", channel, id);
  terminals().stop_window("main");
  ASSERT_TRUE(harness_.run_until([&] {
    auto last = last_message("main", channel);
    return last && (*last)["kind"] == "exit";
  }));
  ASSERT_TRUE(harness_.run_until([&] { return type("main", id, "x") == error("closed"); }));
  EXPECT_TRUE(test::live_session_processes(first).empty());
  auto next = spawn("main", next_channel);
  pid_t second = shell_pid("main", next_channel, next);
  // The session must be empty when shutdown returns, so the loop is not run before the check. The
  // fixture's destructor calls it again, so a second call must do no harm.
  terminals().shutdown();
  EXPECT_TRUE(test::live_session_processes(second).empty());
  harness_.pump();
  auto last = last_message("main", next_channel);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["kind"], "exit");
}


// Commands that wait (a launch reply, a kill's reaping, the login PATH
// probe) must leave the task workers free: more of them than there are
// workers are in flight while another task command answers.
TEST_F(TerminalCommands, WaitingCommandsHoldNoTaskWorker) {
  open("main");
  open("document-1", WindowUrl::embedded("index.html"));
  std::string channel, other_channel;
  auto id = spawn("main", channel);
  auto other = spawn("document-1", other_channel);
  // The shell stops reading: queued input stays queued, and so do launches.
  EXPECT_EQ(type("main", id, "stty raw -echo; echo $((4+4))-deaf; sleep 4\r"), ok(nullptr));
  // Raw mode followed by a four-second sleep gives a stretch in which nobody reads the terminal.
  // The checks up to the listing's answer must fit into it.
  ASSERT_TRUE(wait_for_text("main", channel, "8-deaf"));
  const std::string block(terminal::kMaxInputBytes, 'x');
  for (int i = 0; i < 3; ++i) EXPECT_EQ(type("main", id, block), ok(nullptr));

  std::vector<PendingCall> launches;
  // Five launches and the kill make six waiting commands against the fixture's four workers. If
  // each held a worker, the listing could not be answered while the launches are still open.
  for (int i = 0; i < 5; ++i) {
    launches.push_back(start_call("main", "terminal_launch_agent", {{"id", id}, {"preset", "claude"}}));
  }
  PendingCall kill = start_call("document-1", "terminal_kill", {{"id", other}});
  PendingCall listed = start_call("document-1", "terminal_agent_clis");
  ASSERT_TRUE(harness_.run_until([&] { return listed.settled(); }));
  for (const auto& launch : launches) EXPECT_FALSE(launch.settled()) << "answered before the task command";
  EXPECT_EQ(listed.answer(), ok(nlohmann::ordered_json::array()));
  ASSERT_TRUE(harness_.run_until([&] {
    return kill.settled() && std::ranges::all_of(launches, [](const PendingCall& c) { return c.settled(); });
  }));
  EXPECT_EQ(kill.answer(), ok(nullptr));
  for (const auto& launch : launches) EXPECT_EQ(launch.answer(), error("busy"));
}

}  // namespace
}  // namespace quillora::commands_terminal
