/*
 * Runs commit, discard and init with the real git on a small repository and checks both the
 * answers and what is left in the index, in HEAD and on disk. The fixture commits four decks and
 * then edits them, so a test starts with unstaged changes and an empty index. Steps inside a test
 * build on each other: a commit moves the state that a later discard or status check compares
 * with.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/ops.h"
#include "unit/git/git_fixture.h"

namespace quillora::git::ops {
namespace {

namespace fs = std::filesystem;
using testing_support::GitFixture;
using ::testing::HasSubstr;

// A repository with the decks x, [x], a and b committed, then each edited.
class Writes : public GitFixture, public ::testing::Test {
 protected:
  Writes() {
    // The member initializers have already run here, so repo exists and is empty.
    for (const char* deck : kDecks) write(repo, deck, "committed\n");
    commit_all(repo, "decks");
    for (const char* deck : kDecks) write(repo, deck, "edited\n");
  }
  std::string staged() const { return run(repo, {"diff", "--cached", "--name-only"}); }
  std::string content(const char* deck) const { return temp.read_file(repo / deck); }
  // The empty format drops the commit header and leaves only the file names.
  std::string in_head() const { return run(repo, {"show", "--name-only", "--format=", "HEAD"}); }

  // Read as a glob, "[x].vexa" matches x.vexa. The pair therefore shows whether a path was taken
  // literally.
  static constexpr const char* kDecks[] = {"x.vexa", "[x].vexa", "a.vexa", "b.vexa"};
  fs::path repo = init();
};

TEST_F(Writes, PathsAreLiteralNeverPatterns) {
  auto id = commit_in_repo(git(), repo, "bracketed", {"[x].vexa"});
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(in_head(), "[x].vexa\n");
  EXPECT_EQ(staged(), "");
  EXPECT_EQ(content("x.vexa"), "edited\n");

  write(repo, "[x].vexa", "edited again\n");
  EXPECT_TRUE(discard_file_in_repo(git(), repo, "[x].vexa").has_value());
  // The commit above made "edited" the recorded content, so discard goes back to that and not to
  // "committed".
  EXPECT_EQ(content("[x].vexa"), "edited\n");
  EXPECT_EQ(content("x.vexa"), "edited\n");

  // Git would read the first as all decks and the second as everything except a.vexa. Taken
  // literally, neither names a tracked file, so git refuses and the edits stay.
  for (const char* pattern : {"*.vexa", ":!a.vexa"}) {
    auto refused = discard_file_in_repo(git(), repo, pattern);
    ASSERT_FALSE(refused.has_value()) << pattern;
    EXPECT_THAT(refused.error(), HasSubstr("did not match any file(s) known to git")) << pattern;
    for (const char* deck : {"x.vexa", "a.vexa", "b.vexa"}) EXPECT_EQ(content(deck), "edited\n") << pattern;
  }
}

TEST_F(Writes, CommitValidatesEverythingFirstAndAnswersTheShortId) {
  EXPECT_EQ(commit_in_repo(git(), repo, " \n\t ", {}), std::unexpected(std::string("commit message must not be empty")));
  EXPECT_EQ(staged(), "") << "nothing staged";

  // The valid path comes first on purpose: staging path by path while checking would leave a.vexa
  // in the index.
  auto bad = commit_in_repo(git(), repo, "two", {"a.vexa", "../outside.vexa"});
  EXPECT_EQ(bad, std::unexpected(std::string("path traversal outside repository is not allowed")));
  EXPECT_EQ(staged(), "") << "the valid path before the bad one is not staged either";

  // --only: b's staged change stays staged, outside the commit.
  run(repo, {"add", "b.vexa"});
  auto id = commit_in_repo(git(), repo, "  a alone \n", {"a.vexa"});
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(*id + "\n", run(repo, {"rev-parse", "--short", "HEAD"}));
  EXPECT_EQ(in_head(), "a.vexa\n");
  // The spaces and the line feed around the message are trimmed. One line feed here ends the
  // message and the other is added by git log.
  EXPECT_EQ(run(repo, {"log", "-1", "--format=%B"}), "a alone\n\n");
  EXPECT_EQ(staged(), "b.vexa\n");

  // No paths: every change, untracked files included.
  write(repo, "new.vexa", "new\n");
  ASSERT_TRUE(commit_in_repo(git(), repo, "all", {}).has_value());
  EXPECT_EQ(run(repo, {"status", "--porcelain"}), "");

  // Git reports this on standard output with a failing exit code, so reading standard error alone
  // would lose the text.
  auto nothing = commit_in_repo(git(), repo, "nothing", {});
  ASSERT_FALSE(nothing.has_value());
  EXPECT_THAT(nothing.error(), HasSubstr("nothing to commit")) << "git's stdout";

  // Without paths the work starts with git add, which is why that step is named in the error.
  EXPECT_EQ(commit_in_repo(git_with(path("no-git")), repo, "m", {}),
            std::unexpected(std::string("git add failed: No such file or directory")));
}

TEST_F(Writes, DiscardRestoresTrackedFilesOnly) {
  write(repo, "untracked.vexa", "mine\n");
  auto refused = discard_file_in_repo(git(), repo, "untracked.vexa");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("did not match any file(s) known to git"));
  EXPECT_EQ(content("untracked.vexa"), "mine\n");

  // A deleted file counts as a change too, and discard brings it back with its committed content.
  fs::remove(repo / "a.vexa");
  EXPECT_TRUE(discard_file_in_repo(git(), repo, "a.vexa").has_value());
  EXPECT_EQ(content("a.vexa"), "committed\n");

  EXPECT_EQ(discard_file_in_repo(git(), repo, "../x"),
            std::unexpected(std::string("path traversal outside repository is not allowed")));
  EXPECT_EQ(discard_file_in_repo(git_with(path("no-git")), repo, "b.vexa"),
            std::unexpected(std::string("git checkout failed: No such file or directory")));
}

TEST_F(Writes, InitMakesNestedRepositoriesAndRunsAgain) {
  // The folder lies inside the fixture's repository. Init must still create a .git of its own
  // there instead of settling for the outer one.
  const fs::path nested = temp.make_dir("repo/talks");
  EXPECT_TRUE(init_repo(git(), nested).has_value());
  EXPECT_TRUE(fs::is_directory(nested / ".git"));
  EXPECT_TRUE(init_repo(git(), nested).has_value()) << "again at a root";
  EXPECT_EQ(init_repo(git_with(path("no-git")), nested),
            std::unexpected(std::string("git init failed: No such file or directory")));
}

}  // namespace
}  // namespace quillora::git::ops
