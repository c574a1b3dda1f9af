#include "git/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "git/remote.h"
#include "git/status.h"
#include "unit/git/git_fixture.h"

namespace quillora::git {
namespace {

namespace fs = std::filesystem;
using testing_support::GitFixture;

// GitFixture is joined in beside the gtest base, so the same helpers can serve here with Test and
// further down with TestWithParam, which already contains a Test of its own.
class GitRunner : public GitFixture, public ::testing::Test {};

// A process that could not start is the error side of the result. One that ran is a value even
// when git failed, and its status tells failure from success.
TEST_F(GitRunner, TellsCannotStartFailureAndSuccessApart) {
  const fs::path repo = init();
  auto missing = run_in(git_with(path("no-such-git")), repo, {"status"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "No such file or directory");

  // The git here is the working one, so the missing folder alone causes the error. It lands on the
  // same side as a missing program because git's own code never ran.
  auto no_folder = run_in(git(), path("gone"), {"status"});
  ASSERT_FALSE(no_folder.has_value()) << "a working folder that does not exist cannot be entered";

  // With --verify git insists on exactly one object name and exits non-zero for an unknown one.
  // The run still has a value, and the reason is read from git's own words.
  auto failed = run_in(git(), repo, {"rev-parse", "--verify", "no-such-branch"});
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->status.success());
  EXPECT_THAT(failure_text(*failed), ::testing::HasSubstr("Needed a single revision"));

  auto ok = run_in(git(), repo, {"rev-parse", "--is-inside-work-tree"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->status.success());
  // Git ends its answer with a newline; decode_output trims it, which is why the comparison is
  // with the bare word.
  EXPECT_EQ(decode_output(ok->out), "true");
}

// The answer comes from what the child itself prints, so this checks the session that really
// resulted, not just the request for one in the command. A leader of a new session starts without
// a controlling terminal on which a password could be asked for.
TEST_F(GitRunner, LeadsItsOwnSession) {
  auto ran = run_in(git_with(standin("git-session-leader")), path("."), {"status"});
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  EXPECT_EQ(decode_output(ran->out), "leader");
}

TEST_F(GitRunner, TheStopTokenEndsAGitThatHangs) {
  const fs::path standins = path("standins");
  test::StandinReply hanging;
  // The three times work together: the stop comes after about 50 milliseconds, the limit below is
  // 30 seconds and the sleep lasts 60. A run that ignored the token would overshoot the limit,
  // while a slow machine still has ample room.
  hanging.sleep_seconds = 60;
  test::write_standin(standins, "git", hanging);
  std::stop_source quit;
  Git stoppable = git_with(standins / "git");
  stoppable.stop = quit.get_token();
  // The pause is deliberate: on most runs the stop comes while git hangs;
  // one that comes first must end the run just the same.
  std::jthread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The lambda holds quit by reference. The jthread is declared after quit and so is joined
    // before quit is destroyed, also when an ASSERT leaves the test early.
    quit.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto ran = run_in(stoppable, path("."), {"status"});
  // Being stopped is not a failure to start: the result still has a value, with the stopped flag
  // set and a status that is not success.
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(ran->stopped);
  EXPECT_FALSE(ran->status.success());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(GitRunner, PassesTheContextsEnvironmentUnchanged) {
  environment.set("QUILLORA_PROBE", "kept");
  const base::Command command = git::command(git(), {"status"});
  EXPECT_EQ(command.environment(), environment);
  EXPECT_EQ(command.group, base::ProcessGroup::kNewSession);
  // With a null standard input, a git that tries to read gets end of file at once and cannot wait
  // for someone to type.
  EXPECT_EQ(command.in.kind, base::Stdio::Kind::kNull);
}

// What a network run is given so that a silent server ends it: git's
// low-speed limit always, an ssh command with timeouts for an ssh URL only,
// and never over the user's own choice.
TEST_F(GitRunner, NetworkRunsGetSilenceBoundsUnlessTheUserChoseOwn) {
  const fs::path plain = init("plain");
  const fs::path own_ssh = init("own-ssh");
  run(own_ssh, {"config", "core.sshCommand", "ssh -i key"});
  // The user's settings send an https URL over ssh.
  const fs::path rewritten = init("rewritten");
  run(rewritten, {"config", "url.git@git.invalid:.insteadOf", "https://git.invalid/"});
  const fs::path rewritten_own_ssh = init("rewritten-own-ssh");
  run(rewritten_own_ssh, {"config", "url.ssh://git@git.invalid/.insteadOf", "https://git.invalid/"});
  run(rewritten_own_ssh, {"config", "core.sshCommand", "ssh -i key"});
  // In the last two fields nullopt means that the variable must be absent from the prepared
  // environment, which is different from being set to an empty value.
  struct Case {
    const char* name;
    fs::path cwd;
    std::string url;
    std::vector<std::pair<std::string, std::string>> user_env;
    std::optional<std::string> low_speed_time;
    std::optional<std::string> ssh_command;
  };
  // Both bounds match the stall of 9 seconds set below: connecting may take 9 seconds, and 3
  // unanswered probes sent 3 seconds apart also add up to 9.
  const std::string bounded_ssh = "ssh -o ConnectTimeout=9 -o ServerAliveInterval=3 -o ServerAliveCountMax=3";
  // Git prefers GIT_SSH_COMMAND to both GIT_SSH and core.sshCommand. Setting it would therefore
  // silently override a user who chose either of those, so such cases expect it to be absent, or
  // to keep the user's own value.
  const std::vector<Case> cases = {
      {"https", plain, "https://git.invalid/a.git", {}, "9", std::nullopt},
      {"ssh scheme", plain, "ssh://git@git.invalid/a.git", {}, "9", bounded_ssh},
      {"ssh short form", plain, "git@git.invalid:team/a.git", {}, "9", bounded_ssh},
      {"local path", plain, "/srv/a.git", {}, "9", std::nullopt},
      {"https rewritten to ssh", rewritten, "https://git.invalid/a.git", {}, "9", bounded_ssh},
      {"https not rewritten", rewritten, "https://other.invalid/a.git", {}, "9", std::nullopt},
      {"https rewritten to ssh, user's ssh setting", rewritten_own_ssh, "https://git.invalid/a.git", {}, "9",
       std::nullopt},
      {"user's ssh setting", own_ssh, "git@git.invalid:a.git", {}, "9", std::nullopt},
      {"user's GIT_SSH", plain, "git@git.invalid:a.git", {{"GIT_SSH", "/usr/bin/ssh"}}, "9", std::nullopt},
      {"user's ssh command", plain, "git@git.invalid:a.git", {{"GIT_SSH_COMMAND", "ssh -v"}}, "9", "ssh -v"},
      {"user's low speed", plain, "https://git.invalid/a.git", {{"GIT_HTTP_LOW_SPEED_TIME", "600"}}, "600", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh context, so variables set for one user do not leak into the
    // next case.
    Git bounded = git();
    bounded.network.stall = std::chrono::seconds(9);
    for (const auto& [name, value] : c.user_env) bounded.context.environment.set(name, value);
    // The folder matters as much as the URL: the insteadOf and core.sshCommand settings live in
    // that repository, and bound_network learns of the folder through the prepared command.
    base::Command prepared = command(bounded, {"fetch"}, c.cwd);
    bound_network(bounded, prepared, c.url);
    const base::Environment given = prepared.environment();
    EXPECT_EQ(given.get("GIT_HTTP_LOW_SPEED_TIME"), c.low_speed_time);
    EXPECT_EQ(given.get("GIT_SSH_COMMAND"), c.ssh_command);
  }
}

// The timeouts reach the ssh that git starts for an https URL which the
// repository's settings rewrite to ssh (a stand-in ssh on PATH, so nothing
// leaves the machine).
TEST_F(GitRunner, AnHttpsUrlRewrittenToSshRunsSshWithTheTimeouts) {
  const fs::path repo = init();
  run(repo, {"config", "url.ssh://git@git.invalid/.insteadOf", "https://git.invalid/"});
  const fs::path standins = path("standins");
  test::StandinReply refused;
  refused.stderr_text = "stand-in ssh: no connection\n";
  refused.exit_code = 255;
  refused.read_stdin = false;
  test::write_standin(standins, "ssh", refused);
  Git bounded = git();
  bounded.network.stall = std::chrono::seconds(9);
  bounded.context.environment.set("PATH", standins.string() + ":" + environment.get("PATH").value_or("/usr/bin:/bin"));
  base::Command prepared = command(bounded, {"ls-remote", "https://git.invalid/a.git"}, repo);
  bound_network(bounded, prepared, "https://git.invalid/a.git");
  auto ran = run_network(bounded, prepared);
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  EXPECT_FALSE(ran->status.success());
  const auto calls = test::standin_calls(standins, "ssh");
  // Exactly one call shows that git did reach ssh and that the run was not repeated. With no call
  // at all, git's own failure text explains why.
  ASSERT_EQ(calls.size(), 1U) << failure_text(*ran);
  // Each option value is an argument of its own after its -o. The superset match leaves the flags
  // and the remote command open, and the host proves that the rewritten URL was used.
  EXPECT_THAT(calls[0].argv, ::testing::IsSupersetOf({"ConnectTimeout=9", "ServerAliveInterval=3",
                                                      "ServerAliveCountMax=3", "git@git.invalid"}));
}

TEST_F(GitRunner, DecodesLossilyAndTrimsUnicodeWhiteSpace) {
  // The wide space and the plain space go from the front, the newline and the no-break space from
  // the end, and the stray byte 0xff becomes one U+FFFD.
  EXPECT_EQ(decode_output("\u3000 main\xff\n\u00a0"), "main\uFFFD");
  base::Output output;
  output.out = " out \n";
  EXPECT_EQ(failure_text(output), "out") << "stderr empty: stdout speaks";
  output.err = "\n err\n";
  EXPECT_EQ(failure_text(output), "err");
  EXPECT_EQ(error_output(base::Output{}), "");
}

TEST_F(GitRunner, FailureTextsSayWhyARunEndedEarly) {
  struct Case {
    const char* name;
    std::string err;
    bool timed_out;
    bool stopped;
    std::string expected;
  };
  const std::string stopped(kStoppedEarly);
  const std::string late(kNoAnswerInTime);
  // Git's own words come first and the reason for the early end follows on a new line. When git
  // was silent the reason stands alone, and a run that reached its end gets no added line.
  const std::vector<Case> cases = {
      {"stopped, git silent", "", false, true, stopped},
      {"stopped, git spoke", "error: hook killed\n", false, true, "error: hook killed\n" + stopped},
      {"deadline, git silent", "", true, false, late},
      {"ran to its end", "fatal: no\n", false, false, "fatal: no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Output output;
    output.err = c.err;
    output.timed_out = c.timed_out;
    output.stopped = c.stopped;
    EXPECT_EQ(error_output(output), c.expected);
    EXPECT_EQ(failure_text(output), c.expected);
  }
}

TEST_F(GitRunner, QuietTraceRemovesOnlyTracingVariables) {
  for (const char* name : {"GIT_TRACE", "GIT_TRACE2_EVENT", "GIT_TRACE_PACKET", "GIT_CURL_VERBOSE"}) {
    environment.set(name, "1");
  }
  // Near misses that must survive: a name one letter short of the prefix, one in lower case, one
  // that merely begins with GIT_CURL_VERBOSE, and an unrelated GIT_ variable.
  for (const char* name : {"GIT_TRAC", "git_trace", "GIT_CURL_VERBOSE_X", "GIT_DIR_X"}) environment.set(name, "1");
  base::Command command = git::command(git(), {"status"});
  remote::quiet_trace(command);
  // The removal covers what is set when quiet_trace is called. A tracing variable set on the
  // command afterwards is passed on, so the order of the two calls decides.
  command.env_set("GIT_TRACE_LATER", "set after");
  const base::Environment passed = command.environment();
  for (const char* gone : {"GIT_TRACE", "GIT_TRACE2_EVENT", "GIT_TRACE_PACKET", "GIT_CURL_VERBOSE"}) {
    EXPECT_FALSE(passed.contains(gone)) << gone;
  }
  for (const char* kept : {"GIT_TRAC", "git_trace", "GIT_CURL_VERBOSE_X", "GIT_DIR_X", "GIT_TRACE_LATER", "HOME"}) {
    EXPECT_TRUE(passed.contains(kept)) << kept;
  }
}

TEST_F(GitRunner, TextRefusesOutputThatIsNotUtf8WhileTheRootLookupReplacesIt) {
  const fs::path folder = temp.make_dir("plain");
  // This sibling is the folder that the lossy root lookup ends up naming, with U+FFFD where the
  // output had a byte that is not UTF-8.
  const fs::path replaced = temp.make_dir("plain\uFFFD");
  const Git odd = git_with(standin("git-not-utf8"));
  EXPECT_EQ(remote::text(odd, command(odd, {"rev-parse", "--show-toplevel"}, folder)), std::nullopt);
  EXPECT_EQ(status::find_repo_root(odd, folder), replaced);

  const fs::path repo = init();
  EXPECT_EQ(remote::text(git(), command(git(), {"rev-parse", "--show-toplevel"}, repo)), repo.string());
  // A failed run gives nullopt just as undecodable output does, so the value alone does not tell a
  // caller which of the two happened.
  EXPECT_EQ(remote::text(git(), command(git(), {"rev-parse", "--verify", "nothing"}, repo)), std::nullopt);
}

struct RootCase {
  // It becomes part of the gtest test name, so it must be unique and hold nothing but letters,
  // digits and underscores.
  const char* name;
  const char* document;   // below the temporary folder
  const char* expected;   // the repository root below it, or "" for none
};

class RepositoryRoot : public GitFixture, public ::testing::TestWithParam<RootCase> {};

TEST_P(RepositoryRoot, IsFoundThroughTheDocumentsFolder) {
  const fs::path repo = init("work/repo");
  write(repo, "deck.vexa", "+++\n");
  write(repo, "talks/2026/deck.vexa", "+++\n");
  // The commit must come before the worktree is added: the second work tree is filled from it and
  // so gets its own deck.vexa.
  commit_all(repo, "first");
  fs::create_symlink(repo, path("work/linked"));
  fs::create_directories(path("outside"));
  run("work", {"init", "-q", "--bare", "bare.git"});
  run(repo, {"worktree", "add", "-q", path("work/second").string()});

  const RootCase& c = GetParam();
  auto root = status::find_repo_root(git(), path(c.document));
  if (std::string(c.expected).empty()) {
    EXPECT_EQ(root, std::nullopt);
  } else {
    // The expected path is resolved as well, since the temporary folder may itself lie behind a
    // link.
    EXPECT_EQ(root, fs::canonical(path(c.expected)));
  }
}

// The document need not exist but its folder must: talks/gone.vexa still leads to work/repo, while
// missing/deck.vexa leads nowhere. A bare repository and the inside of .git have no work tree
// around them, so they count as no root.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryRoot,
    ::testing::Values(RootCase{"TopFolder", "work/repo/deck.vexa", "work/repo"},
                      RootCase{"TheFolderItself", "work/repo", "work/repo"},
                      RootCase{"SubFolder", "work/repo/talks/2026/deck.vexa", "work/repo"},
                      RootCase{"ThroughALink", "work/linked/deck.vexa", "work/repo"},
                      RootCase{"LinkedWorkTree", "work/second/deck.vexa", "work/second"},
                      RootCase{"DeletedDocument", "work/repo/talks/gone.vexa", "work/repo"},
                      RootCase{"OutsideAnyRepository", "outside/deck.vexa", ""},
                      RootCase{"BareRepository", "work/bare.git/deck.vexa", ""},
                      RootCase{"InsideDotGit", "work/repo/.git/config", ""},
                      RootCase{"FolderGone", "work/repo/missing/deck.vexa", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GitRunner, NoGitMeansNoRoot) {
  const fs::path repo = init();
  // The folder named here is not created, so a search along PATH finds no git. That and the
  // explicit missing program below both read as "no repository", not as an error.
  environment.set("PATH", path("empty").string());
  EXPECT_EQ(status::find_repo_root(git(), repo / "deck.vexa"), std::nullopt);
  EXPECT_EQ(status::find_repo_root(git_with(path("nowhere/git")), repo / "deck.vexa"), std::nullopt);
}

}  // namespace
}  // namespace quillora::git
