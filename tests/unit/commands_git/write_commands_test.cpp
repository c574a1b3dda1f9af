/*
 * Runs the git commands that change something, from creating a branch to cloning, and compares
 * their answers with the state of real repositories. Refusals come back as failed answers whose
 * value is a plain text, so the tests compare whole messages. The labels stand for different
 * situations: document-1 shows a deck inside the repository, document-2 one outside it, and main
 * has no local document. The clone tests add a folder dialog whose answer is queued beforehand,
 * held back or left out.
 */
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/runtime.h"
#include "unit/commands_git/git_commands_fixture.h"

namespace quillora::commands_git {
namespace {

namespace fs = std::filesystem;
using testing_support::GitCommands;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;

const Json kNotInRepository("document is not in a git repository");

// Listing branches is a read and answers an empty list here, while the commands that would write
// fail with one shared message. git_init is checked for main alone, since document-2 has a folder
// in which a repository could be made.
TEST_F(GitCommands, WithoutARepositoryTheWriteCommandsRefuse) {
  for (const char* label : {"main", "document-2"}) {
    auto branches = call(label, "git_list_branches");
    ASSERT_TRUE(branches.ok) << label;
    EXPECT_EQ(branches.value, Json::array()) << label;
    for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"git_create_branch", {{"name", "topic"}}},
             {"git_switch_branch", {{"name", "main"}}},
             {"git_commit", {{"message", "m"}}},
             {"git_discard_file", {{"path", "deck.vexa"}}}}) {
      auto answer = call(label, command, args);
      EXPECT_FALSE(answer.ok) << label << " " << command;
      EXPECT_EQ(answer.value, kNotInRepository) << label << " " << command;
    }
  }
  EXPECT_EQ(call("main", "git_init").value, Json("Save the document locally before initializing Git."));
}

TEST_F(GitCommands, BranchesCommitDiscardAndInit) {
  // The name is trimmed before use, so the answer is "topic/one" without the blanks around it.
  auto created = call("document-1", "git_create_branch", {{"name", "  topic/one "}});
  ASSERT_TRUE(created.ok) << created.value.dump();
  EXPECT_EQ(created.value, Json("topic/one"));
  // Creating a branch also switches to it. The comparison fixes the order of the list too: the
  // current branch stands before main, although main comes first in the alphabet.
  EXPECT_EQ(call("document-1", "git_list_branches").value,
            Json::parse(R"([{"name":"topic/one","current":true},{"name":"main","current":false}])"));
  EXPECT_EQ(call("document-1", "git_switch_branch", {{"name", "main"}}).value, Json("main"));
  EXPECT_EQ(call("document-1", "git_switch_branch", {{"name", "nope"}}).value,
            Json("Local branch 'nope' does not exist."));

  // A null and an empty list of paths both mean every change. The title is built from the value
  // itself, "null" in the first round and "[]" in the second, so the file differs each time and
  // there is something to commit.
  for (const nlohmann::json& paths : {nlohmann::json(nullptr), nlohmann::json::array()}) {
    write(repo, "talks/deck.vexa", "+++\n[title: " + paths.dump() + "]\n");
    auto committed = call("document-1", "git_commit", {{"message", "every change"}, {"paths", paths}});
    ASSERT_TRUE(committed.ok) << committed.value.dump();
    // The answer is the short hash of the new commit; the line break is added because git prints
    // one.
    EXPECT_EQ(committed.value.get<std::string>() + "\n", run(repo, {"rev-parse", "--short", "HEAD"}));
  }
  write(repo, "talks/deck.vexa", "+++\n[title: Three]\n");
  auto only = call("document-1", "git_commit", {{"message", "the deck"}, {"paths", {"talks/deck.vexa"}}});
  ASSERT_TRUE(only.ok) << only.value.dump();
  // A message of blanks counts as empty.
  EXPECT_EQ(call("document-1", "git_commit", {{"message", "  "}}).value, Json("commit message must not be empty"));

  write(repo, "talks/deck.vexa", "scribbles\n");
  auto discarded = call("document-1", "git_discard_file", {{"path", "talks/deck.vexa"}});
  ASSERT_TRUE(discarded.ok) << discarded.value.dump();
  EXPECT_EQ(discarded.value, nullptr);
  // The text restored is the one committed by path above, so this also proves that the commit took
  // in the deck.
  EXPECT_EQ(temp.read_file(repo / "talks/deck.vexa"), "+++\n[title: Three]\n");

  auto initialised = call("document-2", "git_init");
  ASSERT_TRUE(initialised.ok) << initialised.value.dump();
  EXPECT_TRUE(fs::is_directory(path("outside/.git")));
  // The status is asked again after git_init, so it has to notice the new repository instead of
  // repeating an earlier finding.
  EXPECT_EQ(call("document-2", "git_status").value["inRepo"], true);
}

