#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "git/status.h"
#include "unit/git/git_fixture.h"

namespace quillora::git {

// GoogleTest finds this overload by argument-dependent lookup, so a failed comparison shows the
// diff as JSON instead of a dump of raw bytes.
void PrintTo(const GitDiffResult& diff, std::ostream* out) { *out << to_json(diff).dump(); }

namespace status {
namespace {

namespace fs = std::filesystem;
using testing_support::GitFixture;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The explicit length keeps the NUL bytes; built from the bare literal, the string would end at
// the first NUL, after 8 of its 16 bytes.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// The password of a remote in .git/config that must never reach the page.
constexpr const char* kSecret = "s3cret-token";

class History : public GitFixture, public ::testing::Test {
 protected:
  std::vector<GitCommitSummary> log(const fs::path& repo, std::uint64_t limit) {
    auto commits = log_in_repo(git(), repo, limit);
    // The streamed error() is evaluated only when the expectation fails, which matters because
    // calling error() on an expected that holds a value is undefined. After a failure the helper
    // returns an empty list and the test goes on.
    EXPECT_TRUE(commits.has_value()) << commits.error();
    return commits.value_or(std::vector<GitCommitSummary>{});
  }
};

TEST_F(History, LogIsClampedToOneToThirty) {
  const fs::path repo = init();
  EXPECT_THAT(log(repo, 10), IsEmpty()) << "no commit yet: an empty history, not an error";
  // With 32 commits the history is longer than the cap, so the 30 results for limits 31 and 100
  // come from the clamp and not from running out of commits. A limit of 0 is raised to 1.
  for (int i = 1; i <= 32; ++i) commit_all(repo, fmt::format("commit {}", i));
  const struct {
    std::uint64_t limit;
    std::size_t count;
  } cases[] = {{0, 1}, {1, 1}, {10, 10}, {30, 30}, {31, 30}, {100, 30}, {UINT64_MAX, 30}};
  for (const auto& c : cases) EXPECT_EQ(log(repo, c.limit).size(), c.count) << c.limit;

  const auto newest = log(repo, 1).at(0);
  EXPECT_EQ(newest.sha, head(repo));
  // Git chooses the abbreviation length, so the prefix is compared at whatever length came back,
  // with 7 as the lower bound.
  EXPECT_EQ(newest.short_sha, head(repo).substr(0, newest.short_sha.size()));
  EXPECT_GE(newest.short_sha.size(), 7u);
  EXPECT_EQ(newest.summary, "commit 32");
  EXPECT_EQ(newest.author, "Ada Author");
  EXPECT_THAT(newest.relative_time, HasSubstr("ago"));
  EXPECT_EQ(to_json(newest).dump(),
            fmt::format(R"({{"sha":"{}","shortSha":"{}","summary":"commit 32","author":"Ada Author","relativeTime":"{}"}})",
                        newest.sha, newest.short_sha, newest.relative_time));
}

TEST_F(History, FieldsAreNeitherTrimmedNorGuarded) {
  const fs::path repo = init();
  run(repo, {"commit", "-q", "--allow-empty", "-m", "  spaced subject  "});
  // The literal is split because a hex escape swallows every hex digit after it: the "af" of
  // "after" would become part of \x1f. The byte is also the log's field separator, so this subject
  // splits in two and pushes later fields along: the author reads "after" and the relative time
  // reads "Ada Author".
  run(repo, {"commit", "-q", "--allow-empty", "-m", "before\x1f" "after"});
  const auto commits = log(repo, 2);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].summary, "before");
  EXPECT_EQ(commits[0].author, "after");
  EXPECT_EQ(commits[0].relative_time, "Ada Author");
  EXPECT_EQ(commits[1].summary, "  spaced subject") << "git drops the trailing blanks, nothing else does";
}

TEST_F(History, LogReportsAGitThatCannotStart) {
  const fs::path repo = init();
  EXPECT_EQ(log_in_repo(git_with(path("no-git")), repo, 10),
            std::unexpected(std::string("git log failed: No such file or directory")));
}

TEST_F(History, LogLinesWithoutSeparatorsOrWithAnEmptyId) {
  const fs::path standins = path("standins");
  test::StandinReply reply;
  // Four lines, two of which yield commits. The first loses its carriage return and has an id
  // alone, so the short id is cut from it as "0123456" and the other fields stay empty. The blank
  // line and the line with an empty id are skipped. The last has a sixth field, "extra", which is
  // dropped.
  reply.stdout_text = "0123456789abcdef\r\n\n\x1f" "skipped\nabc\x1f" "ab\x1f" "s\x1f" "a\x1f" "t\x1f" "extra\n";
  test::write_standin(standins, "git", reply);
  const fs::path repo = init();
  auto commits = log_in_repo(git_with(standins / "git"), repo, 10);
  ASSERT_TRUE(commits.has_value());
  ASSERT_EQ(commits->size(), 2u);
  EXPECT_EQ((*commits)[0], (GitCommitSummary{"0123456789abcdef", "0123456", "", "", ""}));
  EXPECT_EQ((*commits)[1], (GitCommitSummary{"abc", "ab", "s", "a", "t"}));
  EXPECT_EQ(test::standin_calls(standins, "git").at(0).argv.at(1), "-n10");
}

// One input and its outcome: the normalized path on success, the exact error text on refusal.
struct PathCase {
  const char* path;
  std::expected<std::string, std::string> expected;
};

TEST_F(History, PathValidationChecksEveryStepInOrder) {
  using std::unexpected;
  const fs::path repo = init();
  write(repo, "a/b", "b\n");
  write(repo, "deck.vexa", "deck\n");
  temp.write_file("outside/secret.vexa", "secret\n");
  // These links cover the ways a path can change meaning once resolved: out leaves the repository,
  // dangling has no target, loop points at itself, g and h enter .git, k enters a nested .GIT in
  // another case, and a-link stays inside.
  fs::create_symlink(path("outside"), repo / "out");
  fs::create_symlink("nowhere", repo / "dangling");
  fs::create_symlink("loop", repo / "loop");
  fs::create_symlink(".git", repo / "g");
  fs::create_symlink(".git/hooks", repo / "h");
  fs::create_directories(repo / "plain/.GIT");
  fs::create_symlink("plain/.GIT", repo / "k");
  fs::create_symlink("a", repo / "a-link");
  // Accepted paths come back normalized but not resolved: "./a//b/" gives "a/b", while "a-link/b"
  // keeps the link's name. A file need not exist, as new/folder/deck.vexa shows, yet out/new.vexa
  // is refused because its existing parent leads outside. Any ".." is refused, even in "a/b/..",
  // which would end inside. The dash rule looks at the normalized start, so "./-x" fails and
  // "a/-b" passes.
  const PathCase cases[] = {
      {"a/b", "a/b"},
      {"./a//b/", "a/b"},
      {"a/./b", "a/b"},
      {"a/-b", "a/-b"},
      {"new/folder/deck.vexa", "new/folder/deck.vexa"},
      {"a-link/b", "a-link/b"},
      {" deck.vexa", " deck.vexa"},
      {"", unexpected("empty or invalid path")},
      {"/etc/passwd", unexpected("path must be relative to the repository")},
      {"../x", unexpected("path traversal outside repository is not allowed")},
      {"a/../b", unexpected("path traversal outside repository is not allowed")},
      {"a/b/..", unexpected("path traversal outside repository is not allowed")},
      {".git/config", unexpected("cannot access .git internals")},
      {"a/.GiT/x", unexpected("cannot access .git internals")},
      {".", unexpected("empty path")},
      {"./", unexpected("empty path")},
      {"-x", unexpected("path must not start with '-'")},
      {"./-x", unexpected("path must not start with '-'")},
      {"out/secret.vexa", unexpected("path escapes repository via symlink")},
      {"out/new.vexa", unexpected("path escapes repository via symlink")},
      {"g/config", unexpected("cannot access .git internals")},
      {"g", unexpected("cannot access .git internals")},
      {"h/pre-commit", unexpected("cannot access .git internals")},
      {"k/x", unexpected("cannot access .git internals")},
  };
  for (const PathCase& c : cases) EXPECT_EQ(validate_repo_path(repo, c.path), c.expected) << c.path;

  auto dangling = validate_repo_path(repo, "dangling");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_THAT(dangling.error(), HasSubstr("cannot resolve path: "));
  auto looping = validate_repo_path(repo, "loop/x");
  ASSERT_FALSE(looping.has_value());
  EXPECT_THAT(looping.error(), HasSubstr("cannot resolve path: "));
  auto no_root = validate_repo_path(path("gone"), "a");
  ASSERT_FALSE(no_root.has_value());
  EXPECT_EQ(no_root.error(), "cannot resolve repository root: No such file or directory");
  // The length of 3 carries the embedded NUL into the check; without it the string would end there
  // and the path would be just "a".
  EXPECT_EQ(validate_repo_path(repo, std::string("a\0b", 3)), unexpected(std::string("empty or invalid path")));
}

// Gives each test a repository whose HEAD holds five small files, a count the commit-diff test
// relies on. The password lies in the remote's URL in .git/config, so a diff that read that file
// would show it.
class Diffs : public History {
 protected:
  void SetUp() override {
    repo = init();
    write(repo, "deck.vexa", "before\n");
    write(repo, "same.vexa", "same\n");
    write(repo, "gone.vexa", "gone\n");
    write(repo, "image.png", kPng);
    write(repo, "text.bin", "text\n");
    commit_all(repo, "first");
    run(repo, {"remote", "add", "origin", fmt::format("https://ada:{}@git.invalid/team/deck.git", kSecret)});
  }
  GitDiffResult diff(std::string_view path, const DiffHooks& hooks = {}) {
    auto result = diff_in_repo(git(), repo, path, hooks);
    EXPECT_TRUE(result.has_value()) << path << ": " << result.error();
    return result.value_or(GitDiffResult{});
  }
  fs::path repo;
};

TEST_F(Diffs, HeadAgainstTheWorkTree) {
  write(repo, "deck.vexa", "after\n");
  write(repo, "new.vexa", "new\n");
  fs::remove(repo / "gone.vexa");
  // The NUL byte makes the work-tree side binary. One such side is enough to turn the pair binary:
  // both texts are emptied although the committed side is plain text, and both sizes of 5 remain.
  write(repo, "text.bin", std::string("te\0xt", 5));
  // A lone 0xE9 byte is not valid UTF-8, so this file is reported as binary even though it has no
  // NUL.
  write(repo, "sub/bad.vexa", "caf\xe9\n");
  const struct {
    const char* path;
    // Fields run path, before, after, binary flag, bytes before, bytes after. A side that does not
    // exist has a null size, not 0: new.vexa has no before, gone.vexa has no after. A folder such
    // as sub and a path that never existed both give two empty sides without an error.
    GitDiffResult expected;
  } cases[] = {
      {"deck.vexa", {"deck.vexa", "before\n", "after\n", false, 7, 6}},
      {"./same.vexa", {"same.vexa", "same\n", "same\n", false, 5, 5}},
      {"new.vexa", {"new.vexa", "", "new\n", false, std::nullopt, 4}},
      {"gone.vexa", {"gone.vexa", "gone\n", "", false, 5, std::nullopt}},
      {"image.png", {"image.png", "", "", true, kPng.size(), kPng.size()}},
      {"text.bin", {"text.bin", "", "", true, 5, 5}},
      {"sub//bad.vexa", {"sub/bad.vexa", "", "", true, std::nullopt, 5}},
      {"never.vexa", {"never.vexa", "", "", false, std::nullopt, std::nullopt}},
      {"sub", {"sub", "", "", false, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(diff(c.path), c.expected) << c.path;
  EXPECT_EQ(to_json(diff("new.vexa")).dump(),
            R"({"path":"new.vexa","before":"","after":"new\n","isBinary":false,"beforeBytes":null,"afterBytes":4})");
}

// A text side larger than a diff reads is measured, not read: the pair
// answers in the binary form with both sizes, on either side and in a
// commit's diff alike.
TEST_F(Diffs, ASideLargerThanTheBoundIsMeasuredNotRead) {
  const std::string large(kMaxDiffSideBytes + 1, 'a');
  const std::string largest(kMaxDiffSideBytes + 2, 'b');
  const std::string at_bound(kMaxDiffSideBytes, 'c');
  write(repo, "large.vexa", large);
  write(repo, "bound.vexa", at_bound);
  commit_all(repo, "large");
  // Writing after the commit puts the oversized side in HEAD for large.vexa, giving sizes bound +
  // 1 and 6, and in the work tree for deck.vexa, giving 7 and bound + 2.
  write(repo, "large.vexa", "small\n");
  write(repo, "deck.vexa", largest);
  std::string changed = at_bound;
  changed.back() = 'd';
  write(repo, "bound.vexa", changed);
  const std::uint64_t size = large.size();
  EXPECT_EQ(diff("large.vexa"), (GitDiffResult{"large.vexa", "", "", true, size, 6}));
  EXPECT_EQ(diff("deck.vexa"), (GitDiffResult{"deck.vexa", "", "", true, 7, largest.size()}));
  const GitDiffResult within = diff("bound.vexa");
  EXPECT_FALSE(within.is_binary) << "a side of exactly the bound is read";
  EXPECT_EQ(within.before, at_bound);
  EXPECT_EQ(within.after, changed);

  // A commit's diff compares it with its parent, so the later work-tree writes do not show:
  // large.vexa has no before and its after size is bound + 1.
  auto committed = commit_diff_in_repo(git(), repo, head(repo));
  ASSERT_TRUE(committed.has_value()) << committed.error();
  std::map<std::string, GitDiffResult> by_path;
  for (const GitDiffResult& file : committed->files) by_path.emplace(file.path, file);
  EXPECT_EQ(by_path["large.vexa"], (GitDiffResult{"large.vexa", "", "", true, std::nullopt, size}));
}

TEST_F(Diffs, RefusedPathsNeverReachGit) {
  const fs::path standins = path("standins");
  test::write_standin(standins, "git");
  for (const char* refused : {"../x", "/etc/passwd", ".git/config", "-x", ""}) {
    EXPECT_FALSE(diff_in_repo(git_with(standins / "git"), repo, refused).has_value()) << refused;
  }
  EXPECT_THAT(test::standin_calls(standins, "git"), IsEmpty());
  EXPECT_EQ(diff_in_repo(git_with(path("no-git")), repo, "deck.vexa"),
            std::unexpected(std::string("git show failed: No such file or directory")));
}

TEST_F(Diffs, ANamedPipeDoesNotHoldTheCaller) {
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
  // plain blocking open would hang the test. The pipe counts as an absent side.
  ASSERT_EQ(::mkfifo((repo / "pipe.vexa").c_str(), 0600), 0);
  EXPECT_EQ(diff("pipe.vexa"), (GitDiffResult{"pipe.vexa", "", "", false, std::nullopt, std::nullopt}));
}

// A committed link to .git would let the work-tree read hand out the
// repository's config, the remote's password included.
TEST_F(Diffs, ALinkToTheGitFolderLeaksNothing) {
  fs::create_symlink(".git", repo / "g");
  commit_all(repo, "link");
  for (const char* path : {"g/config", "g"}) {
    auto refused = diff_in_repo(git(), repo, path);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error(), "cannot access .git internals");
  }
  // The commit contains the link g itself, so its diff takes another route to the same target and
  // must not carry the password either.
  auto commit = commit_diff_in_repo(git(), repo, head(repo));
  ASSERT_TRUE(commit.has_value()) << commit.error();
  EXPECT_THAT(to_json(*commit).dump(), Not(HasSubstr(kSecret)));
}

struct Swap {
  const char* name;
  const char* target;  // what deck.vexa becomes after it was checked
  std::optional<std::string> error;
};

TEST_F(Diffs, ALinkSwappedAfterTheCheckIsCaughtOnTheOpenedFile) {
  temp.write_file("outside/secret.vexa", kSecret);
  // Relative targets resolve from the repository root, where the link sits, so "../outside"
  // reaches the sibling folder. The second target gets to the same config through a ".." detour. A
  // link that stays inside is followed, and the diff shows the content of same.vexa.
  const Swap swaps[] = {
      {"IntoDotGit", ".git/config", "cannot access .git internals"},
      {"IntoDotGitAnyCase", "./.git/../.git/config", "cannot access .git internals"},
      {"OutOfTheRepository", "../outside/secret.vexa", "path escapes repository via symlink"},
      {"WithinTheRepository", "same.vexa", std::nullopt},
  };
  for (const Swap& swap : swaps) {
    // The hook runs between the path check and the opening of the file, so the check sees a
    // regular deck.vexa and the read meets a link. The old file is removed first because
    // create_symlink fails on a name that exists.
    const DiffHooks hooks{[&] {
      fs::remove(repo / "deck.vexa");
      fs::create_symlink(swap.target, repo / "deck.vexa");
    }};
    auto result = diff_in_repo(git(), repo, "deck.vexa", hooks);
    if (swap.error) {
      ASSERT_FALSE(result.has_value()) << swap.name;
      EXPECT_EQ(result.error(), *swap.error) << swap.name;
    } else {
      ASSERT_TRUE(result.has_value()) << swap.name;
      EXPECT_EQ(result->after, "same\n");
      EXPECT_THAT(to_json(*result).dump(), Not(HasSubstr(kSecret)));
    }
    // Removing a link leaves its target alone. It has to go before the write, which could
    // otherwise follow it into the target, and the next round needs a regular file that passes the
    // first check.
    fs::remove(repo / "deck.vexa");
    write(repo, "deck.vexa", "before\n");
  }
}

struct ShaCase {
  const char* sha;
  bool valid;
};

TEST_F(Diffs, CommitIdsAreFourToFortyHexDigits) {
  const std::string full = head(repo);
  // Kept in a named string because the table stores only its c_str() pointer. Surrounding blanks
  // and upper case are accepted, and the result repeats the trimmed input as given, not the full
  // lower-case id.
  const std::string padded = "  " + base::ascii_upper(full.substr(0, 8)) + " ";
  // The first two entries sit just outside the range, with 3 and 41 digits.
  const ShaCase cases[] = {
      {"abc", false},
      {"0123456789012345678901234567890123456789a", false},
      {"abcg", false},
      {"", false},
      {"-abc", false},
      {"ab cd", false},
      {full.c_str(), true},
      {padded.c_str(), true},
  };
  for (const ShaCase& c : cases) {
    auto result = commit_diff_in_repo(git(), repo, c.sha);
    if (c.valid) {
      ASSERT_TRUE(result.has_value()) << c.sha << ": " << result.error();
      EXPECT_EQ(result->sha, std::string(base::trim(c.sha)));
      EXPECT_EQ(result->summary, "first");
    } else {
      EXPECT_EQ(result, std::unexpected(std::string("invalid commit sha"))) << c.sha;
    }
  }
  // Four hex digits pass the form check, so this failure comes from looking the commit up, and its
  // message names the id.
  auto unknown = commit_diff_in_repo(git(), repo, "0000");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_THAT(unknown.error(), HasSubstr("0000"));
  EXPECT_EQ(commit_diff_in_repo(git_with(path("no-git")), repo, full),
            std::unexpected(std::string("git show failed: No such file or directory")));
}

TEST_F(Diffs, CommitDiffGivesEachFileBeforeAndAfter) {
  const std::string first = head(repo);
  auto initial = commit_diff_in_repo(git(), repo, first);
  ASSERT_TRUE(initial.has_value()) << initial.error();
  ASSERT_EQ(initial->files.size(), 5u);
  for (const GitDiffResult& file : initial->files) {
    EXPECT_EQ(file.before_bytes, std::nullopt) << file.path << ": the first commit has nothing before";
  }

  write(repo, "deck.vexa", "after\n");
  fs::remove(repo / "gone.vexa");
  // Names must come back byte for byte: trimming would turn " lead.vexa" into a different file,
  // and git by default prints non-ASCII names quoted and escaped.
  write(repo, " lead.vexa", "lead\n");
  write(repo, "trail.vexa ", "trail\n");
  write(repo, "caf\u00e9.vexa", "caf\u00e9\n");
  write(repo, "-dash.vexa", "dash\n");
  commit_all(repo, "second");
  auto second = commit_diff_in_repo(git(), repo, head(repo));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->summary, "second");
  std::map<std::string, GitDiffResult> by_path;
  for (const GitDiffResult& file : second->files) by_path.emplace(file.path, file);
  // Six files changed, counting the removed gone.vexa, and one is dropped without failing the
  // whole commit.
  EXPECT_EQ(by_path.size(), 5u) << "\"-dash.vexa\" fails the path check and is left out";
  EXPECT_FALSE(by_path.contains("-dash.vexa"));
  // operator[] inserts an empty result for a missing path, so a file left out of the diff fails
  // the comparison here instead of crashing.
  EXPECT_EQ(by_path["deck.vexa"], (GitDiffResult{"deck.vexa", "before\n", "after\n", false, 7, 6}));
  EXPECT_EQ(by_path["gone.vexa"], (GitDiffResult{"gone.vexa", "gone\n", "", false, 5, std::nullopt}));
  EXPECT_EQ(by_path[" lead.vexa"], (GitDiffResult{" lead.vexa", "", "lead\n", false, std::nullopt, 5}));
  EXPECT_EQ(by_path["trail.vexa "], (GitDiffResult{"trail.vexa ", "", "trail\n", false, std::nullopt, 6}));
  EXPECT_EQ(by_path["caf\u00e9.vexa"].after, "caf\u00e9\n");
}

TEST_F(Diffs, CommitDiffTakesTheFirstTwentyFilesAndNoneOfAMerge) {
  // Zero padding makes name order match number order, so the first twenty are 00 to 19; unpadded,
  // "10" would sort before "2".
  for (int i = 0; i < 25; ++i) write(repo, fmt::format("many/{:02}.vexa", i), "x\n");
  commit_all(repo, "many");
  auto many = commit_diff_in_repo(git(), repo, head(repo));
  ASSERT_TRUE(many.has_value());
  ASSERT_EQ(many->files.size(), 20u);
  EXPECT_EQ(many->files.front().path, "many/00.vexa");
  EXPECT_EQ(many->files.back().path, "many/19.vexa");

  run(repo, {"checkout", "-q", "-b", "side"});
  write(repo, "side.vexa", "side\n");
  commit_all(repo, "side");
  run(repo, {"checkout", "-q", "main"});
  // A commit on main as well makes the branches diverge. Without it the merge would fast-forward,
  // HEAD would be the ordinary side commit, and its diff would list side.vexa.
  write(repo, "main.vexa", "main\n");
  commit_all(repo, "main");
  run(repo, {"merge", "-q", "--no-edit", "side"});
  auto merge = commit_diff_in_repo(git(), repo, head(repo));
  ASSERT_TRUE(merge.has_value());
  // A merge still succeeds and keeps its id and summary; just the file list is empty.
  EXPECT_THAT(merge->files, IsEmpty());
  EXPECT_EQ(to_json(*merge).dump(), fmt::format(R"({{"sha":"{}","summary":"Merge branch 'side'","files":[]}})", head(repo)));
}

}  // namespace
}  // namespace status
}  // namespace quillora::git
