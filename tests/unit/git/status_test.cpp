#include "git/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/git/git_fixture.h"

namespace quillora::git::status {

// gtest finds this through argument-dependent lookup, which does not look inside an unnamed
// namespace. Moved below, it would no longer be used and failed comparisons would lose their
// readable form.
void PrintTo(const GitChange& change, std::ostream* out) { *out << change.status << " " << change.path; }

namespace {

namespace fs = std::filesystem;
using testing_support::GitFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

class GitStatus : public GitFixture, public ::testing::Test {
 protected:
  // A repository with "deck.vexa", "notes.vexa" and "old.vexa" committed.
  fs::path committed_repo() {
    const fs::path repo = init();
    write(repo, "deck.vexa", "+++\n[title: Deck]\n");
    write(repo, "notes.vexa", "notes\n");
    write(repo, "old.vexa", "old\n");
    commit_all(repo, "first");
    return repo;
  }
  std::vector<GitChange> changes(const fs::path& repo) {
    auto status = status_in_repo(git(), repo);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // result that holds a value. An ASSERT cannot be used here because the function returns
    // something.
    EXPECT_TRUE(status.has_value()) << status.error();
    // After a failed status the test goes on with an empty list instead of reading a value that is
    // not there.
    return status ? status->changes : std::vector<GitChange>{};
  }
};

struct LetterCase {
  const char* name;
  std::vector<std::vector<std::string>> git_runs;  // in the repository, after `prepare`
  // May be empty, and is skipped then. It receives the fixture so that free functions and lambdas
  // can use its write and run helpers.
  std::function<void(const GitFixture&, const fs::path&)> prepare;
  std::vector<GitChange> expected;
};

// GitStatus already contains a gtest Test, so just the parameter interface is added; TestWithParam
// would bring in a second Test.
class ChangeLetters : public GitStatus, public ::testing::WithParamInterface<LetterCase> {};

// Git reports a letter for the index and one for the work tree, while a GitChange has room for
// one. An edit therefore reads "M" whether staged or not, and a file added to the index but
// deleted on disk reads "D".
TEST_P(ChangeLetters, FollowGitsTwoColumns) {
  const fs::path repo = committed_repo();
  const LetterCase& c = GetParam();
  // Preparation comes first because the git runs act on its files: "add new.vexa" would fail
  // before the file is written.
  if (c.prepare) c.prepare(*this, repo);
  for (const auto& args : c.git_runs) run(repo, args);
  EXPECT_THAT(changes(repo), UnorderedElementsAreArray(c.expected));
}

void write_new(const GitFixture& fixture, const fs::path& repo) { fixture.write(repo, "new.vexa", "new\n"); }
void edit_deck(const GitFixture& fixture, const fs::path& repo) { fixture.write(repo, "deck.vexa", "edited\n"); }
void delete_deck(const GitFixture&, const fs::path& repo) { fs::remove(repo / "deck.vexa"); }

// Letters outside the small set shown to the user are folded into it: a rename and a type change
// both come out as "M", and a file that git was merely told about with "add -N" counts as "A".
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeLetters,
    ::testing::Values(
        LetterCase{"Untracked", {}, write_new, {{"new.vexa", "?"}}},
        LetterCase{"StagedNew", {{"add", "new.vexa"}}, write_new, {{"new.vexa", "A"}}},
        LetterCase{"IntentToAdd", {{"add", "-N", "new.vexa"}}, write_new, {{"new.vexa", "A"}}},
        LetterCase{"AddedThenDeletedInWorkTree", {},
                   [](const GitFixture& f, const fs::path& repo) {
                     write_new(f, repo);
                     f.run(repo, {"add", "new.vexa"});
                     // The index still holds the file as added while the disk has lost it, so both
                     // columns are filled and the deletion wins.
                     fs::remove(repo / "new.vexa");
                   },
                   {{"new.vexa", "D"}}},
        LetterCase{"DeletedInWorkTree", {}, delete_deck, {{"deck.vexa", "D"}}},
        LetterCase{"StagedForDeletion", {{"rm", "-q", "deck.vexa"}}, nullptr, {{"deck.vexa", "D"}}},
        LetterCase{"Modified", {}, edit_deck, {{"deck.vexa", "M"}}},
        LetterCase{"ModifiedAndStaged", {{"add", "deck.vexa"}}, edit_deck, {{"deck.vexa", "M"}}},
        LetterCase{"RenameGivesTheNewPath", {{"mv", "old.vexa", "y z.vexa"}}, nullptr, {{"y z.vexa", "M"}}},
        LetterCase{"TypeChange", {},
                   [](const GitFixture&, const fs::path& repo) {
                     // A link takes the place of a regular file under the same name, which git
                     // reports as a change of type and not as an edit.
                     fs::remove(repo / "notes.vexa");
                     fs::create_symlink("deck.vexa", repo / "notes.vexa");
                   },
                   {{"notes.vexa", "M"}}},
        LetterCase{"UntrackedFolderGivesEachFile", {},
                   [](const GitFixture& f, const fs::path& repo) {
                     // By default git names an untracked folder once, as "drafts/". Both files are
                     // expected here, the nested one included.
                     f.write(repo, "drafts/a.vexa", "a\n");
                     f.write(repo, "drafts/deep/b.vexa", "b\n");
                   },
                   {{"drafts/a.vexa", "?"}, {"drafts/deep/b.vexa", "?"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GitStatus, ConflictIsAChange) {
  const fs::path repo = committed_repo();
  run(repo, {"checkout", "-q", "-b", "other"});
  // Both branches rewrite the same file from the same starting commit, so git cannot merge the two
  // versions by itself.
  write(repo, "deck.vexa", "theirs\n");
  commit_all(repo, "theirs");
  run(repo, {"checkout", "-q", "main"});
  write(repo, "deck.vexa", "ours\n");
  commit_all(repo, "ours");
  // The merge is started directly so that its exit status can be examined: here failure is the
  // state the test needs.
  base::Command merge("git", {"merge", "-q", "other"});
  merge.env_base(environment);
  merge.cwd = repo;
  auto merged = base::run(merge);
  ASSERT_TRUE(merged.has_value());
  ASSERT_FALSE(merged->status.success()) << "the fixture needs a conflict";
  // A conflict fills both columns for one path, yet it must give a single entry.
  EXPECT_THAT(changes(repo), ElementsAre(GitChange{"deck.vexa", "M"}));
}

// Names that git would quote and escape in its line format come back as
// they are on disk.
TEST_F(GitStatus, NamesArrivePlainWhateverTheyHold) {
  const fs::path repo = committed_repo();
  const std::vector<std::string> names{
      "a -> b.vexa", "quo\"te.vexa", "back\\slash.vexa", "tab\there.vexa", "line\nfeed.vexa",
      " lead.vexa", "trail.vexa ", "\"quoted\".vexa", "caf\u00e9 \u30b9\u30e9\u30a4\u30c9.vexa"};
  std::vector<GitChange> expected;
  for (const std::string& name : names) {
    write(repo, name, "x\n");
    expected.push_back({name, "?"});
  }
  // In git's zero-separated format a rename carries the new path and then the old one as a field
  // of its own. If that field were taken for a record, an extra change would appear and the exact
  // match below would fail.
  run(repo, {"mv", "old.vexa", "y z.vexa"});
  expected.push_back({"y z.vexa", "M"});
  run(repo, {"mv", "notes.vexa", "n\u00f6tes -> new.vexa"});
  expected.push_back({"n\u00f6tes -> new.vexa", "M"});
  EXPECT_THAT(changes(repo), UnorderedElementsAreArray(expected));
}

// The list of changes is read up to a cap: a list cut there keeps its whole
// records and never a name cut short.
TEST_F(GitStatus, AListLongerThanTheCapKeepsItsWholeRecords) {
  const fs::path repo = committed_repo();
  for (const char* name : {"a.vexa", "b.vexa", "c.vexa", "d.vexa"}) write(repo, name, "x\n");
  // Each record is "?? x.vexa" and a zero byte: 10 bytes.
  auto status = status_in_repo(git(), repo, 25);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->changes, (std::vector<GitChange>{{"a.vexa", "?"}, {"b.vexa", "?"}}));
  EXPECT_TRUE(status->truncated) << "a cut list must not read as complete";
  EXPECT_TRUE(to_json(*status)["truncated"].get<bool>());
  // Four records of 10 bytes fill the cap of 40 exactly. Reaching the cap is not being cut, so the
  // list must not be marked as truncated.
  auto whole = status_in_repo(git(), repo, 40);
  EXPECT_EQ(whole->changes.size(), 4u) << "a list that fits is read whole";
  EXPECT_FALSE(whole->truncated);
}

TEST_F(GitStatus, NamesThatAreNotUtf8AreReplaced) {
  const fs::path repo = committed_repo();
  write(repo, "bad\xff.vexa", "x\n");
  // The one stray byte becomes one U+FFFD. The reported path is fit for display and JSON but no
  // longer matches the name on disk.
  EXPECT_THAT(changes(repo), ElementsAre(GitChange{"bad\uFFFD.vexa", "?"}));
}

TEST_F(GitStatus, CountsAheadAndBehindALocalUpstream) {
  const fs::path repo = committed_repo();
  auto plain = status_in_repo(git(), repo);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->branch, "main");
  // Without an upstream both counts are zero, just as for a branch that is level with one, so this
  // flag is what tells the two apart.
  EXPECT_FALSE(plain->has_upstream);
  EXPECT_EQ(plain->ahead, 0u);
  EXPECT_EQ(plain->behind, 0u);

  // The new branch starts at the shared first commit. Three commits there and two on main then
  // make main 2 ahead and 3 behind; the unequal numbers would reveal a swap.
  run(repo, {"branch", "upstream"});
  run(repo, {"checkout", "-q", "upstream"});
  // Nothing in the work tree changes between these commits, so the test relies on commit_all
  // making a commit even then.
  for (int i = 0; i < 3; ++i) commit_all(repo, fmt::format("upstream {}", i));
  run(repo, {"checkout", "-q", "main"});
  for (int i = 0; i < 2; ++i) commit_all(repo, fmt::format("local {}", i));
  run(repo, {"branch", "-q", "--set-upstream-to=upstream"});

  auto status = status_in_repo(git(), repo);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ahead, 2u);
  EXPECT_EQ(status->behind, 3u);
  EXPECT_TRUE(status->has_upstream);
}

TEST_F(GitStatus, WithoutCommitsOrOnADetachedHeadTheBranchIsHead) {
  const fs::path empty = init("empty");
  write(empty, "deck.vexa", "+++\n");
  auto fresh = status_in_repo(git(), empty);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  // HEAD points at a branch that has no commit yet. That must be neither an error nor a reason to
  // lose the list of changes.
  EXPECT_EQ(fresh->branch, "HEAD");
  EXPECT_THAT(fresh->changes, ElementsAre(GitChange{"deck.vexa", "?"}));
  EXPECT_FALSE(fresh->has_upstream);

  const fs::path repo = committed_repo();
  run(repo, {"checkout", "-q", "--detach"});
  auto detached = status_in_repo(git(), repo);
  ASSERT_TRUE(detached.has_value());
  // This is the same text as for a repository without commits, so the branch field alone does not
  // tell the two states apart.
  EXPECT_EQ(detached->branch, "HEAD");
}

TEST_F(GitStatus, OriginAndTheRecordsShape) {
  const fs::path repo = committed_repo();
  auto without = status_in_repo(git(), repo);
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->has_origin);
  EXPECT_EQ(without->origin_url, std::nullopt);

