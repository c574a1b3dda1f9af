/*
 * Sends git commands by name through the dispatcher and compares the JSON they answer. Each test
 * starts from the fixture's three windows: "main" without a document, "document-1" on an edited
 * deck in a repository, and "document-2" on a deck outside one. Answers are checked against the
 * files and commits the test made, and for the remote also against git itself. Ordered JSON is
 * used, so a comparison of dumped text also fixes the order of the fields.
 */
#include "commands_git/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands_git/repository.h"
#include "unit/commands_git/git_commands_fixture.h"

namespace quillora::commands_git {
namespace {

namespace fs = std::filesystem;
using testing_support::GitCommands;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The missing repository is reported ahead of bad arguments: "not even a url" gets the same answer
// as a good path would. Log and status do not fail here but answer with empty values, so a window
// without a document can still ask for them.
TEST_F(GitCommands, TheStartPageHasNoRepository) {
  const Json not_in_repo("document is not in a git repository");
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"git_diff", {{"path", "talks/deck.vexa"}}},
           {"git_commit_diff", {{"sha", "abcd"}}},
           {"git_set_remote", {{"url", "not even a url"}}},
           {"git_pull", nlohmann::json::object()},
           {"git_push", nlohmann::json::object()}}) {
    auto answer = call("main", command, args);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, not_in_repo) << command;
  }
  auto log = call("main", "git_log");
  ASSERT_TRUE(log.ok);
  EXPECT_EQ(log.value, Json::array());
  auto status = call("main", "git_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value.dump(),
            R"({"inRepo":false,"branch":"","changes":[],"ahead":0,"behind":0,"hasUpstream":false,)"
            R"("hasOrigin":false,"originUrl":null,"hasDocument":false,"currentDocument":null,)"
            R"("truncated":false})");
}

// Differs from the start page in one field: hasDocument is true while inRepo is still false.
TEST_F(GitCommands, ADocumentOutsideAnyRepository) {
  auto status = call("document-2", "git_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["inRepo"], false);
  EXPECT_EQ(status.value["hasDocument"], true);
  EXPECT_EQ(status.value["branch"], "");
  EXPECT_EQ(call("document-2", "git_log").value, Json::array());
  EXPECT_EQ(call("document-2", "git_diff", {{"path", "deck.vexa"}}).value, Json("document is not in a git repository"));
}

TEST_F(GitCommands, StatusNamesTheDocumentWhereverTheWindowReachedIt) {
  auto status = call("document-1", "git_status");
  ASSERT_TRUE(status.ok) << status.value.dump();
  EXPECT_EQ(status.value["inRepo"], true);
  EXPECT_EQ(status.value["branch"], "main");
  // The one change is the edit that the fixture leaves uncommitted after its first commit.
  EXPECT_EQ(status.value["changes"], Json::parse(R"([{"path":"talks/deck.vexa","status":"M"}])"));
  EXPECT_EQ(status.value["hasDocument"], true);
  EXPECT_EQ(status.value["currentDocument"], "talks/deck.vexa");

  // The second row reaches the deck through a linked folder. The answer must still be the path git
  // uses, talks/deck.vexa, or it would not match the entry in the list of changes.
  write(repo, "top.vexa", "+++\n");
  fs::create_symlink(repo / "talks", path("linked"));
  const std::pair<fs::path, const char*> cases[] = {
      {repo / "top.vexa", "top.vexa"},
      {path("linked/deck.vexa"), "talks/deck.vexa"},
  };
  for (const auto& [document, expected] : cases) {
    show("document-1", document);
    EXPECT_EQ(call("document-1", "git_status").value["currentDocument"], expected) << document;
  }
}

// Eleven commits and the fixture's own make twelve. A limit that is absent or null gives 10, a
// limit of 0 is raised to 1, and 100 gives all twelve there are.
TEST_F(GitCommands, LogDefaultsToTenAndRefusesAStringLimitBeforeGitRuns) {
  for (int i = 0; i < 11; ++i) commit_all(repo, fmt::format("commit {}", i));
  const std::pair<nlohmann::json, std::size_t> cases[] = {
      {nlohmann::json::object(), 10}, {{{"limit", nullptr}}, 10}, {{{"limit", 0}}, 1}, {{{"limit", 12}}, 12},
      {{{"limit", 100}}, 12}};
  for (const auto& [args, count] : cases) {
    auto log = call("document-1", "git_log", args);
    ASSERT_TRUE(log.ok) << args.dump();
    EXPECT_EQ(log.value.size(), count) << args.dump();
  }
  // The newest commit comes first: the loop ends at i = 10.
  EXPECT_EQ(call("document-1", "git_log", {{"limit", 1}}).value[0]["summary"], "commit 10");

  const fs::path standins = path("standins");
  test::write_standin(standins, "git");
  base::Context recording = git().context;
  recording.tools.git = (standins / "git").string();
  use_git(recording);
  for (const nlohmann::json& limit : {nlohmann::json("5"), nlohmann::json(-1), nlohmann::json(1.5)}) {
    auto refused = call("document-1", "git_log", {{"limit", limit}});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.value.get<std::string>(), HasSubstr("invalid args `limit` for command `git_log`: ")) << limit;
  }
  EXPECT_EQ(call("document-1", "git_log", {{"limit", "5"}}).value,
            Json("invalid args `limit` for command `git_log`: invalid type: string \"5\", expected u64"));
  EXPECT_THAT(test::standin_calls(standins, "git"), IsEmpty());
}

