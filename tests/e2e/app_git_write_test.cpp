// The real application under Xvfb changes the repository of its deck:
// branches, a commit, a discard and init; and clones a repository, opening
// its main deck in a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "support/app_fixture.h"
#include "support/git_app.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;

// Runs the application against throwaway repositories and checks each outcome twice where it can:
// in the JSON the scenario page reports, and on disk or through git itself. The first test moves
// in lockstep with the page: it waits for a report holding a given key, changes the deck, then
// names the next step. The second scripts the folder dialog and follows a clone until a window
// shows its deck. Both rely on the git configuration written during set-up, which supplies the
// commit identity and the default branch.
class GitWriteApplication : public GitAppUnderXvfb {
 protected:
  void SetUp() override {
    GitAppUnderXvfb::SetUp();
    home_.write_file(home_.home() / ".gitconfig",
                     "[user]\n\tname = Ada Author\n\temail = ada@example.invalid\n[init]\n\tdefaultBranch = main\n"
                     "[url \"file://" + home_.path("remotes").string() + "/\"]\n\tinsteadOf = https://git.invalid/\n");
  }
};

TEST_F(GitWriteApplication, BranchesCommitDiscardAndInit) {
  const fs::path talk = deck("talk.vexa");
  const fs::path repo = talk.parent_path();
  git(repo, {"init", "-q"});
  git(repo, {"add", "talk.vexa"});
  git(repo, {"commit", "-q", "-m", "First talk"});
  // Kept in a directory of its own, outside the repository of talk.vexa, so that init has a folder
  // without a .git to work on.
  const fs::path loose = home_.write_file("loose/loose.vexa", "===\ntitle: loose\n===\n");

  launch({talk, loose}, "git-write.html");
  auto branches = report("git-write.json", [](const base::json& r) { return r.contains("switch"); });
  ASSERT_TRUE(branches.has_value()) << "the page never reported";
  EXPECT_EQ((*branches)["create"], base::json({{"resolved", "topic/one"}})) << branches->dump();
  // The list dates from before the switch back to main, so topic/one is still the current branch
  // here.
  EXPECT_EQ((*branches)["list"]["resolved"],
            base::json::parse(R"([{"name":"topic/one","current":true},{"name":"main","current":false}])"));
  EXPECT_EQ((*branches)["switch"], base::json({{"resolved", "main"}}));
  EXPECT_EQ(git(repo, {"branch", "--show-current"}), "main\n");

  const std::string committed = *base::read_file(talk);
  // The edit has to be on disk before the page is told to commit, or there would be nothing to
  // commit.
  home_.write_file(talk, committed + "+++\n[title: Edited]\n");
  next_step("commit");
  auto commit = report("git-write.json", [](const base::json& r) { return r.contains("commit"); });
  ASSERT_TRUE(commit.has_value());
  // git ends its output with a newline and the reported short hash has none, hence the one added.
  EXPECT_EQ((*commit)["commit"]["resolved"].get<std::string>() + "\n", git(repo, {"rev-parse", "--short", "HEAD"}))
      << commit->dump();
  EXPECT_EQ(git(repo, {"log", "-1", "--format=%s"}), "Edited talk\n");

  // This text is now in HEAD, so the discard must return to it and drop only the scribbles, not
  // the committed edit.
  const std::string edited = *base::read_file(talk);
  home_.write_file(talk, edited + "scribbles\n");
  next_step("discard");
  auto discard = report("git-write.json", [](const base::json& r) { return r.contains("discard"); });
  ASSERT_TRUE(discard.has_value());
  EXPECT_EQ((*discard)["discard"], base::json({{"resolved", nullptr}})) << discard->dump();
  EXPECT_EQ(base::read_file(talk).value_or(""), edited);

  auto init = result("git-init.json");
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ((*init)["init"], base::json({{"resolved", nullptr}})) << init->dump();
  EXPECT_TRUE(fs::is_directory(loose.parent_path() / ".git"));
}

TEST_F(GitWriteApplication, CloneOpensTheMainDeck) {
  const fs::path source = home_.make_dir("source");
  home_.write_file("source/main.vexa", "===\ntitle: cloned\n===\n");
  home_.write_file("source/parts/extra.vexa", "===\ntitle: extra\n===\n");
  git(source, {"init", "-q"});
  git(source, {"add", "-A"});
  git(source, {"commit", "-q", "-m", "Decks"});
  home_.make_dir("remotes/team");
  git(home_.root(), {"clone", "-q", "--bare", source.string(), home_.path("remotes/team/deck.git").string()});
  const fs::path parent = home_.make_dir("clones");

  base::json answers = base::json::array({{{"dialog", "folder"}, {"answer", parent.string()}}});
  // git checks the protocol after insteadOf has rewritten the address, so allowing file alone is
  // enough.
  launch({deck("clone-from.vexa")}, "git-write.html", answers.dump(), {{"GIT_ALLOW_PROTOCOL", "file"}});
  auto cloned = result("git-clone.json");
  ASSERT_TRUE(cloned.has_value()) << "the page never reported";
  const auto& clone = (*cloned)["clone"]["resolved"];
  ASSERT_TRUE(clone.is_object()) << cloned->dump();
  EXPECT_TRUE(clone["repoPath"].get<std::string>().ends_with("/deck"));
  // The repository also holds parts/extra.vexa; main.vexa must come first and be the one opened.
  EXPECT_EQ(clone["vexaFiles"][0], (parent / "deck/main.vexa").string());
  EXPECT_EQ(clone["openedDocument"], (parent / "deck/main.vexa").string());
  auto opened = result("git-opened.json");
  ASSERT_TRUE(opened.has_value()) << "no window showed the clone's deck";
  EXPECT_EQ((*opened)["name"], "main.vexa");
}

}  // namespace
}  // namespace quillora::e2e

#endif
