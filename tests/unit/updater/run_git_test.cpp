#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/http_server.h"
#include "support/standin.h"
#include "unit/updater/updater_fixture.h"

namespace quillora::updater {
namespace {

namespace fs = std::filesystem;
using testing_support::reply;

class RunGit : public ::testing::Test, protected testing_support::UpdaterFixture {};

TEST_F(RunGit, GivesTrimmedOutputOrGitsOwnWords) {
  struct Case {
    const char* name;
    test::StandinReply reply;
    std::expected<std::string, std::string> result;
  };
  // Trimming covers the no-break space as well as ASCII blanks, and an invalid byte becomes
  // U+FFFD. The literal "a\xff" "b" is split because b would otherwise be read as another hex
  // digit. On failure git's trimmed stderr is the error; if that is blank, stdout is ignored and
  // the command line with its exit status or signal takes its place.
  const std::vector<Case> cases = {
      {"output", reply("\u00a0 abc123 \n\n"), "abc123"},
      {"invalid bytes", reply("a\xff" "b\n"), "a\uFFFD" "b"},
      {"stderr", reply("ignored", "  fatal: no such ref\n", 128),
       std::unexpected("fatal: no such ref")},
      {"nothing said", reply("only stdout", "", 3),
       std::unexpected("git rev-parse --verify HEAD failed with exit status: 3")},
      {"blank stderr", reply("", " \n", 1),
       std::unexpected("git rev-parse --verify HEAD failed with exit status: 1")},
      {"killed", reply("", "", 0, "kill -9 $$"), std::unexpected("git rev-parse --verify HEAD failed with signal: 9 (SIGKILL)")},
  };
  const fs::path checkout = temp.make_dir("checkout");
  for (const auto& c : cases) {
    const fs::path git = test::write_standin(path("tools"), "git", c.reply);
    base::ToolPaths tools;
    tools.git = git.string();
    EXPECT_EQ(updater(checkout, "abc", tools)->run_git({"rev-parse", "--verify", "HEAD"}), c.result) << c.name;
  }
}

TEST_F(RunGit, RunsInTheCheckoutWithTheEnvironmentUnchangedNoInputAndItsOwnSession) {
  const fs::path checkout = temp.make_dir("checkout");
  // Set to 1 on purpose: run_git() must pass the variable on as it is, not force its own value.
  environment.set("GIT_TERMINAL_PROMPT", "1").set("SOMETHING", "kept");
  // The script cuts its stat line after the last ") ", as the process name before it may hold
  // spaces. The state, parent, group and session follow, so $4 is the session id, stored beside
  // the shell's own pid.
  const fs::path git = test::write_standin(
      path("tools"), "git",
      reply("", "", 0,
            "read -r stat < /proc/$$/stat; set -- ${stat##*) }; echo \"$4 $$\" > \"$call/session\"; "
            "pwd > \"$call/cwd\""));
  base::ToolPaths tools;
  tools.git = git.string();
  ASSERT_TRUE(updater(checkout, "abc", tools)->run_git({"status"}).has_value());
  auto calls = test::standin_calls(path("tools"), "git");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"status"});
  EXPECT_EQ(calls[0].stdin_text, "");
  std::map<std::string, std::string> expected_env(environment.entries().begin(), environment.entries().end());
  calls[0].env.erase("PWD");
  calls[0].env.erase("SHLVL");
  calls[0].env.erase("_");
  expected_env.erase("PWD");
  EXPECT_EQ(calls[0].env, expected_env);
  const std::string session = temp.read_file("tools/git.calls/1/session");
  const auto space = session.find(' ');
  // The record reads like "123 123" and a newline; equal halves mean that the session id is git's
  // own pid.
  EXPECT_EQ(session.substr(0, space) + "\n", session.substr(space + 1)) << "git leads its own session";
  EXPECT_EQ(temp.read_file("tools/git.calls/1/cwd"), checkout.string() + "\n");
}

