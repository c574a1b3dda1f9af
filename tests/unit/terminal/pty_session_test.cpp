#include "terminal/pty_session.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "terminal/agents.h"
#include "unit/terminal/terminal_fixture.h"

namespace quillora::terminal {
namespace {

using namespace std::chrono_literals;
using test::RecordedChannel;
using test::ShellHome;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

WriteRequest typed(std::string_view text) { return WriteRequest{bytes_of(text)}; }

bool installed(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

// The name of a row of a table, as the test's name shows it.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// "bash" for "/bin/bash": the name of a row of a table by shell.
std::string shell_name(const testing::TestParamInfo<std::string>& info) {
  return std::filesystem::path(info.param).filename().string();
}

struct Running {
  RecordedChannel page;
  std::unique_ptr<PtySession> session;
};

Running start(const base::Context& context, const std::filesystem::path& folder, WindowSize size = {24, 80},
              SessionTimings timings = {}) {
  Running running;
  auto session = PtySession::open(7, folder, size, running.page.channel, context, timings);
  EXPECT_TRUE(session.has_value()) << session.error();
  if (session) running.session = std::move(*session);
  return running;
}

// `program` as the login shell, set up by typing `setup`: it has run once
// this returns.
Running start_ready(const ShellHome& shell, const std::string& program, const std::string& setup,
                    SessionTimings timings = {}) {
  Running running = start(shell.context(program), shell.home.home(), {24, 80}, timings);
  if (!running.session) return running;
  EXPECT_TRUE(running.session->request(typed(setup + "echo $((6*7))-ready\r")));
  EXPECT_TRUE(running.page.link->wait_for_text("42-ready")) << running.page.link->output();
  return running;
}

// The launch of the stand-in "claude" in `folder`; its reply.
std::shared_ptr<LaunchReply> launch_in(PtySession& session, const std::filesystem::path& folder) {
  auto line = agents::launch_line(folder.string(), agents::AgentCli::kClaude);
  EXPECT_TRUE(line.has_value());
  if (!line) return std::make_shared<LaunchReply>();  // never answered: "busy"
  auto reply = session.launch(*line);
  EXPECT_TRUE(reply.has_value());
  return reply ? *reply : std::make_shared<LaunchReply>();
}

base::Context standin(const ShellHome& shell, std::string mode,
                      std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.emplace_back("STANDIN_MODE", std::move(mode));
  extra.emplace_back("STANDIN_RECORD", shell.home.path("record").string());
  return shell.context(test::pty_standin(), extra);
}

// The master end of `shell`'s terminal among this process's descriptors
// (the session's worker holds it), found by the terminal's number.
std::optional<int> terminal_master_of(pid_t shell) {
  std::error_code error;
  const auto slave = std::filesystem::read_symlink(fmt::format("/proc/{}/fd/0", shell), error);
  if (error) return std::nullopt;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::stoi(entry.path().filename().string());
    unsigned number = 0;
    if (::ioctl(fd, TIOCGPTN, &number) == 0 && slave == fmt::format("/dev/pts/{}", number)) return fd;
  }
  return std::nullopt;
}

// True when the terminal takes no more input: a program that reads nothing
// has let it fill, and a writer would wait.
bool terminal_full(int master) {
  pollfd polled{master, POLLOUT, 0};
  return ::poll(&polled, 1, 0) == 0;
}

// Every "output" event holds 1 to 1024 bytes, and exactly one "exit" comes
// last.
void expect_well_formed(const std::vector<nlohmann::ordered_json>& events) {
  ASSERT_FALSE(events.empty());
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["kind"], "output") << i;
    ASSERT_EQ(events[i].size(), 2u);
    ASSERT_GE(events[i]["bytes"].size(), 1u);
    ASSERT_LE(events[i]["bytes"].size(), kReadChunk);
  }
  EXPECT_EQ(events.back()["kind"], "exit");
  EXPECT_EQ(events.back().size(), 2u);
}