// For the open document, "before" is the committed text and "after" is the file on disk. Both are
// 17 bytes: 4 for the "+++" line and 13 for the title line.
TEST_F(GitCommands, DiffsOfTheDocumentAndOfACommit) {
  auto diff = call("document-1", "git_diff", {{"path", "talks/deck.vexa"}});
  ASSERT_TRUE(diff.ok) << diff.value.dump();
  EXPECT_EQ(diff.value.dump(),
            R"({"path":"talks/deck.vexa","before":"+++\n[title: One]\n","after":"+++\n[title: Two]\n",)"
            R"("isBinary":false,"beforeBytes":17,"afterBytes":17})");
  EXPECT_EQ(call("document-1", "git_diff", {{"path", "../x"}}).value,
            Json("path traversal outside repository is not allowed"));

  // The commit's own text is shown, not the later edit. As the first commit it has no earlier
  // version of the file, which is told by a null beforeBytes rather than 0.
  auto commit = call("document-1", "git_commit_diff", {{"sha", head(repo)}});
  ASSERT_TRUE(commit.ok) << commit.value.dump();
  EXPECT_EQ(commit.value["sha"], head(repo));
  EXPECT_EQ(commit.value["summary"], "first deck");
  ASSERT_EQ(commit.value["files"].size(), 1u);
  EXPECT_EQ(commit.value["files"][0]["after"], "+++\n[title: One]\n");
  EXPECT_EQ(commit.value["files"][0]["beforeBytes"], nullptr);
  EXPECT_EQ(call("document-1", "git_commit_diff", {{"sha", "xyz"}}).value, Json("invalid commit sha"));
}

// The blanks around the URL are trimmed before it is stored and answered. The second call finds an
// origin already there and has to replace it, since git refuses to add a remote whose name is
// taken.
TEST_F(GitCommands, SetRemoteAddsOriginThenReplacesIt) {
  auto added = call("document-1", "git_set_remote", {{"url", " https://git.invalid/team/deck.git "}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  EXPECT_EQ(added.value, Json("https://git.invalid/team/deck.git"));
  EXPECT_EQ(run(repo, {"remote", "get-url", "origin"}), "https://git.invalid/team/deck.git\n");
  EXPECT_EQ(call("document-1", "git_set_remote", {{"url", "git@git.invalid:team/deck.git"}}).value,
            Json("git@git.invalid:team/deck.git"));
  EXPECT_EQ(run(repo, {"remote", "get-url", "origin"}), "git@git.invalid:team/deck.git\n");
  EXPECT_EQ(call("document-1", "git_set_remote", {{"url", "http://git.invalid/x"}}).value,
            Json("Repository URL must start with https://, ssh://, or git@"));
  // The refused http URL has left the earlier origin in place.
  EXPECT_EQ(call("document-1", "git_status").value["originUrl"], "git@git.invalid:team/deck.git");
}

TEST_F(GitCommands, TheWindowsRepositoryIsLookedUpAfresh) {
  EXPECT_EQ(window_repo_root(app(), "document-1"), repo);
  auto found = window_document_and_repo(app(), "document-1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->document, repo / "talks/deck.vexa");
  EXPECT_EQ(window_document_and_repo(app(), "main"), std::nullopt);
  // The same window is asked again after its repository is gone. A remembered root would still be
  // answered here.
  fs::remove_all(repo / ".git");
  EXPECT_EQ(window_repo_root(app(), "document-1"), std::nullopt);
}

}  // namespace
}  // namespace quillora::commands_git