  run(repo, {"remote", "add", "origin", "https://git.invalid/team/deck.git"});
  write(repo, "deck.vexa", "edited\n");
  auto status = status_in_repo(git(), repo);
  ASSERT_TRUE(status.has_value());
  // status_in_repo is given the repository and no document, so this field is set by its caller;
  // hasDocument in the JSON follows from it.
  status->current_document = "deck.vexa";
  // Comparing the whole text fixes the key names, their order and the types of the values.
  EXPECT_EQ(to_json(*status).dump(),
            R"({"inRepo":true,"branch":"main","changes":[{"path":"deck.vexa","status":"M"}],"ahead":0,"behind":0,)"
            R"("hasUpstream":false,"hasOrigin":true,"originUrl":"https://git.invalid/team/deck.git",)"
            R"("hasDocument":true,"currentDocument":"deck.vexa","truncated":false})");
  // A default result stands for "not in a repository". Missing values are written as null and
  // their keys stay, so a reader finds the same keys in both records.
  EXPECT_EQ(to_json(GitStatusResult{}).dump(),
            R"({"inRepo":false,"branch":"","changes":[],"ahead":0,"behind":0,"hasUpstream":false,)"
            R"("hasOrigin":false,"originUrl":null,"hasDocument":false,"currentDocument":null,)"
            R"("truncated":false})");
}

TEST_F(GitStatus, GitThatCannotRunOrFailsIsAnError) {
  const fs::path repo = committed_repo();
  // When git cannot start there are no words from git, so the message names the command and adds
  // the system's reason.
  EXPECT_EQ(status_in_repo(git_with(path("no-git")), repo),
            std::unexpected(std::string("git rev-parse failed: No such file or directory")));

  // The branch run succeeds, the status run fails.
  const fs::path standins = path("standins");
  test::write_standin(standins, "git",
                      {.stdout_text = "main\n", .stderr_text = "fatal: index file corrupt\n",
                       .script = "[ \"$n\" = 2 ] && exit 128"});
  EXPECT_EQ(status_in_repo(git_with(standins / "git"), repo),
            std::unexpected(std::string("fatal: index file corrupt")));
}

TEST_F(GitStatus, CurrentDocumentIsThePathBelowTheRoot) {
  const fs::path repo = committed_repo();
  write(repo, "talks/2026/deck.vexa", "+++\n");
  fs::create_symlink(repo / "talks", path("talks-link"));
  fs::create_directories(path("elsewhere"));
  write("elsewhere", "deck.vexa", "+++\n");

  EXPECT_EQ(document_in_repo(repo, repo / "deck.vexa"), "deck.vexa");
  EXPECT_EQ(document_in_repo(repo, repo / "talks/2026/deck.vexa"), "talks/2026/deck.vexa");
  // The link lies outside the repository but leads into it. The answer is the path below the real
  // root, without the name of the link.
  EXPECT_EQ(document_in_repo(repo, path("talks-link/2026/deck.vexa")), "talks/2026/deck.vexa");
  EXPECT_EQ(document_in_repo(repo, path("elsewhere/deck.vexa")), std::nullopt);
  // The document must exist here, unlike in the search for the repository root, which accepts a
  // deleted file as long as its folder remains.
  EXPECT_EQ(document_in_repo(repo, repo / "gone.vexa"), std::nullopt);
  // The root itself is not a document below the root, so it gives nothing instead of an empty path
  // or a dot.
  EXPECT_EQ(document_in_repo(repo, repo), std::nullopt);
}

}  // namespace
}  // namespace quillora::git::status