TEST_F(GitCommands, ATaskThatFailsOnThePoolNamesItsCommand) {
  // A blocking pool that refuses every task, as after its shutdown.
  auto refusing = std::make_shared<base::Runtime>();
  // The shutdown comes before the swap, so no command can reach this pool while it still takes
  // tasks.
  refusing->shutdown();
  app().state<app::AppRuntime>().runtime = refusing;
  // The prefixes are spelled out because they cannot be derived from the command names:
  // git_discard_file reports as "git discard". The hash "abcd" need not exist, since the task is
  // refused before git could look for it.
  for (const auto& [command, args, prefix] : std::vector<std::tuple<std::string, nlohmann::json, std::string>>{
           {"git_status", nlohmann::json::object(), "git status task failed: "},
           {"git_log", nlohmann::json::object(), "git log task failed: "},
           {"git_set_remote", {{"url", "https://example.invalid/x.git"}}, "git set remote task failed: "},
           {"git_diff", {{"path", "talks/deck.vexa"}}, "git diff task failed: "},
           {"git_commit_diff", {{"sha", "abcd"}}, "git commit diff task failed: "},
           {"git_commit", {{"message", "m"}}, "git commit task failed: "},
           {"git_discard_file", {{"path", "talks/deck.vexa"}}, "git discard task failed: "},
           {"git_init", nlohmann::json::object(), "git init task failed: "},
           {"git_list_branches", nlohmann::json::object(), "git list branches task failed: "},
           {"git_create_branch", {{"name", "x"}}, "git create branch task failed: "},
           {"git_switch_branch", {{"name", "x"}}, "git switch branch task failed: "}}) {
    auto answer = call("document-1", command, args);
    EXPECT_FALSE(answer.ok) << command;
    const std::string text = answer.value.get<std::string>();
    EXPECT_THAT(text, ::testing::StartsWith(prefix)) << text;
    EXPECT_GT(text.size(), prefix.size()) << "the pool's text follows";
  }
}

// Clones come from the fake host git.invalid, rewritten by git to bare
// repositories in the test's folder.
class CloneCommand : public GitCommands {
 protected:
  CloneCommand() {
    temp.write_file(temp.home() / ".gitconfig",
                    temp.read_file(temp.home() / ".gitconfig") +
                        fmt::format("[url \"file://{}/\"]\n\tinsteadOf = https://git.invalid/\n", path("remotes").string()));
    // Git may now use the file protocol only, so an address that the rule does not rewrite fails
    // instead of reaching the network.
    environment.set("GIT_ALLOW_PROTOCOL", "file");
    use_git(git().context);
    temp.make_dir("remotes/team");
    run("", {"clone", "-q", "--bare", repo.string(), "remotes/team/deck.git"});
    parent = temp.make_dir("parent");
  }
  framework::headless::HeadlessBackend& backend() { return harness_.backend(); }
  fs::path parent;
};