TEST_F(RunGit, ProgramThatCannotStartAndAnEmptyCheckoutNeverRunGit) {
  base::ToolPaths missing;
  missing.git = path("tools/no-git").string();
  EXPECT_EQ(updater(temp.make_dir("checkout"), "abc", missing)->run_git({"status"}),
            std::unexpected(std::string("Failed to run git: No such file or directory")));

  // VEXA_REPO set but empty: git must not run in the application's folder.
  const fs::path git = test::write_standin(path("tools"), "git");
  base::ToolPaths tools;
  tools.git = git.string();
  // An empty path gives the same message as a missing program, so the call record at the end is
  // what proves that git never ran.
  auto empty = updater(fs::path(), "abc", tools);
  EXPECT_EQ(empty->run_git({"rev-parse", "HEAD"}),
            std::unexpected(std::string("Failed to run git: No such file or directory")));
  EXPECT_EQ(empty->check().phase, app::UpdatePhase::Error);
  EXPECT_TRUE(test::standin_calls(path("tools"), "git").empty());
}

// A check started from a terminal, against an origin that asks for a
// password: git must fail at once instead of prompting there.
TEST_F(RunGit, APasswordPromptFailsInsteadOfWaitingOnTheTerminal) {
  test::LoopbackHttpServer server;
  test::HttpReply denied;
  denied.status = 401;
  // A 401 with this header is what makes git look for a user name and password.
  denied.headers = {{"WWW-Authenticate", "Basic realm=\"quillora-test\""}};
  server.on("GET", "/repo.git/info/refs", denied);

  const fs::path checkout = init("checkout");
  const std::string c1 = commit(checkout, "one");
  run("checkout", {"remote", "add", "origin", server.base_url() + "/repo.git"});

  // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal, and O_CLOEXEC
  // keeps the master end out of the probe.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  base::UniqueFd master_fd(master);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied into a string because ptsname returns a buffer that a later call may overwrite.
  const std::string slave = ::ptsname(master);

  base::Environment probe_env = environment;
  // With these set, git could fail early or ask through a helper program, and the test would pass
  // without trying the terminal.
  probe_env.remove("GIT_TERMINAL_PROMPT").remove("GIT_ASKPASS").remove("SSH_ASKPASS");
  const fs::path result = path("result.json");
  base::Command probe(QUILLORA_UPDATER_PROBE, {"check", checkout.string(), c1, result.string()});
  probe.env_base(probe_env);
  probe.in = base::Stdio::terminal(slave);
  probe.out = base::Stdio::terminal(slave);
  probe.err = base::Stdio::terminal(slave);
  // A new session with the slave as its terminal puts the probe where a program started from a
  // shell would be: a prompt could reach that terminal.
  probe.group = base::ProcessGroup::kNewSession;
  const auto started = std::chrono::steady_clock::now();
  auto child = base::spawn(probe);
  ASSERT_TRUE(child.has_value()) << child.error().text;

  std::string on_terminal;
  std::optional<base::ExitStatus> status;
  // Reads the terminal and asks for the exit status in turn, up to 50 ms per round, so a prompt is
  // kept for the failure message even if the probe never ends.
  while (!status && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    pollfd ready{master, POLLIN, 0};
    // Once the slave end is closed, poll can report a hang-up with nothing to read, so POLLIN is
    // checked before the read.
    if (::poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
      char buffer[256];
      const auto got = ::read(master, buffer, sizeof(buffer));
      if (got > 0) on_terminal.append(buffer, static_cast<std::size_t>(got));
    }
    status = child->try_wait();
  }
  ASSERT_TRUE(status.has_value()) << "the check still waits after 30 s; the terminal shows: " << on_terminal;
  EXPECT_TRUE(status->success());
  EXPECT_EQ(on_terminal, "");
  // Without a request, the empty terminal would prove nothing.
  EXPECT_GE(server.requests().size(), 1u) << "git never asked the origin";
  auto json = base::parse_strict(temp.read_file(result));
  ASSERT_TRUE(json.has_value());
  // The fetch failed without a prompt: the origin was not reached, which
  // says nothing about whether an update exists.
  EXPECT_EQ((*json)["phase"], "error");
  EXPECT_TRUE((*json)["latestSha"].is_null());
  ASSERT_TRUE((*json)["error"].is_string()) << json->dump();
  EXPECT_TRUE((*json)["error"].get<std::string>().starts_with(kSourceUnreachable)) << json->dump();
}

}  // namespace
}  // namespace quillora::updater