TEST(PtySession, RealBashRunsTypedLinesAndReportsItsOwnExitCode) {
  ShellHome shell;
  auto running = start(shell.context(), shell.home.home());
  auto& session = *running.session;
  ASSERT_TRUE(session.request(typed("echo $((6*7))-done\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("42-done"));
  // A burst longer than one read arrives whole and in order.
  ASSERT_TRUE(session.request(typed("for i in $(seq 1000 1999); do printf %s $i; done; echo =end\r")));
  std::string expected;
  for (int i = 1000; i < 2000; ++i) expected += std::to_string(i);
  ASSERT_TRUE(running.page.link->wait_for_text(expected + "=end"));
  ASSERT_TRUE(session.request(ResizeRequest{{40, 120}}));
  ASSERT_TRUE(session.request(typed("echo \"$(stty size)-size\"\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("40 120-size"));
  ASSERT_TRUE(session.request(typed("exit 7\r")));
  ASSERT_TRUE(running.page.link->wait_for_exit());
  EXPECT_EQ(running.page.link->exit_code(), 7u);
  EXPECT_TRUE(test::eventually([&] { return session.finished(); }));
  expect_well_formed(running.page.link->messages());
  EXPECT_EQ(session.request(typed("echo late\r")).error(), "closed");
}

// What closing the window would end: the program the user runs, never the
// idle shell, and nothing once the program has ended or the shell is gone.
TEST(PtySession, TheForegroundProgramIsNamedWhileItRunsAndOnlyThen) {
  ShellHome shell;
  auto running = start(shell.context(), shell.home.home());
  auto& session = *running.session;
  ASSERT_TRUE(session.request(typed("echo at-$((1+1))-prompt\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("at-2-prompt"));
  EXPECT_TRUE(test::eventually([&] { return test::shell_in_foreground(session.pid()); }));
  EXPECT_EQ(process::foreground_program(session.pid()), std::nullopt) << "the idle shell";

  ASSERT_TRUE(session.request(typed("sleep 600\r")));
  ASSERT_TRUE(test::eventually([&] { return process::foreground_program(session.pid()) == "sleep"; }));
  ASSERT_TRUE(session.request(typed("\x03")));  // Ctrl+C
  EXPECT_TRUE(test::eventually([&] { return !process::foreground_program(session.pid()).has_value(); }));

  // A pipeline runs as one group, named after its first process.
  ASSERT_TRUE(session.request(typed("cat | cat\r")));
  ASSERT_TRUE(test::eventually([&] { return process::foreground_program(session.pid()) == "cat"; }));
  // The interrupt flushes whatever was typed after it: the exit waits.
  ASSERT_TRUE(session.request(typed("\x03")));
  ASSERT_TRUE(test::eventually([&] { return !process::foreground_program(session.pid()).has_value(); }));
  ASSERT_TRUE(session.request(typed("exit\r")));
  ASSERT_TRUE(running.page.link->wait_for_exit());
  EXPECT_TRUE(test::eventually([&] { return session.finished(); }));
  EXPECT_EQ(process::foreground_program(session.pid()), std::nullopt) << "the shell is gone";
}

TEST(PtySession, AShellEndedBySignalExitsWithOne) {
  ShellHome shell;
  auto running = start(shell.context(), shell.home.home());
  ASSERT_TRUE(running.session->request(typed("kill -9 $$\r")));
  ASSERT_TRUE(running.page.link->wait_for_exit());
  EXPECT_EQ(running.page.link->exit_code(), 1u);
}

TEST(PtySession, StartsALoginShellInTheFolderWithTheTerminalsSize) {
  ShellHome shell;
  auto folder = shell.home.make_dir("deck folder");
  auto running = start(standin(shell, "env"), folder, {30, 100});
  ASSERT_TRUE(running.page.link->wait_for_text("24-ready"));
  EXPECT_EQ(shell.home.read_file("record"), fmt::format("-l|{}|xterm-256color|truecolor|30 100\n", folder.string()));
}

TEST(PtySession, AFailedStartSendsNothing) {
  ShellHome shell;
  RecordedChannel page;
  auto missing_folder = PtySession::open(1, shell.home.path("gone"), {24, 80}, page.channel, shell.context());
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error(), "start-failed");
  auto missing_shell = PtySession::open(2, shell.home.home(), {24, 80}, page.channel,
                                        shell.context(shell.home.path("no-shell").string()));
  ASSERT_FALSE(missing_shell.has_value());
  EXPECT_EQ(missing_shell.error(), "start-failed");
  EXPECT_TRUE(page.link->messages().empty());
}

TEST(PtySession, DroppingARunningSessionHangsUpThenKillsItsWholeSession) {
  ShellHome shell;
  SessionTimings timings;
  // The worker always waits out the grace after the hang-up; it is the
  // room a loaded machine gets to run the trap (half a second was not).
  timings.hangup_grace = 5s;
  auto running = start(standin(shell, "hangup"), shell.home.home(), {24, 80}, timings);
  ASSERT_TRUE(running.page.link->wait_for_text("21-ready"));
  pid_t leader = running.session->pid();
  ASSERT_FALSE(test::live_session_processes(leader).empty());
  running.session.reset();  // returns once the shell is reaped
  EXPECT_EQ(shell.home.read_file("record"), "HUP\n");
  // The rest of the session was killed before the shell, but a killed
  // process still shows until the machine gets round to ending it.
  EXPECT_TRUE(test::eventually([&] { return test::live_session_processes(leader).empty(); }))
      << "still running: " << test::live_session_processes(leader).size();
  EXPECT_EQ(running.page.link->exit_code(), 1u);
  expect_well_formed(running.page.link->messages());
}

TEST(PtySession, AJobLeftBehindIsKilledOnceTheShellExits) {
  ShellHome shell;
  auto running = start(standin(shell, "background"), shell.home.home());
  ASSERT_TRUE(running.page.link->wait_for_exit());
  EXPECT_EQ(running.page.link->exit_code(), 3u);
  pid_t job = std::stoi(shell.home.read_file("record"));
  // Whether the job sees the kernel's hang-up first is a race with the
  // worker's kill; that it is gone is not.
  EXPECT_TRUE(test::eventually([&] { return test::process_gone(job); }));
}

// A shell that reads nothing for a while keeps the worker busy writing, so
// requests pile up in the queue until it refuses them.
TEST(PtySession, RequestsPileUpBehindUnwrittenInputUntilTheQueueIsFull) {
  ShellHome shell;
  // The shell reads only once the test has counted.
  const auto go = shell.home.path("go");
  auto running = start(standin(shell, "deaf", {{"STANDIN_GO", go.string()}, {"STANDIN_READ", "0.5"}}),
                       shell.home.home());
  auto& session = *running.session;
  ASSERT_TRUE(running.page.link->wait_for_text("22-ready"));
  const auto master = terminal_master_of(session.pid());
  ASSERT_TRUE(master.has_value()) << "no terminal of the shell among the test's descriptors";
  const std::string block(kMaxInputBytes, 'x');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(session.request(typed(block)));
  // The worker takes what the terminal absorbs, then stalls.
  ASSERT_TRUE(test::eventually([&] { return terminal_full(*master); })) << "the terminal never filled";
  int accepted = 0;
  std::expected<void, std::string> last;
  while ((last = session.request(typed("y"))) && accepted < 100) ++accepted;
  EXPECT_EQ(last.error(), "busy");
  // The kernel absorbs at most one block and a bit: the worker holds the
  // next one, so one or two blocks still wait beside the small writes.
  EXPECT_GE(accepted, 14);
  EXPECT_LE(accepted, 15);
  shell.home.write_file("go", "");
  // Once the shell has gone, every request is "closed".
  ASSERT_TRUE(running.page.link->wait_for_exit());
  EXPECT_TRUE(test::eventually([&] { return session.finished(); }));
  EXPECT_EQ(session.request(typed("z")).error(), "closed");
  EXPECT_EQ(session.launch("z").error(), "closed");
}

TEST(PtySession, LaunchLinesAreLimitedLikeInput) {
  ShellHome shell;
  auto running = start(standin(shell, "deaf", {{"STANDIN_SLEEP", "1"}, {"STANDIN_READ", "0.2"}}), shell.home.home());
  EXPECT_EQ(running.session->launch(std::string(kMaxInputBytes + 1, 'a')).error(), "input-too-large");
  EXPECT_TRUE(running.session->launch(std::string(kMaxInputBytes, 'a')).has_value());
}

// The worker must never type a launch its waiter has already answered
// "busy": the user would see an agent start long after being told no.
TEST(PtySession, ALaunchAnsweredBusyIsNeverTypedLater) {
  ShellHome shell;
  // The shell reads nothing until the launch has been answered, then
  // reads up to a last write queued behind the launch: a wrongly typed
  // line would come before it.
  const std::string block(kMaxInputBytes, 'x');
  const std::string last = "LAST-WRITE";
  const auto go = shell.home.path("go");
  auto running = start(standin(shell, "deaf", {{"STANDIN_GO", go.string()},
                                               {"STANDIN_BYTES", std::to_string(2 * block.size() + last.size())}}),
                       shell.home.home());
  auto& session = *running.session;
  ASSERT_TRUE(running.page.link->wait_for_text("22-ready"));
  ASSERT_TRUE(session.request(typed(block)));
  ASSERT_TRUE(session.request(typed(block)));
  auto reply = session.launch("LAUNCHED-LINE\r");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)->wait(100ms).error(), "busy");
  ASSERT_TRUE(session.request(typed(last)));
  shell.home.write_file("go", "");
  ASSERT_TRUE(running.page.link->wait_for_exit());
  std::string seen = shell.home.read_file("record");
  EXPECT_EQ(seen, block + block + last);
}

TEST(PtySession, ALaunchWaitsForTheShellsPromptAndRunsInTheFolder) {
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("it's here");
  auto running = start(shell.context(), folder);
  auto& session = *running.session;
  pid_t leader = session.pid();
  auto line = agents::launch_line(folder.string(), agents::AgentCli::kClaude);
  ASSERT_TRUE(line.has_value());

  // A job in the foreground until the test ends it.
  ASSERT_TRUE(session.request(typed("sleep 300; echo $((5*5))-slept\r")));
  auto sleeper = [&]() -> std::optional<pid_t> {
    for (pid_t pid : test::live_session_processes(leader)) {
      std::ifstream comm(fmt::format("/proc/{}/comm", pid));
      std::string name;
      if (std::getline(comm, name) && name == "sleep") return pid;
    }
    return std::nullopt;
  };
  auto sleeping = [&] { return sleeper().has_value(); };
  ASSERT_TRUE(test::eventually(sleeping));
  auto refused = session.launch(*line);
  ASSERT_TRUE(refused.has_value());
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ((*refused)->wait(120s).error(), "busy");
  // The worker said so; the time-out would have taken twice as long.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);
  if (auto pid = sleeper()) ::kill(*pid, SIGTERM);

  ASSERT_TRUE(running.page.link->wait_for_text("25-slept"));
  ASSERT_TRUE(test::eventually([&] { return !sleeping(); }));
  ASSERT_TRUE(test::eventually([&] { return test::shell_in_foreground(session.pid()); }))
      << "bash never took its terminal back after the job";
  auto accepted = session.launch(*line);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE((*accepted)->wait(2s).has_value());
  EXPECT_TRUE(running.page.link->wait_for_text("claude-in:" + folder.string()));
  EXPECT_EQ(running.page.link->output().find("claude-in:", 0) ,
            running.page.link->output().rfind("claude-in:"));  // typed once
}

// Text the user left at the prompt, with the cursor in its middle, must
// not become part of the launch line.
TEST(PtySession, ALaunchClearsWhatIsLeftTypedAtThePrompt) {
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("deck folder");
  auto running = start(shell.context(), folder);
  auto& session = *running.session;
  ASSERT_TRUE(session.request(typed("echo $((6*7))-ready\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("42-ready"));
  // Two Ctrl+B: the cursor stands inside the left-over text.
  ASSERT_TRUE(session.request(typed("echo left-over-text \x02\x02")));
  ASSERT_TRUE(running.page.link->wait_for_text("left-over-text"));
  auto line = agents::launch_line(folder.string(), agents::AgentCli::kClaude);
  ASSERT_TRUE(line.has_value());
  auto accepted = session.launch(*line);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE((*accepted)->wait(30s).has_value());
  EXPECT_TRUE(running.page.link->wait_for_text("claude-in:" + folder.string()))
      << running.page.link->output();
  ASSERT_TRUE(session.request(typed("echo $((6*8))-done\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("48-done"));
  const std::string output = running.page.link->output();
  EXPECT_EQ(output.find("left-over-text cd"), std::string::npos) << output;
  EXPECT_EQ(output.find("claude-in:" + shell.home.home().string() + "\r"), std::string::npos) << output;
}

// A line the user left pending (a trailing backslash, an open quote) must
// not take the launch line as its continuation: the tool starts in the
// deck's folder, and no part of the folder's name runs.
class ALaunchEndsALineLeftPending : public testing::TestWithParam<std::string> {};

TEST_P(ALaunchEndsALineLeftPending, InTheShell) {
  const std::string program = GetParam();
  if (!installed(program)) GTEST_SKIP() << program << " is not installed here";
  for (std::string_view pending : {"echo \\\r", "echo 'open\r", "echo \"open\r"}) {
    SCOPED_TRACE(std::string(pending));
    ShellHome shell;
    shell.add_tool("claude");
    auto folder = shell.home.make_dir("d;touch pwned;'x");
    // Elsewhere: a launch that joined the pending line would start the
    // tool where the shell is.
    auto running = start(shell.context(program), shell.home.home());
    auto& session = *running.session;
    // A continuation prompt of its own, which the echo of this line
    // does not show: the test sees when the shell waits for more.
    ASSERT_TRUE(session.request(typed("PS2=MO''RE:; echo $((6*7))-ready\r")));
    ASSERT_TRUE(running.page.link->wait_for_text("42-ready"));
    ASSERT_TRUE(session.request(typed(pending)));
    ASSERT_TRUE(running.page.link->wait_for_text("MORE:")) << running.page.link->output();
    auto line = agents::launch_line(folder.string(), agents::AgentCli::kClaude);
    ASSERT_TRUE(line.has_value());
    auto accepted = session.launch(*line);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_TRUE((*accepted)->wait(30s).has_value());
    EXPECT_TRUE(running.page.link->wait_for_text("claude-in:" + folder.string() + "\r"))
        << running.page.link->output();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(shell.home.root())) {
      EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PtySession, ALaunchEndsALineLeftPending,
                         testing::Values("/bin/bash", "/bin/sh", "/usr/bin/zsh"), shell_name);

// A shell that ignores the interrupt, or blocks it, would keep a line left
// pending and take the launch line as its continuation: the tool would
// start where the shell is. So would one whose own handler keeps the line
// (zsh decides in a handler of its own, which the signal masks do not
// show): it shows no fresh prompt. The launch is refused with a sentence
// and nothing is typed.
struct KeptLine {
  std::string name;
  std::string program;
  std::string setup;
  const char* refusal;
};

class ALaunchIsRefusedWhereTheInterruptMayKeepTheLine : public testing::TestWithParam<KeptLine> {};

TEST_P(ALaunchIsRefusedWhereTheInterruptMayKeepTheLine, AndTypesNothing) {
  const KeptLine& c = GetParam();
  if (!installed(c.program)) GTEST_SKIP() << c.program << " is not installed here";
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("deck");
  auto running = start_ready(shell, c.program, c.setup + "PS2=MO''RE:; ");
  ASSERT_TRUE(running.session);
  auto& session = *running.session;
  ASSERT_TRUE(session.request(typed("echo \\\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("MORE:")) << running.page.link->output();
  EXPECT_EQ(launch_in(session, folder)->wait(30s), std::unexpected(std::string(c.refusal)));
  // The pending line still waits for its end: nothing joined it.
  ASSERT_TRUE(session.request(typed("pending-$((2+3))\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("pending-5")) << running.page.link->output();
  EXPECT_EQ(running.page.link->output().find("claude-in:"), std::string::npos) << running.page.link->output();
}

INSTANTIATE_TEST_SUITE_P(
    PtySession, ALaunchIsRefusedWhereTheInterruptMayKeepTheLine,
    testing::Values(KeptLine{"bash_trap_ignore", "/bin/bash", "trap '' INT; ", kLaunchIgnoresInterrupt},
                    KeptLine{"blocked", std::string(QUILLORA_STANDINS_DIR) + "/shell-blocking-interrupt", "",
                             kLaunchIgnoresInterrupt},
                    KeptLine{"zsh_trap_ignore", "/usr/bin/zsh", "trap '' INT; ", kLaunchKeptTheLine},
                    KeptLine{"zsh_TRAPINT", "/usr/bin/zsh", "TRAPINT() { return 0 }; ", kLaunchKeptTheLine}),
    row_name<KeptLine>);

// Text typed at the prompt without Enter must never become the start of
// the launch line (`rm -rf ` would take the deck's folder as its argument).
// In line mode (dash; bash without line editing) the terminal itself holds
// that text, which no interrupt sent to the shell throws away, and erases
// it only with its own kill character, which the user may have changed: a
// Ctrl+U would be typed as text. Without a kill character the launch is
// refused with a sentence.
struct TypedAhead {
  std::string name;
  std::string program;
  std::string setup;
  std::optional<std::string> refusal;
};

class ALaunchNeverTypesBehindTextLeftAtThePrompt : public testing::TestWithParam<TypedAhead> {};

TEST_P(ALaunchNeverTypesBehindTextLeftAtThePrompt, WhateverTheKillCharacter) {
  const TypedAhead& c = GetParam();
  if (!installed(c.program)) GTEST_SKIP() << c.program << " is not installed here";
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("deck");
  auto running = start_ready(shell, c.program, c.setup + "PS1='P> '; ");
  ASSERT_TRUE(running.session);
  auto& session = *running.session;
  // Joined to the launch line it would run, with the line's words as
  // further names of files to make.
  ASSERT_TRUE(session.request(typed("touch typed-ran ")));
  ASSERT_TRUE(running.page.link->wait_for_text("touch typed-ran")) << running.page.link->output();
  const auto answer = launch_in(session, folder)->wait(30s);
  if (c.refusal) {
    EXPECT_EQ(answer, std::unexpected(*c.refusal));
  } else {
    EXPECT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(running.page.link->wait_for_text("claude-in:" + folder.string() + "\r"))
        << running.page.link->output();
  }
  // Whatever the launch typed has run once this has. After a refusal
  // Ctrl+C ends what is left at the prompt, and throws away what is typed
  // before the shell has taken it: the next line waits for the new prompt.
  if (c.refusal) {
    const std::size_t before = running.page.link->output().size();
    ASSERT_TRUE(session.request(typed("\x03")));
    ASSERT_TRUE(running.page.link->wait_for_output([&](const std::string& output) {
      const auto interrupted = output.find("^C", before);
      return interrupted != std::string::npos && output.find("P> ", interrupted) != std::string::npos;
    })) << running.page.link->output();
  }
  ASSERT_TRUE(session.request(typed("echo $((6*8))-done\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("48-done")) << running.page.link->output();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(shell.home.root())) {
    EXPECT_NE(entry.path().filename(), "typed-ran") << entry.path();
  }
  EXPECT_EQ(running.page.link->output().find("claude-in:" + shell.home.home().string() + "\r"), std::string::npos);
  if (c.refusal) {
    EXPECT_EQ(running.page.link->output().find("claude-in:"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PtySession, ALaunchNeverTypesBehindTextLeftAtThePrompt,
    testing::Values(TypedAhead{"dash_kill_ctrl_x", "/bin/dash", "stty kill ^X; ", std::nullopt},
                    TypedAhead{"bash_line_mode_kill_ctrl_x", "/bin/bash", "set +o emacs; stty kill ^X; ", std::nullopt},
                    TypedAhead{"bash_editor_kill_ctrl_x", "/bin/bash", "stty kill ^X; ", std::nullopt},
                    TypedAhead{"dash_kill_undefined", "/bin/dash", "stty kill undef; ", kLaunchNoKillCharacter}),
    row_name<TypedAhead>);

// A job in the foreground that ends within a phase's bound is "not yet":
// a prompt that runs a program before it shows (any prompt theme that does)
// holds the foreground at each prompt, the one after the interrupt too. And
// each phase has the bound of its own: a login profile slow to reach the
// prompt, with a prompt as slow after the interrupt, takes longer in all
// than one bound (2.1 s and 2.1 s against 4 s) and still gets its launch.
struct SlowPrompt {
  std::string name;
  // Added to the login profile.
  std::string profile;
  // Typed once the shell runs; the launch comes after its output when
  // there is one, else at once.
  std::string setup;
  std::chrono::milliseconds settle;
};

class ALaunchWaitsForASlowPrompt : public testing::TestWithParam<SlowPrompt> {};

TEST_P(ALaunchWaitsForASlowPrompt, WithinEachPhasesBound) {
  const SlowPrompt& c = GetParam();
  ShellHome shell;
  shell.add_tool("claude");
  shell.home.write_file("home/.bash_profile", shell.home.read_file("home/.bash_profile") + c.profile);
  auto folder = shell.home.make_dir("deck");
  SessionTimings timings;
  timings.launch_settle = c.settle;
  auto running = c.setup.empty() ? start(shell.context(), shell.home.home(), {24, 80}, timings)
                                 : start_ready(shell, "/bin/bash", c.setup, timings);
  ASSERT_TRUE(running.session);
  const auto answer = launch_in(*running.session, folder)->wait(60s);
  EXPECT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(running.page.link->wait_for_text("claude-in:" + folder.string() + "\r"))
      << running.page.link->output();
}

INSTANTIATE_TEST_SUITE_P(
    PtySession, ALaunchWaitsForASlowPrompt,
    testing::Values(SlowPrompt{"prompt_command_job", "", "PROMPT_COMMAND='sleep 0.3'; ", SessionTimings{}.launch_settle},
                    // The profile's own wait, and the prompt's after the
                    // interrupt (its second), keep the shell itself in the
                    // foreground: only the bound can refuse the launch.
                    SlowPrompt{"slow_login_profile",
                               "sleep 2.1 & wait $!\n"
                               "PROMPT_COMMAND='n=$((n+1)); if [ $n -eq 2 ]; then sleep 2.1 & wait $!; fi'\n",
                               "", std::chrono::milliseconds(4'000)}),
    row_name<SlowPrompt>);

// A shell in the foreground that never waits at a prompt for what is
// typed (a script busy with its own work) gets no interrupt and no line:
// the launch is refused once the wait is over, and the shell runs on.
TEST(PtySession, ALaunchThatNeverFindsThePromptIsRefused) {
  ShellHome shell;
  SessionTimings timings;
  timings.launch_settle = 2s;
  auto running = start(standin(shell, "hangup"), shell.home.home(), {24, 80}, timings);
  auto& session = *running.session;
  ASSERT_TRUE(running.page.link->wait_for_text("21-ready"));
  auto refused = session.launch("LAUNCHED-LINE\r");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)->wait(30s).error(), kLaunchNoPrompt);
  EXPECT_FALSE(session.finished());
  EXPECT_TRUE(session.request(typed("x")).has_value());
  EXPECT_FALSE(running.page.link->exit_code().has_value()) << "the interrupt ended the shell";
}

// A page that evaluates slower than the program writes must not make the
// application queue output without bound: the terminal holds the program
// back until the page catches up, and nothing is lost or reordered.
TEST(PtySession, OutputWaitsInTheTerminalWhileThePageIsBehind) {
  ShellHome shell;
  std::string content;
  while (content.size() < 2 * 1024 * 1024) content += fmt::format("{:08x}", content.size());
  auto file = shell.home.write_file("big", content);
  shell.home.write_file("home/.hushlogin", "");
  RecordedChannel page;
  page.link->hold();
  SessionTimings timings;
  timings.undelivered_limit = 8;
  auto session = PtySession::open(1, shell.home.home(), {24, 80}, page.channel,
                                  standin(shell, "cat", {{"STANDIN_FILE", file.string()}}), timings);
  ASSERT_TRUE(session.has_value());
  pid_t leader = (*session)->pid();
  EXPECT_TRUE(test::eventually([&] { return page.link->undelivered() >= 8u; }))
      << "undelivered: " << page.link->undelivered();
  EXPECT_EQ(page.link->undelivered(), 8u);
  EXPECT_FALSE(test::live_session_processes(leader).empty()) << "the program should be held back";
  // Room for one event while the terminal holds several events' worth: one
  // read must not take more than the page may still have waiting.
  auto master = terminal_master_of(leader);
  ASSERT_TRUE(master.has_value());
  int waiting = 0;
  EXPECT_TRUE(test::eventually([&] {
    return ::ioctl(*master, FIONREAD, &waiting) == 0 && waiting > static_cast<int>(2 * kReadChunk);
  })) << "bytes waiting in the terminal: " << waiting;
  page.link->release_one();
  EXPECT_TRUE(test::eventually([&] { return page.link->undelivered() >= 8u; }))
      << "undelivered: " << page.link->undelivered();
  EXPECT_EQ(page.link->undelivered(), 8u);
  page.link->release();
  ASSERT_TRUE(page.link->wait_for_exit(30s));
  EXPECT_LE(page.link->peak_undelivered(), 8u);
  EXPECT_EQ(page.link->exit_code(), 0u);
  EXPECT_TRUE(page.link->output() == content) << "output differs from the file";
  expect_well_formed(page.link->messages());
}

// How often this process's thread named `name` (there must be one) has
// gone to sleep and been woken: its voluntary context switches.
std::optional<std::uint64_t> wakes_of_thread(std::string_view name) {
  std::optional<std::uint64_t> found;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string thread_name;
    if (!std::getline(comm, thread_name) || thread_name != name) continue;
    if (found) return std::nullopt;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) found = std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return found;
}

// A page that stops taking output (a hung one) leaves the worker asleep
// with the program held back: it wakes when the page takes some, for a
// request, a stop or the shell's end, never to look again on a clock.
TEST(PtySession, WorkerBehindAHungPageSleepsUntilThePageMoves) {
  ShellHome shell;
  std::string content;
  while (content.size() < 512 * 1024) content += fmt::format("{:08x}", content.size());
  auto file = shell.home.write_file("big", content);
  shell.home.write_file("home/.hushlogin", "");
  RecordedChannel page;
  page.link->hold();
  SessionTimings timings;
  timings.undelivered_limit = 8;
  auto session = PtySession::open(1, shell.home.home(), {24, 80}, page.channel,
                                  standin(shell, "cat", {{"STANDIN_FILE", file.string()}}), timings);
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE(test::eventually([&] { return page.link->undelivered() >= 8u; }));
  auto master = terminal_master_of((*session)->pid());
  ASSERT_TRUE(master.has_value());
  int waiting = 0;
  ASSERT_TRUE(test::eventually([&] {
    return ::ioctl(*master, FIONREAD, &waiting) == 0 && waiting > static_cast<int>(2 * kReadChunk);
  })) << "bytes waiting in the terminal: " << waiting;

  // Over a second or more of a hung page, measured as it passed: a worker
  // that looked again every few milliseconds woke hundreds of times.
  const auto before = wakes_of_thread("terminal-pty");
  ASSERT_TRUE(before.has_value()) << "no single terminal worker thread";
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  const auto after = wakes_of_thread("terminal-pty");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(after.has_value());
  EXPECT_LE(static_cast<double>(*after - *before), 1.0 + seconds) << "wakes of the worker while the page hung";

  // It still takes requests meanwhile, and once the page reads again
  // everything arrives.
  EXPECT_TRUE((*session)->request(ResizeRequest{{30, 100}}).has_value());
  page.link->release();
  ASSERT_TRUE(page.link->wait_for_exit(30s));
  EXPECT_TRUE(page.link->output() == content) << "output differs from the file";
}

TEST(PtySession, EventsAreCompactJsonTaggedByKind) {
  EXPECT_EQ(TerminalEvent::output({104, 105}).to_json().dump(), R"({"kind":"output","bytes":[104,105]})");
  EXPECT_EQ(TerminalEvent::exit(7).to_json().dump(), R"({"kind":"exit","code":7})");
}

}  // namespace
}  // namespace quillora::terminal
