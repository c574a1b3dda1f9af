#include "git/branch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/git/git_fixture.h"

namespace quillora::git::branch {
namespace {

namespace fs = std::filesystem;
using testing_support::GitFixture;
using ::testing::HasSubstr;

class Branches : public GitFixture, public ::testing::Test {
 protected:
  std::vector<GitBranch> listed() const {
    auto branches = list_branches_in_repo(git(), repo);
    EXPECT_TRUE(branches.has_value()) << branches.error();
    return branches.value_or(std::vector<GitBranch>{});
  }
  std::string current() const { return run(repo, {"branch", "--show-current"}); }

  fs::path repo = init();
};

TEST_F(Branches, NamesAreTrimmedAndCheckedInOrder) {
  struct Case {
    std::string name;
    std::expected<std::string, std::string> expected;
  };
  const auto refused = [](std::string text) { return std::unexpected(std::move(text)); };
  const std::vector<Case> cases{
      {"  topic/one ", "topic/one"},
      {"\u3000topic\u3000", "topic"},
      {"\t\u00a0feature\u2003\n", "feature"},
      {"", refused("Branch name must not be empty.")},
      {" \u3000 ", refused("Branch name must not be empty.")},
      {" -x", refused("Branch name must not start with '-'.")},
      {"HEAD", refused("Branch name is reserved.")},
      {"head", refused("Branch name is reserved.")},
      {"HeAd", refused("Branch name is reserved.")},
      {"@", refused("Branch name is reserved.")},
      {"refs/heads/main", refused("Invalid branch name: 'refs/heads/main'.")},
      {" /main", refused("Invalid branch name: '/main'.")},
      {"a@{1}", refused("Invalid branch name: 'a@{1}'.")},
      {"a b", refused("Branch name contains invalid characters.")},
      {"a\tb", refused("Branch name contains invalid characters.")},
      {"a\\b", refused("Branch name contains invalid characters.")},
      {"a\x01z", refused("Branch name contains invalid characters.")},
      {"a\u0085z", refused("Branch name contains invalid characters.")},
      {"a\u009fz", refused("Branch name contains invalid characters.")},
      {"a\u3000z", refused("Branch name contains invalid characters.")},
      // Past the cheap rules, git decides.
      {"@x", "@x"},
      {"HEADS", "HEADS"},
      {"Refs/x", "Refs/x"},
      {"a..b", refused("Invalid branch name: 'a..b'.")},
      {"a~b", refused("Invalid branch name: 'a~b'.")},
      {"topic.lock", refused("Invalid branch name: 'topic.lock'.")},
      {"topic/", refused("Invalid branch name: 'topic/'.")},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_branch_name(git(), repo, c.name), c.expected) << c.name;

  Git missing = git_with(path("no-git"));
  EXPECT_EQ(validate_branch_name(missing, repo, "ok"),
            std::unexpected(std::string("git check-ref-format failed: No such file or directory")));
  EXPECT_EQ(validate_branch_name(missing, repo, " -x"),
            std::unexpected(std::string("Branch name must not start with '-'.")))
      << "decided before git";
}

TEST_F(Branches, ListingPutsTheCurrentBranchFirstThenBytes) {
  EXPECT_TRUE(listed().empty()) << "no commit, no branch";
  commit_all(repo, "first");
  run(repo, {"branch", "b"});
  run(repo, {"branch", "A"});
  run(repo, {"branch", "topic/x"});
  EXPECT_EQ(listed(), (std::vector<GitBranch>{{"main", true}, {"A", false}, {"b", false}, {"topic/x", false}}));

  run(repo, {"switch", "-q", "b"});
  EXPECT_EQ(listed().front(), (GitBranch{"b", true}));

  run(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(listed(), (std::vector<GitBranch>{{"A", false}, {"b", false}, {"main", false}, {"topic/x", false}}));

  EXPECT_EQ(list_branches_in_repo(git_with(path("no-git")), repo),
            std::unexpected(std::string("git for-each-ref failed: No such file or directory")));
  auto outside = list_branches_in_repo(git(), temp.make_dir("plain"));
  ASSERT_FALSE(outside.has_value());
  EXPECT_THAT(outside.error(), HasSubstr("not a git repository"));
}

TEST_F(Branches, CreateAndSwitch) {
  commit_all(repo, "first");
  EXPECT_EQ(create_branch_in_repo(git(), repo, "  topic/one "), "topic/one");
  EXPECT_EQ(current(), "topic/one\n");
  auto again = create_branch_in_repo(git(), repo, "topic/one");
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again.error(), HasSubstr("already exists")) << "git's own text";

  EXPECT_EQ(switch_branch_in_repo(git(), repo, " main"), "main");
  EXPECT_EQ(current(), "main\n");

  // A branch that exists only on a remote is not made up locally.
  fs::path other = init("other");
  commit_all(other, "elsewhere");
  run(other, {"branch", "remote-only"});
  run(repo, {"remote", "add", "origin", other.string()});
  run(repo, {"fetch", "-q", "origin"});
  EXPECT_EQ(switch_branch_in_repo(git(), repo, "remote-only"),
            std::unexpected(std::string("Local branch 'remote-only' does not exist.")));
  EXPECT_EQ(run(repo, {"branch", "--list", "remote-only"}), "");

  // A refused name never reaches a git run that changes anything.
  EXPECT_EQ(create_branch_in_repo(git(), repo, "a b"), std::unexpected(std::string("Branch name contains invalid characters.")));
  EXPECT_EQ(switch_branch_in_repo(git(), repo, "-f"), std::unexpected(std::string("Branch name must not start with '-'.")));

  // Local changes that the switch would overwrite: git's refusal.
  write(repo, "deck.vexa", "main\n");
  commit_all(repo, "deck on main");
  run(repo, {"switch", "-q", "topic/one"});
  write(repo, "deck.vexa", "edited\n");
  auto blocked = switch_branch_in_repo(git(), repo, "main");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_THAT(blocked.error(), HasSubstr("would be overwritten"));
  EXPECT_EQ(current(), "topic/one\n");
}

}  // namespace
}  // namespace quillora::git::branch
