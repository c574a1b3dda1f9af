#include "git/clone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/git/git_fixture.h"

namespace quillora::git::ops {
namespace {

namespace fs = std::filesystem;
using testing_support::GitFixture;
using ::testing::HasSubstr;

TEST(CloneFolderName, LastSegmentWithoutGitSuffix) {
  // Trailing slashes go before the .git suffix, which is matched in lower case only. A character
  // outside the kept set becomes one dash, counted by character and not by byte: "café-déck" gives
  // "caf--d-ck" although é takes two bytes. Leading dashes are cut, so "Ångström" gives "ngstr-m",
  // and a name with nothing left falls back to "repository".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://git.invalid/team/deck.git", "deck"},
      {"https://git.invalid/team/deck", "deck"},
      {"https://git.invalid/team/deck/", "deck"},
      {"https://git.invalid/team/deck.git//", "deck"},
      {"git@git.invalid:team/deck.git", "deck"},
      {"git@git.invalid:deck.git", "deck"},
      {"https://git.invalid/team/Deck.GIT", "Deck.GIT"},
      {"https://git.invalid/team/.git", "repository"},
      {"https://git.invalid/team/-.-", "repository"},
      {"https://git.invalid/team/\u00fc\u00f1", "repository"},
      {"https://git.invalid/team/caf\u00e9-d\u00e9ck", "caf--d-ck"},
      {"https://git.invalid/team/\u00c5ngstr\u00f6m.git", "ngstr-m"},
      {"https://git.invalid/team/my deck_1.v2", "my-deck_1.v2"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(clone_folder_name(url), expected) << url;
}

TEST(DeckSearch, SkipsLinksHiddenFoldersAndDepthAndSortsByBytes) {
  test::TempHome temp;
  const fs::path clone = temp.make_dir("clone");
  // Folders are entered down to depth two: 1/2/ok.vexa is found, 1/2/3/deep.vexa is not. The
  // extension also matches in capitals (X.VEXA), and a dot file inside a visible folder is skipped
  // too.
  for (const char* file : {"main.vexa", "sub/main.vexa", ".git/x.vexa", "node_modules/y.vexa", ".hidden/z.vexa",
                           "1/2/ok.vexa", "1/2/3/deep.vexa", "X.VEXA", "b.vexa", "b-c/in.vexa", "notes.txt",
                           "sub/.draft.vexa"}) {
    temp.write_file(clone / file, "+++\n");
  }
  fs::create_symlink(clone / "main.vexa", clone / "linked.vexa");
  fs::create_symlink(clone / "sub", clone / "linkdir");
  fs::create_symlink(clone / "missing.vexa", clone / "dangling.vexa");

  std::vector<fs::path> decks;
  collect_vexa_files(clone, 0, decks);
  sort_decks(clone, decks);
  std::vector<std::string> relative;
  for (const auto& deck : decks) relative.push_back(deck.lexically_relative(clone).string());
  // In byte order capitals come before small letters, and '-' (0x2D) comes before '.' (0x2E),
  // which puts b-c/in.vexa ahead of b.vexa. sub/main.vexa gets no precedence from its name.
  EXPECT_EQ(relative,
            (std::vector<std::string>{"main.vexa", "1/2/ok.vexa", "X.VEXA", "b-c/in.vexa", "b.vexa", "sub/main.vexa"}));

  // Only the top "main.vexa" comes first.
  fs::remove(clone / "main.vexa");
  decks.clear();
  collect_vexa_files(clone, 0, decks);
  sort_decks(clone, decks);
  EXPECT_EQ(decks.front(), clone / "1/2/ok.vexa");
}

// Repository URLs of the fake host git.invalid lead to bare repositories in
// the test's folder (git rewrites them); file is the only allowed protocol.
class Clone : public GitFixture, public ::testing::Test {
 protected:
  Clone() {
    const fs::path remotes = temp.make_dir("remotes/team");
    // The base constructor has already written this file. Its text is kept in front, because
    // commit_all below needs the author set there.
    temp.write_file(temp.home() / ".gitconfig",
                    temp.read_file(temp.home() / ".gitconfig") +
                        fmt::format("[url \"file://{0}/\"]\n\tinsteadOf = https://git.invalid/\n"
                                    "\tinsteadOf = git@git.invalid:\n",
                                    path("remotes").string()));
    environment.set("GIT_ALLOW_PROTOCOL", "file");
    fs::path source = init("source");
    write(source, "main.vexa", "+++\n");
    write(source, "talks/one.vexa", "+++\n");
    commit_all(source, "decks");
    run("", {"clone", "-q", "--bare", "source", "remotes/team/deck.git"});
    parent = temp.make_dir("parent");
  }
  fs::path parent;
};

TEST_F(Clone, ClonesIntoAFolderOfItsOwnAndListsTheDecks) {
  // The spaces around the URL must be trimmed, or neither the prefix check nor git's rewriting
  // would match.
  auto cloned = clone_repo(git(), " https://git.invalid/team/deck.git ", parent);
  ASSERT_TRUE(cloned.has_value()) << cloned.error();
  const fs::path target = parent / "deck";
  EXPECT_EQ(cloned->repo_path, target.string());
  EXPECT_EQ(cloned->vexa_files, (std::vector<std::string>{(target / "main.vexa").string(),
                                                          (target / "talks/one.vexa").string()}));
  EXPECT_EQ(cloned->opened_document, (target / "main.vexa").string());
  EXPECT_EQ(to_json(*cloned).dump(),
            fmt::format(R"({{"repoPath":"{0}","vexaFiles":["{0}/main.vexa","{0}/talks/one.vexa"],)"
                        R"("openedDocument":"{0}/main.vexa"}})",
                        target.string()));

  // Again: refused before git runs, as is anything (a dangling link) there.
  const fs::path standins = path("standins");
  test::write_standin(standins, "git");
  EXPECT_EQ(clone_repo(git_with(standins / "git"), "git@git.invalid:team/deck.git", parent),
            std::unexpected("Target folder already exists: " + target.string()));
  // A check that follows links would report this path as free, so the link itself has to be looked
  // at.
  fs::create_symlink(parent / "nowhere", parent / "other");
  EXPECT_EQ(clone_repo(git_with(standins / "git"), "https://git.invalid/team/other.git", parent),
            std::unexpected("Target folder already exists: " + (parent / "other").string()));
  EXPECT_TRUE(test::standin_calls(standins, "git").empty());
  // Refused by the prefix check, although the environment would let git use the file protocol.
  EXPECT_EQ(clone_repo(git(), "file:///etc", parent),
            std::unexpected(std::string("Repository URL must start with https://, ssh://, or git@")));
}

TEST_F(Clone, FailuresAnswerGitsTextAndLeaveWhatGitLeft) {
  // No insteadOf rule matches this host, so the URL stays https and git refuses it before any
  // connection.
  auto unmatched = clone_repo(git(), "https://elsewhere.invalid/deck.git", parent);
  ASSERT_FALSE(unmatched.has_value());
  EXPECT_THAT(unmatched.error(), HasSubstr("transport 'https' not allowed"));

  auto missing = clone_repo(git(), "https://git.invalid/team/none.git", parent);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr("does not appear to be a git repository"));

  test::StandinReply silent;
  silent.exit_code = 128;
  test::write_standin(path("standins"), "git", silent);
  // The first failed clone also aimed at parent/deck. Git removed what it had created, so this
  // call gets past the check for an existing folder.
  EXPECT_EQ(clone_repo(git_with(path("standins/git")), "https://git.invalid/team/deck.git", parent),
            std::unexpected(std::string("git clone failed")));
  EXPECT_EQ(clone_repo(git_with(path("no-git")), "https://git.invalid/team/deck.git", parent),
            std::unexpected(std::string("git clone failed: No such file or directory")));
}

}  // namespace
}  // namespace quillora::git::ops
