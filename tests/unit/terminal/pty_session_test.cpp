#include "terminal/pty_session.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "unit/terminal/session_fixture.h"

namespace quillora::terminal {
namespace {

using namespace std::chrono_literals;
using test::RecordedChannel;
using test::Running;
using test::ShellHome;
using test::standin;
using test::start;
using test::typed;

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
