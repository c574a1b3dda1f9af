#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/ops.h"
#include "unit/git/git_fixture.h"

namespace quillora::git::ops {
namespace {

namespace fs = std::filesystem;
using testing_support::GitFixture;
using ::testing::HasSubstr;

// "work" and "other" are clones of the bare "remote.git", which holds one
// commit; a recording git in front of the real one shows the pushes.
class PullPush : public GitFixture, public ::testing::Test {
 protected:
  PullPush() {
    fs::path seed = init("seed");
    write(seed, "deck.vexa", "+++\none\n");
    commit_all(seed, "first");
    run("", {"clone", "-q", "--bare", "seed", "remote.git"});
    run("", {"clone", "-q", "remote.git", "work"});
    run("", {"clone", "-q", "remote.git", "other"});
    work = fs::canonical(path("work"));
    test::StandinReply passthrough;
    passthrough.read_stdin = false;
    passthrough.script = "exec git \"$@\"";
    test::write_standin(path("standins"), "git", passthrough);
  }

  Git recorded() const { return git_with(path("standins/git")); }
  std::vector<std::vector<std::string>> network_calls() const {
    std::vector<std::vector<std::string>> found;
    for (const auto& call : test::standin_calls(path("standins"), "git")) {
      if (!call.argv.empty() && (call.argv[0] == "push" || call.argv.back() == "--ff-only")) found.push_back(call.argv);
    }
    return found;
  }
  // Commits a change in `clone` and pushes it with the real git.
  void advance(const fs::path& clone, std::string_view content) {
    write(clone, "deck.vexa", content);
    commit_all(clone, "change");
    run(clone, {"push", "-q"});
  }

  fs::path work;
};

TEST_F(PullPush, PullRefusesAnyChangeBeforeGitsPullRuns) {
  advance("other", "+++\ntwo\n");
  const std::string before = head(work);
  for (const auto& [file, content] : std::vector<std::pair<std::string, std::string>>{
           {"new.vexa", "untracked"}, {"deck.vexa", "edited"}}) {
    write(work, file, content);
    EXPECT_EQ(pull_in_repo(recorded(), work), std::unexpected(std::string(kPullWithChanges))) << file;
    run(work, {"checkout", "--", "."});
    fs::remove(work / "new.vexa");
  }
  EXPECT_TRUE(network_calls().empty());
  EXPECT_EQ(head(work), before);
}

TEST_F(PullPush, PullFastForwardsOrReportsGitsText) {
  advance("other", "+++\ntwo\n");
  ASSERT_TRUE(pull_in_repo(recorded(), work).has_value());
  EXPECT_EQ(temp.read_file(work / "deck.vexa"), "+++\ntwo\n");
  EXPECT_EQ(network_calls(),
            (std::vector<std::vector<std::string>>{{"-c", "pull.rebase=false", "pull", "--ff-only"}}));

  // Diverged: git refuses and nothing changes.
  advance("other", "+++\nthree\n");
  write(work, "mine.vexa", "+++\n");
  commit_all(work, "mine");
  const std::string mine = head(work);
  auto diverged = pull_in_repo(git(), work);
  ASSERT_FALSE(diverged.has_value());
  EXPECT_THAT(diverged.error(), HasSubstr("Not possible to fast-forward"));
  EXPECT_EQ(head(work), mine);

  // No upstream.
  run(work, {"checkout", "-q", "-b", "topic"});
  auto untracked = pull_in_repo(git(), work);
  ASSERT_FALSE(untracked.has_value());
  EXPECT_THAT(untracked.error(), HasSubstr("no tracking information"));

  fs::remove_all(work / ".git");
  auto outside = pull_in_repo(git(), work);
  ASSERT_FALSE(outside.has_value());
  EXPECT_THAT(outside.error(), HasSubstr("not a git repository"));
  Git missing = git();
  missing.context.tools.git = path("no-git").string();
  EXPECT_EQ(pull_in_repo(missing, work), std::unexpected(std::string("git status failed: No such file or directory")));
}

TEST_F(PullPush, PushUsesTheUpstreamOrSetsItOnOrigin) {
  write(work, "deck.vexa", "+++\npushed\n");
  commit_all(work, "to push");
  ASSERT_TRUE(push_in_repo(recorded(), work).has_value());
  EXPECT_EQ(run("remote.git", {"rev-parse", "main"}), head(work) + "\n");

  run(work, {"checkout", "-q", "-b", "topic"});
  commit_all(work, "topic work");
  ASSERT_TRUE(push_in_repo(recorded(), work).has_value());
  ASSERT_TRUE(push_in_repo(recorded(), work).has_value());
  EXPECT_EQ(run("remote.git", {"rev-parse", "topic"}), head(work) + "\n");
  EXPECT_EQ(run(work, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/topic\n");
  EXPECT_EQ(network_calls(), (std::vector<std::vector<std::string>>{
                                 {"push"}, {"push", "-u", "origin", "HEAD"}, {"push"}}));

  // Rejected: the remote moved on; git's stderr comes back.
  run("other", {"pull", "-q"});
  advance("other", "+++\nelsewhere\n");
  run(work, {"checkout", "-q", "main"});
  commit_all(work, "behind");
  auto rejected = push_in_repo(git(), work);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_THAT(rejected.error(), HasSubstr("rejected"));
}

TEST_F(PullPush, PushWithoutUpstreamOrOriginPushesNothing) {
  fs::path alone = init("alone");
  commit_all(alone, "first");
  EXPECT_EQ(push_in_repo(recorded(), alone), std::unexpected(std::string(kNoPushTarget)));
  EXPECT_TRUE(network_calls().empty());
}

}  // namespace
}  // namespace quillora::git::ops
