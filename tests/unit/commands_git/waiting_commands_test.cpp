/*
 * Checks that git commands leave other windows free while git hangs, and that quitting or git_stop
 * ends the processes behind them. Git is made to hang in two ways: by a script in front of it that
 * obeys marker files, and by a pre-commit hook that sleeps. The tests start a call with invoke,
 * use run_until to wait for the marker that proves git is hanging, and only then look at which
 * calls have settled. After a stop they also look for processes left in the repository, because an
 * answered call does not prove that its git is gone.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/runtime.h"
#include "git/runner.h"
#include "support/processes.h"
#include "unit/commands_git/git_commands_fixture.h"

// The git commands that wait for git: none of them holds the thread that
// delivers the calls, and quitting ends git and everything it started.
namespace quillora::commands_git {
namespace {

namespace fs = std::filesystem;
using testing_support::GitCommands;
using testing_support::processes_working_in;
using nlohmann::json;

// Git behind a gate: while the gate is closed, every git run whose working
// folder lies in the repository says it started and waits (a minute at
// most) before it runs git.
class WaitingCommands : public GitCommands {
 protected:
  // Only the git path changes in the copied context, so the fixture's other settings stay. In the
  // script, pwd -P resolves links before the folder is compared with the repository path, and exec
  // turns the shell into git under the same process id, so no extra shell is left beside git once
  // the gate opens.
  WaitingCommands() {
    app().emplace<app::AppStop>();
    gate = temp.make_dir("gate");
    const fs::path wrapper = temp.write_file("bin/gated-git", fmt::format(R"sh(#!/bin/sh
case "$(pwd -P)" in
  {repo}|{repo}/*)
    if [ -e {gate}/closed ]; then
      : > {gate}/started
      n=0
      while [ -e {gate}/closed ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done
    fi;;
esac
exec git "$@"
)sh", fmt::arg("repo", repo.string()), fmt::arg("gate", gate.string())), 0755);
    base::Context context = git().context;
    context.tools.git = wrapper.string();
    use_git(std::move(context));
    sha = run(repo, {"rev-parse", "HEAD"});
    // rev-parse ends its output with a line break, which must go before the hash can serve as an
    // argument.
    sha.pop_back();
  }

  // A pre-commit hook in `in` that hangs (as one waiting for an answer
  // nobody gives), writing its process id to `pid_file` once it runs.
  void hang_commits(const fs::path& in, const fs::path& pid_file) const {
    // The id goes to a .part file that is then renamed, so a test that sees the final file can
    // read a whole number from it. A plain echo into it could be caught while the file is still
    // empty.
    temp.write_file(in / ".git/hooks/pre-commit", fmt::format(R"sh(#!/bin/sh
echo $$ > {pid}.part && mv {pid}.part {pid}
n=0
while [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done
)sh", fmt::arg("pid", pid_file.string())), 0755);
  }
  // Wait for the file before calling this: stol ignores the line end that echo adds, but throws on
  // empty text.
  pid_t read_pid(const fs::path& file) const { return static_cast<pid_t>(std::stol(temp.read_file(file))); }

  void close_gate() { temp.write_file(gate / "closed", ""); }
  // Removing a missing file is no error, so a test may open a gate that was never closed.
  void open_gate() { fs::remove(gate / "closed"); }
  // The marker outlives the run that wrote it, so a loop has to remove it before the next round or
  // it would see the old one.
  bool started() const { return fs::exists(gate / "started"); }

  fs::path gate;
  std::string sha;
};

struct MovedCommand {
  const char* command;
  json args;
};

// The rows run in this order against one repository, so a row meets whatever the rows before it
// left there. The hash has to name a commit of that repository, for git_commit_diff.
std::vector<MovedCommand> moved_commands(const std::string& sha) {
  return {
      {"git_status", json::object()},
      {"git_log", json{{"limit", 5}}},
      {"git_set_remote", json{{"url", "https://example.invalid/deck.git"}}},
      {"git_diff", json{{"path", "talks/deck.vexa"}}},
      {"git_commit_diff", json{{"sha", sha}}},
      {"git_commit", json{{"message", "held"}}},
      {"git_discard_file", json{{"path", "talks/deck.vexa"}}},
      {"git_init", json::object()},
  };
}

// The file of document-2 lies outside the repository, so its git passes the closed gate and can
// answer while the first call hangs.
TEST_F(WaitingCommands, EachAnswersLaterWhileAnotherWindowsCommandIsAnsweredAtOnce) {
  for (const auto& moved : moved_commands(sha)) {
    SCOPED_TRACE(moved.command);
    fs::remove(gate / "started");
    close_gate();
    auto held = harness_.invoke("document-1", moved.command, moved.args);
    ASSERT_TRUE(harness_.run_until([&] { return started(); })) << "git never started";
    auto other = harness_.invoke("document-2", "git_status", json::object());
    ASSERT_TRUE(harness_.run_until([&] { return other.settled(); }));
    EXPECT_TRUE(other.answer().ok) << other.answer().value.dump();
    // This check belongs before open_gate: with the gate still closed, a settled call could not
    // have waited for its git.
    EXPECT_FALSE(held.settled()) << "git was held, yet it answered";
    open_gate();
    ASSERT_TRUE(harness_.run_until([&] { return held.settled(); }));
  }
}

TEST_F(WaitingCommands, QuittingDuringEachEndsItsGitAndLeavesNoChild) {
  for (const auto& moved : moved_commands(sha)) {
    SCOPED_TRACE(moved.command);
    // Each command gets a stop of its own: a requested stop stays requested.
    app().state<app::AppStop>().source = std::stop_source();
    fs::remove(gate / "started");
    close_gate();
    auto held = harness_.invoke("document-1", moved.command, moved.args);
    ASSERT_TRUE(harness_.run_until([&] { return started(); })) << "git never started";
    // Shows that the process search does find the gated run; without this, the empty result
    // awaited below would prove nothing.
    EXPECT_FALSE(processes_working_in(repo).empty()) << "the gated git runs";
    // The gate stays closed until no process is left, so the run can end here only through the
    // stop and not by passing the gate.
    app::request_stop(app());
    ASSERT_TRUE(harness_.run_until([&] { return held.settled(); }));
    std::vector<std::string> left;
    ASSERT_TRUE(harness_.run_until([&] {
      left = processes_working_in(repo);
      return left.empty();
    })) << fmt::format("left running: {}", fmt::join(left, " "));
    open_gate();
  }
}

TEST_F(WaitingCommands, ACommitWhoseHookHangsHoldsNoReadOfItsWindowAndQuittingEndsTheHook) {
  open_gate();
  const fs::path hook_started = path("gate/hook-started");
  temp.write_file(repo / ".git/hooks/pre-commit", fmt::format(R"sh(#!/bin/sh
: > {started}
n=0
while [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done
)sh", fmt::arg("started", hook_started.string())), 0755);
  auto commit = harness_.invoke("document-1", "git_commit", json{{"message", "hooked"}});
  ASSERT_TRUE(harness_.run_until([&] { return fs::exists(hook_started); })) << "the hook never ran";

  // Another window, and this window's own read sent after the commit: the
  // hung hook holds neither (the read waits for the commit's turn to pass).
  auto other = harness_.invoke("document-2", "git_status", json::object());
  auto after = harness_.invoke("document-1", "git_status", json::object());
  ASSERT_TRUE(harness_.run_until([&] { return other.settled() && after.settled(); }))
      << "the window's status waited behind the hung hook";
  EXPECT_TRUE(after.answer().ok) << after.answer().value.dump();
  EXPECT_EQ(after.answer().value["branch"], "main");
  // The reads above have answered while the commit is still open, so they did not get through
  // merely because the hook had ended.
  EXPECT_FALSE(commit.settled());

  app::request_stop(app());
  ASSERT_TRUE(harness_.run_until([&] { return commit.settled(); }));
  EXPECT_FALSE(commit.answer().ok);
  std::vector<std::string> left;
  ASSERT_TRUE(harness_.run_until([&] {
    left = processes_working_in(repo);
    return left.empty();
  })) << fmt::format("the hook or git left running: {}", fmt::join(left, " "));
  // The hook never returned success, so git made no commit and the newest subject is still the
  // fixture's.
  EXPECT_EQ(run(repo, {"log", "-1", "--format=%s"}), "first deck\n");
}

TEST_F(WaitingCommands, StopEndsTheHungGitOfTheAskingWindowOnly) {
  open_gate();
  EXPECT_EQ(call("main", "git_stop").value, 0) << "nothing ran in that window";

  // "document-2" shows a deck of a second repository whose commit hangs too.
  const fs::path other = init("other");
  // The first version is committed before the hook is installed, so this setup cannot run into it.
  // The second write then leaves a change for the hanging commit to take.
  write(other, "deck.vexa", "+++\n");
  commit_all(other, "other deck");
  write(other, "deck.vexa", "+++\n[title: Other]\n");
  show("document-2", other / "deck.vexa");
  const fs::path hook_1 = path("gate/hook-1");
  const fs::path hook_2 = path("gate/hook-2");
  hang_commits(repo, hook_1);
  hang_commits(other, hook_2);

  auto commit_1 = harness_.invoke("document-1", "git_commit", json{{"message", "hooked"}});
  auto commit_2 = harness_.invoke("document-2", "git_commit", json{{"message", "other hooked"}});
  ASSERT_TRUE(harness_.run_until([&] { return fs::exists(hook_1) && fs::exists(hook_2); })) << "a hook never ran";
  const pid_t pid_1 = read_pid(hook_1);
  const pid_t pid_2 = read_pid(hook_2);

  auto stopped = call("document-1", "git_stop");
  ASSERT_TRUE(stopped.ok) << stopped.value.dump();
  // The count covers the asking window alone: two commits hang at this point, and the answer is 1,
  // not 2.
  EXPECT_EQ(stopped.value, 1) << "the window's one git run";
  ASSERT_TRUE(harness_.run_until([&] { return commit_1.settled(); })) << "the stopped commit never answered";
  EXPECT_FALSE(commit_1.answer().ok);
  EXPECT_THAT(commit_1.answer().value.get<std::string>(), ::testing::HasSubstr(std::string(git::kStoppedEarly)));
  std::vector<std::string> left;
  // The hook is also looked up by its own process id, which does not depend on the folder it works
  // in.
  ASSERT_TRUE(harness_.run_until([&] {
    left = processes_working_in(repo);
    return left.empty() && test::process_gone(pid_1);
  })) << fmt::format("the hook or git left running: {}", fmt::join(left, " "));
  EXPECT_EQ(run(repo, {"log", "-1", "--format=%s"}), "first deck\n") << "nothing was committed";

  // The window's later rows answer; the other window's git still runs.
  auto status = call("document-1", "git_status");
  ASSERT_TRUE(status.ok) << status.value.dump();
  EXPECT_EQ(status.value["branch"], "main");
  auto log = call("document-1", "git_log", json{{"limit", 1}});
  ASSERT_TRUE(log.ok) << log.value.dump();
  EXPECT_EQ(log.value.at(0)["summary"], "first deck");
  EXPECT_FALSE(commit_2.settled());
  EXPECT_FALSE(test::process_gone(pid_2)) << "another window's stop ended this hook";

  // The second stop shows that the other commit could be ended all along, and it leaves no
  // sleeping hook behind after the test.
  EXPECT_EQ(call("document-2", "git_stop").value, 1);
  ASSERT_TRUE(harness_.run_until([&] { return commit_2.settled(); }));
  EXPECT_FALSE(commit_2.answer().ok);
  ASSERT_TRUE(harness_.run_until([&] { return processes_working_in(other).empty() && test::process_gone(pid_2); }));
}

}  // namespace
}  // namespace quillora::commands_git