TEST_F(CloneCommand, ARefusedUrlShowsNoDialogAndCancelRunsNoGit) {
  auto refused = call("main", "git_clone", {{"url", "file:///etc"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, Json("Repository URL must start with https://, ssh://, or git@"));
  EXPECT_TRUE(backend().dialogs_shown().empty());

  const fs::path standins = path("standins");
  // This replacement for git records its calls, which lets the test prove below that none was
  // made.
  test::write_standin(standins, "git");
  base::Context recording = git().context;
  recording.tools.git = (standins / "git").string();
  use_git(recording);
  // No folder was queued for the dialog, which counts as the user cancelling. That is a successful
  // answer with null, not an error.
  auto cancelled = call("main", "git_clone", {{"url", "https://git.invalid/team/deck.git"}});
  ASSERT_TRUE(cancelled.ok) << cancelled.value.dump();
  EXPECT_EQ(cancelled.value, nullptr);
  const auto dialogs = backend().dialogs_shown();
  // One dialog in total: the refused address before it must not have added another.
  ASSERT_EQ(dialogs.size(), 1u);
  const auto& shown = dialogs[0];
  EXPECT_EQ(shown.kind, framework::headless::ShownDialog::Kind::PickFolder);
  EXPECT_EQ(shown.file->parent, "main");
  EXPECT_EQ(shown.file->title, std::nullopt);
  EXPECT_TRUE(test::standin_calls(standins, "git").empty());
}

TEST_F(CloneCommand, ClonesWhereTheUserChoseEvenWhenTheDeckCannotOpen) {
  backend().queue_path_answer(parent);
  auto cloned = call("main", "git_clone", {{"url", "https://git.invalid/team/deck.git"}});
  ASSERT_TRUE(cloned.ok) << cloned.value.dump();
  // The folder name is the last part of the address without ".git", so team/deck.git lands in
  // parent/deck.
  EXPECT_EQ(cloned.value["repoPath"], (parent / "deck").string());
  EXPECT_EQ(cloned.value["vexaFiles"], Json::array({(parent / "deck/talks/deck.vexa").string()}));
  EXPECT_EQ(cloned.value["openedDocument"], (parent / "deck/talks/deck.vexa").string());

  // The dialog needs an answer of its own again. The first clone has left parent/deck behind, and
  // the second must refuse it rather than write into it.
  backend().queue_path_answer(parent);
  EXPECT_EQ(call("main", "git_clone", {{"url", "https://git.invalid/team/deck.git"}}).value,
            Json("Target folder already exists: " + (parent / "deck").string()));
}

// Four clones wait in open dialogs while another window lists its branches. If a waiting dialog
// kept hold of a thread, the listing could get stuck behind them.
TEST_F(CloneCommand, ClonesWaitingInTheirDialogsHoldNoThread) {
  backend().hold_dialogs(true);
  std::vector<framework::headless::PendingCall> clones;
  for (int i = 0; i < 4; ++i) {
    clones.push_back(harness_.invoke("main", "git_clone", nlohmann::json{{"url", "https://git.invalid/team/deck.git"}}));
  }
  ASSERT_TRUE(harness_.run_until([&] { return backend().dialogs_shown().size() == 4; }));
  auto branches = harness_.invoke("document-1", "git_list_branches", nlohmann::json::object());
  ASSERT_TRUE(harness_.run_until([&] { return branches.settled(); }));
  EXPECT_TRUE(branches.answer().ok);
  // The clones are checked before the dialogs are released, which shows that the listing did not
  // have to wait for them.
  for (auto& clone : clones) EXPECT_FALSE(clone.settled());
  backend().release_dialogs();
  for (auto& clone : clones) {
    ASSERT_TRUE(harness_.run_until([&] { return clone.settled(); }));
    // No folder was queued, so the released dialogs count as cancelled and each clone answers
    // null.
    EXPECT_EQ(clone.answer().value, nullptr);
  }
}

}  // namespace
}  // namespace quillora::commands_git
