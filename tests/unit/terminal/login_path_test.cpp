#include "terminal/login_path.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stop_token>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "terminal/pty.h"
#include "unit/terminal/terminal_fixture.h"

namespace quillora::terminal::agents {
namespace {

using namespace std::chrono_literals;
using test::ShellHome;

// No scripted output contains this value, so getting it back proves that the fall-back was taken.
constexpr const char* kOwnPath = "/own/bin:/usr/bin:/bin";
const std::string kMarker(kLoginPathMarker);

// The same shape the probe's own printf command produces: the marker stands on both sides of the
// value, with a newline around the whole.
std::string marked(std::string_view path) { return fmt::format("\n{0}{1}{0}\n", kMarker, path); }

TEST(ParseLoginPath, TakesTheValueBetweenTheLastTwoMarkers) {
  struct Case {
    std::string output;
    std::optional<std::string> path;
  };
  // However many markers come first, the final pair decides. In the /old and /new:bin row there
  // are four: "chatter" lies between the second and third, and /new:bin between the last two.
  const Case cases[] = {
      {marked("/a:/b"), "/a:/b"},
      {"motd\n" + kMarker + "noise" + marked("/a:/b"), "/a:/b"},
      {marked("/old") + "chatter" + marked("/new:bin"), "/new:bin"},
      {marked("/a") + kMarker, std::nullopt},          // the last two hold a newline
      {kMarker + kMarker, std::nullopt},               // empty value
      {kMarker + "/a\n/b" + kMarker, std::nullopt},     // spans lines
      {kMarker + "/only-one", std::nullopt},
      {"", std::nullopt},
      {"__QUILLORA", std::nullopt},
      {kMarker + "/a" + kMarker, "/a"},
      {kMarker + "\xff/odd" + kMarker, "\xff/odd"},     // raw bytes pass
  };
  for (const auto& c : cases) EXPECT_EQ(parse_login_path(c.output), c.path) << c.output;
}

// A context whose login shell is the scripted stand-in.
base::Context scripted(const test::TempHome& temp, const std::string& output, int exit_code = 0,
                       std::optional<std::string> sleep = std::nullopt) {
  base::Context context;
  // TERM starts as xterm so that the TERM=dumb found in the record must have been set by the
  // probe.
  context.environment = base::Environment::from_strings({"PATH=" + std::string(kOwnPath),
                                                          "HOME=" + temp.home().string(),
                                                          "SHELL=" + test::probe_standin(),
                                                          "STANDIN_OUTPUT=" + output,
                                                          "STANDIN_EXIT=" + std::to_string(exit_code),
                                                          "STANDIN_RECORD=" + temp.path("calls").string(),
                                                          "TERM=xterm"});
  if (sleep) context.environment.set("STANDIN_SLEEP", *sleep);
  return context;
}

// Each start adds one line, because the \n in the recorded command stays as two characters. A
// missing file counts as zero starts.
std::size_t starts(const test::TempHome& temp) {
  std::ifstream calls(temp.path("calls"));
  std::size_t count = 0;
  for (std::string line; std::getline(calls, line);) ++count;
  return count;
}

TEST(LoginPathProbe, AnswersTheShellsPathOrTheOwnPath) {
  struct Case {
    std::string name;
    std::string output;
    int exit_code;
    std::string expected;
  };
  const Case cases[] = {
      {"marked", "welcome\n" + marked("/login/bin:/usr/bin"), 0, "/login/bin:/usr/bin"},
      {"marker printed by start-up files first", kMarker + "x" + kMarker + marked("/real"), 0, "/real"},
      {"no markers", "/login/bin\n", 0, kOwnPath},
      {"non-zero exit after the markers", marked("/login/bin"), 3, kOwnPath},
      {"empty value", marked(""), 0, kOwnPath},
  };
  for (const auto& c : cases) {
    // A new home for each case keeps the record down to that case's own start.
    test::TempHome temp;
    EXPECT_EQ(login_path(scripted(temp, c.output, c.exit_code)), c.expected) << c.name;
    auto record = temp.read_file("calls");
    // Comparing the whole record also shows that the shell was started exactly once, with no
    // second try after an unusable answer.
    EXPECT_EQ(record, fmt::format("-l|-i|-c|printf '\\n{0}%s{0}\\n' \"$PATH\"|TERM=dumb\n", kMarker)) << c.name;
  }
}

TEST(LoginPathProbe, UsesTheFallbackShellWhenShellIsUnsetOrEmpty) {
  // The empty string stands for a SHELL that is set but empty, the null pointer for one that is
  // unset.
  for (const char* shell : std::initializer_list<const char*>{"", nullptr}) {
    test::TempHome temp;
    base::Context context = scripted(temp, marked("/from/fallback"));
    if (shell) {
      context.environment.set("SHELL", shell);
    } else {
      context.environment.remove("SHELL");
    }
    context.tools.login_shell_fallback = test::probe_standin();
    EXPECT_EQ(login_path(context), "/from/fallback");
  }
}

TEST(LoginPathProbe, AShellThatCannotStartGivesTheOwnPathOrNothing) {
  test::TempHome temp;
  base::Context context = scripted(temp, "");
  context.environment.set("SHELL", temp.path("no-such-shell").string());
  EXPECT_EQ(login_path(context), kOwnPath);
  // With no shell and no PATH either, the answer is an empty string.
  context.environment.remove("PATH");
  EXPECT_EQ(login_path(context), "");
}

TEST(LoginPathProbe, AHangingShellIsKilledWithItsGroupAtTheDeadline) {
  test::TempHome temp;
  // The stand-in prints the markers but then hangs: its answer is not used.
  base::Context context = scripted(temp, marked("/too/late"), 0, "30");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(login_path(context, {.deadline = 300ms, .poll = 20ms}), kOwnPath);
  // Far above the 300 ms deadline, so a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // Nothing of the probe is left running in its session.
  EXPECT_TRUE(test::eventually([&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream environ(entry.path() / "environ");
      std::string text((std::istreambuf_iterator<char>(environ)), {});
      if (text.find(temp.path("calls").string()) != std::string::npos &&
          !test::process_gone(std::atoi(entry.path().filename().c_str()))) {
        return false;
      }
    }
    return true;
  }, 2s));
}

TEST(LoginPathProbe, TheApplicationsStopEndsAHangingProbe) {
  test::TempHome temp;
  std::stop_source stop;
  // The pause is deliberate: on most runs the stop comes while the probe
  // waits; one that comes first must end it just the same.
  std::thread quit([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(login_path(scripted(temp, marked("/x"), 0, "30"), {.deadline = 60s, .poll = 20ms}, stop.get_token()),
            kOwnPath);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // The thread uses `stop` by reference and must be joined before either is destroyed. The checks
  // above are EXPECTs, so a failure still reaches this line.
  quit.join();
}

TEST(PathCache, KeepsAnyAnswerFifteenSecondsThenAsksAgain) {
  test::TempHome temp;
  // Nothing advances this clock while a probe runs, so only the cache's age depends on it; the 200
  // ms deadline has to pass in real time.
  auto clock = std::make_shared<base::ManualClock>();
  base::Context context = scripted(temp, marked("/x"), 0, "30");  // hangs: the fall-back is cached too
  context.clock = clock;
  PathCache cache(context, {.deadline = 200ms, .poll = 20ms, .cache_for = 15s});
  EXPECT_EQ(cache.search_path(), kOwnPath);
  EXPECT_EQ(starts(temp), 1u);
  clock->advance(14'999ms);
  EXPECT_EQ(cache.search_path(), kOwnPath);
  EXPECT_EQ(starts(temp), 1u);
  // Brings the age from 14,999 ms to exactly 15,000 ms: an answer is already stale at the limit,
  // and the count of starts goes from 1 to 2.
  clock->advance(1ms);
  EXPECT_EQ(cache.search_path(), kOwnPath);
  EXPECT_EQ(starts(temp), 2u);
}

TEST(PathCache, DetectsToolsOnTheLoginPath) {
  ShellHome shell;
  shell.add_tool("gemini");
  shell.add_tool("claude");
  PathCache cache(shell.context());
  // The tools were added in the other order, and codex, which was not added, is absent.
  EXPECT_EQ(detect(cache), (std::vector<AgentCli>{AgentCli::kClaude, AgentCli::kGemini}));
}

TEST(LoginPathProbe, RealBashAnswersTheProfilesPath) {
  ShellHome shell;
  auto path = login_path(shell.context());
  // Only the front is compared, since the rest of PATH depends on the machine. The colon makes
  // sure that the whole folder name matched.
  EXPECT_TRUE(path.starts_with(shell.bin.string() + ":")) << path;
}

// A background job of the start-up files keeps the output pipe open long
// after the shell has gone; the answer must not wait for it.
TEST(LoginPathProbe, DoesNotWaitForABackgroundJobHoldingTheOutput) {
  ShellHome shell;
  auto job = shell.home.path("job");
  // The sleep inherits the shell's output, so end of file does not come when the shell exits. Its
  // pid is saved so that the test can end it.
  shell.home.write_file("home/.bash_profile",
                        fmt::format("export PATH={}:\"$PATH\"\nsleep 30 &\necho $! > {}\n",
                                    test::shell_quote(shell.bin.string()), test::shell_quote(job.string())));
  auto started = std::chrono::steady_clock::now();
  auto path = login_path(shell.context(), {.deadline = 20s, .poll = 20ms});
  auto took = std::chrono::steady_clock::now() - started;
  // Done before the checks, and only if the profile got far enough to write the pid.
  if (std::filesystem::exists(job)) ::kill(std::stoi(shell.home.read_file("job")), SIGKILL);
  EXPECT_TRUE(path.starts_with(shell.bin.string() + ":")) << path;
  // Below both the job's 30 s and the probe's 20 s deadline, so neither waiting for end of file
  // nor running into the deadline can pass.
  EXPECT_LT(took, 10s);
}

// Run from a process whose controlling terminal is a pseudo-terminal (as
// when the application is started from a terminal), the interactive shell
// must not stop itself fighting over that terminal.
TEST(LoginPathProbe, WorksUnderAControllingTerminal) {
  ShellHome shell;
  base::Context context = shell.context();
  auto pair = open_pty({24, 80});
  ASSERT_TRUE(pair.has_value()) << pair.error();
  // The helper is a separate process, so its answer has to come back through a pipe.
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    // The helper: a session whose controlling terminal is the pty.
    ::close(answer[0]);
    ::setsid();
    // On Linux, a session leader without a controlling terminal acquires one by opening a terminal
    // without O_NOCTTY, so the setsid must come first.
    int tty = ::open(pair->slave_path.c_str(), O_RDWR);
    if (tty < 0) ::_exit(2);
    std::string path = login_path(context, {.deadline = 20s, .poll = 20ms});
    (void)!::write(answer[1], path.data(), path.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string path;
  char buffer[4096];
  // Reads until end of file, which comes only because the parent has closed its own copy of the
  // write end.
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) path.append(buffer, n);
  ::close(answer[0]);
  int status = 0;
  ::waitpid(helper, &status, 0);
  // Tells a helper that could not open the terminal (status 2) from one whose probe gave the wrong
  // path.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(path.starts_with(shell.bin.string() + ":")) << path;
}

}  // namespace
}  // namespace quillora::terminal::agents
