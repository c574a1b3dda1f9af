#include "kept_copies/kept_copies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <set>

#include "base/files.h"
#include "keeper_fixture.h"

namespace quillora::kept_copies {
namespace {
namespace fs = std::filesystem;

using test_support::KeeperTest;

// Every way the file system may take a copy ends with the copy under its
// name, whole, with the deck's mode, and nothing else new in the folder;
// only the log hears what went wrong on the way.
TEST_F(KeeperTest, ACopyIsKeptOnEveryFileSystem) {
  struct Case {
    const char* name;
    int link_error;    // what link() says (0: it works)
    int flush_error;   // what the folder's flush says (0: it works)
    int rename_error;  // what a rename that may not replace says (0: it works)
    std::vector<Problem> heard;
  };
  const Case cases[] = {
      {"links", 0, 0, 0, {}},
      {"no links (FAT)", EPERM, 0, 0, {}},
      {"no folder flush", 0, EIO, 0, {Problem::kFolderNotFlushed}},
      {"no links, no folder flush", EPERM, EIO, 0, {Problem::kFolderNotFlushed}},
      {"no links, no rename without replacing (exFAT through FUSE)", EPERM, 0, EINVAL, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    problems_.clear();
    NamingCalls calls;
    int links_tried = 0;
    int renames_tried = 0;
    if (c.link_error != 0) {
      calls.link = [&](const char*, const char*) {
        ++links_tried;
        errno = c.link_error;
        return -1;
      };
    }
    if (c.rename_error != 0) {
      calls.rename_no_replace = [&](const char*, const char*) {
        ++renames_tried;
        errno = c.rename_error;
        return -1;
      };
    }
    if (c.flush_error != 0) {
      calls.sync_folder = [&](const fs::path&) -> std::expected<void, int> { return std::unexpected(c.flush_error); };
    }
    // A copy kept earlier stays; a link planted at the next name is never
    // written through.
    const fs::path earlier = temp_.write_file("decks/talk (unsaved edits).vexa", "earlier\n");
    const fs::path elsewhere = temp_.write_file("elsewhere.txt", "not mine\n");
    const fs::path planted = deck_.parent_path() / "talk (unsaved edits 2).vexa";
    fs::create_symlink(elsewhere, planted);
    ASSERT_EQ(::chmod(deck_.c_str(), 0640), 0);
    const mode_t old_mask = ::umask(0077);
    auto kept = keeper(calls).keep_edits(deck_, "mine \xc3\xa9\n", Told::kInTheWindow);
    ::umask(old_mask);

    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(*kept, deck_.parent_path() / "talk (unsaved edits 3).vexa");
    EXPECT_EQ(base::read_file(*kept).value_or(""), "mine \xc3\xa9\n");
    EXPECT_EQ(temp_.mode_of(*kept), 0640u);
    EXPECT_EQ(base::read_file(deck_).value_or(""), "theirs\n");
    EXPECT_EQ(base::read_file(earlier).value_or(""), "earlier\n");
    EXPECT_EQ(base::read_file(elsewhere).value_or(""), "not mine\n");
    EXPECT_EQ(names_beside(), (std::set<std::string>{"talk.vexa", "talk (unsaved edits).vexa",
                                                      "talk (unsaved edits 2).vexa", "talk (unsaved edits 3).vexa"}));
    EXPECT_EQ(problems_, c.heard);
    if (c.link_error != 0) {
      EXPECT_EQ(links_tried, 1) << "a refused link is not asked again";
    }
    if (c.rename_error != 0) {
      EXPECT_EQ(renames_tried, 1) << "a refused rename is not asked again";
    }
    EXPECT_FALSE(fs::exists(record_)) << "a copy the window names is not named again at the next start";
    for (const auto& copy : {earlier, planted, *kept}) fs::remove(copy);
  }
}

// A copy is readable by exactly those who may read the deck, whatever the
// umask, and nothing but the deck and its copy is left in the folder.
TEST_F(KeeperTest, TheCopyHasTheDecksMode) {
  for (const mode_t mode : {0600u, 0640u, 0644u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(deck_.c_str(), mode), 0);
    const mode_t old_mask = ::umask(mode == 0644u ? 0077 : 0022);
    auto edits = keeper().keep_edits(deck_, "mine\n", Told::kInTheWindow);
    auto on_disk = keeper().keep_version_on_disk(deck_);
    ::umask(old_mask);
    ASSERT_TRUE(edits.has_value()) << edits.error();
    ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
    EXPECT_EQ(temp_.mode_of(*edits), mode);
    EXPECT_EQ(temp_.mode_of(*on_disk), mode);
    EXPECT_EQ(base::read_file(*edits).value_or(""), "mine\n");
    fs::remove(*edits);
    fs::remove(*on_disk);
    EXPECT_EQ(names_beside(), std::set<std::string>{"talk.vexa"}) << "a staged file was left";
  }
}

TEST_F(KeeperTest, AFolderThatIsGoneIsASentence) {
  // The deck's folder was moved away while the window showed it.
  auto kept = keeper().keep_edits(deck_.parent_path() / "gone" / "talk.vexa", "mine\n", Told::kAtNextStart);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), "Your edits could not be kept beside talk.vexa (No such file or directory).");
}

TEST_F(KeeperTest, TheVersionOnDiskIsCopiedByteForByteUnderAFreeName) {
  // Latin-1: bytes the editor could not show stay as they are.
  const std::string theirs = "===\ntitle: caf\xe9\n===\n";
  temp_.write_file(deck_, theirs);
  temp_.write_file("decks/talk (changed on disk).vexa", "an earlier copy\n");

  auto kept = keeper().keep_version_on_disk(deck_);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, deck_.parent_path() / "talk (changed on disk 2).vexa");
  EXPECT_EQ(base::read_file(*kept).value_or(""), theirs);
  EXPECT_EQ(base::read_file(deck_.parent_path() / "talk (changed on disk).vexa").value_or(""), "an earlier copy\n");

  auto gone = keeper().keep_version_on_disk(temp_.root() / "gone.vexa");
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().find("The version on disk could not be read to keep it: "), std::string::npos) << gone.error();
  EXPECT_NE(gone.error().find("gone.vexa"), std::string::npos) << gone.error();
}

// Someone who may write the deck's folder replaced the deck by a link to
// a file of the user's that only the user can reach (a 0644 file in a 0700
// folder): no copy of that file lands in the shared folder, and a copy of
// the edits is the owner's alone.
TEST_F(KeeperTest, ALinkAtTheDecksNameIsNeverCopiedThrough) {
  temp_.make_dir("private", 0700);
  const fs::path secret = temp_.write_file("private/notes.txt", "the user's own\n", 0644);
  fs::remove(deck_);
  fs::create_symlink(secret, deck_);

  auto on_disk = keeper().keep_version_on_disk(deck_);
  ASSERT_FALSE(on_disk.has_value());
  EXPECT_EQ(on_disk.error(), "The version on disk could not be read to keep it: " + deck_.string() + ": it is a link.");
  EXPECT_EQ(names_beside(), std::set<std::string>{"talk.vexa"});

  auto edits = keeper().keep_edits(deck_, "mine\n", Told::kInTheWindow);
  ASSERT_TRUE(edits.has_value()) << edits.error();
  EXPECT_EQ(temp_.mode_of(*edits), 0600u) << "the link's target does not lend its mode";
  EXPECT_EQ(base::read_file(*edits).value_or(""), "mine\n");
  EXPECT_EQ(base::read_file(secret).value_or(""), "the user's own\n");

  // Not a file at all.
  fs::remove(deck_);
  fs::create_directory(deck_);
  auto folder = keeper().keep_version_on_disk(deck_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "The version on disk could not be read to keep it: " + deck_.string() + ": it is not a file.");
}

// A window that goes keeps what it handed over only when the deck does
// not hold it already, and the next start names that copy once; a later
// start does not name it again.
TEST_F(KeeperTest, HandedOverEditsAreKeptOnlyWhenTheDeckLacksThemAndNamedOnce) {
  auto saved = keeper().keep_handed_over(deck_, "theirs\n");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, std::nullopt) << "the deck holds the text: no copy";
  auto same_size = keeper().keep_handed_over(deck_, "THEIRS\n");
  ASSERT_TRUE(same_size.has_value()) << same_size.error();
  ASSERT_TRUE(same_size->has_value());
  auto longer = keeper().keep_handed_over(deck_, "theirs\nand mine\n");
  ASSERT_TRUE(longer.has_value()) << longer.error();
  ASSERT_TRUE(longer->has_value());
  EXPECT_EQ(base::read_file(**longer).value_or(""), "theirs\nand mine\n");
  EXPECT_EQ(names_beside(),
            (std::set<std::string>{"talk.vexa", "talk (unsaved edits).vexa", "talk (unsaved edits 2).vexa"}));
  // A copy the window named itself is not named again.
  ASSERT_TRUE(keeper().keep_edits(deck_, "named in the window\n", Told::kInTheWindow).has_value());

  EXPECT_EQ(keeper().take_untold(), (std::vector<fs::path>{**same_size, **longer}));
  EXPECT_TRUE(keeper().take_untold().empty()) << "the second start";
  EXPECT_TRUE(problems_.empty());

  // A deck that is gone holds nothing: the edits are kept, the owner's only.
  fs::remove(deck_);
  auto gone = keeper().keep_handed_over(deck_, "theirs\n");
  ASSERT_TRUE(gone.has_value()) << gone.error();
  ASSERT_TRUE(gone->has_value());
  EXPECT_EQ(temp_.mode_of(**gone), 0600u);
  EXPECT_EQ(keeper().take_untold(), std::vector<fs::path>{**gone});
}

// What cannot be noted is kept all the same, and the log says the next
// start will not name it.
TEST_F(KeeperTest, ACopyThatCannotBeNotedIsSaidSoInTheLog) {
  const fs::path odd = temp_.write_file("decks/two\nlines.vexa", "theirs\n");
  auto kept = keeper().keep_handed_over(odd, "mine\n");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ(base::read_file(**kept).value_or(""), "mine\n");
  EXPECT_EQ(problems_, std::vector<Problem>{Problem::kNotNoted});

  problems_.clear();
  auto before_set_up = Keeper(std::nullopt, {}, [this](Problem problem) { problems_.push_back(problem); });
  ASSERT_TRUE(before_set_up.keep_handed_over(deck_, "mine\n").has_value());
  EXPECT_EQ(problems_, std::vector<Problem>{Problem::kNotNoted});
}

}  // namespace
}  // namespace quillora::kept_copies

namespace quillora::kept_copies {
namespace {
namespace fs = std::filesystem;
using test_support::KeeperTest;

// A file put at the deck's name in one step, as a save or another program
// does: a new file there.
void replace_deck(const test::TempHome& temp, const fs::path& deck, const std::string& text, mode_t mode) {
  const fs::path fresh = temp.write_file(deck.parent_path() / ".fresh", text, mode);
  fs::rename(fresh, deck);
}

// An edits copy is readable by those the window's deck was: the mode seen
// when the window read or last saved it, while the deck's name still leads
// to that file. Another user who may write the folder can move any file of
// the user's to the deck's name: its mode lends the copy nothing.
TEST_F(KeeperTest, AnEditsCopyHasTheModeTheWindowSawNeverThatOfWhatIsAtTheNameNow) {
  struct Case {
    const char* name;
    mode_t read_as;
    std::function<void()> then;
    mode_t copy_mode;
  };
  const Case cases[] = {
      {"the deck as the window read it", 0640, [] {}, 0640},
      {"the user's own 0644 file moved to the deck's name", 0600,
       [&] { fs::rename(temp_.write_file("decks/README.md", "the user's own\n", 0644), deck_); }, 0600},
      {"the deck replaced by another program", 0640, [&] { replace_deck(temp_, deck_, "theirs\n", 0644); }, 0600},
      {"saved since", 0640,
       [&] {
         replace_deck(temp_, deck_, "saved\n", 0640);
         seen_->saved(deck_);
       },
       0640},
      {"saved since, and the file then at the name is wider", 0640,
       [&] {
         replace_deck(temp_, deck_, "saved\n", 0666);
         seen_->saved(deck_);
       },
       0640},
      {"narrowed since", 0644, [&] { ASSERT_EQ(::chmod(deck_.c_str(), 0600), 0); }, 0600},
      {"a link put at the deck's name", 0644,
       [&] {
         const fs::path notes = temp_.write_file("notes.txt", "the user's own\n", 0644);
         fs::remove(deck_);
         fs::create_symlink(notes, deck_);
       },
       0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(deck_);
    temp_.write_file(deck_, "theirs\n", c.read_as);
    seen_->read(deck_);
    c.then();
    const mode_t old_mask = ::umask(0);
    auto edits = keeper().keep_edits(deck_, "mine\n", Told::kInTheWindow);
    auto handed = keeper().keep_handed_over(deck_, "handed\n");
    ::umask(old_mask);
    ASSERT_TRUE(edits.has_value()) << edits.error();
    ASSERT_TRUE(handed.has_value()) << handed.error();
    ASSERT_TRUE(handed->has_value());
    EXPECT_EQ(temp_.mode_of(*edits), c.copy_mode);
    EXPECT_EQ(temp_.mode_of(**handed), c.copy_mode);
    fs::remove(*edits);
    fs::remove(**handed);
  }

  // A deck no window read lends nothing either.
  ASSERT_EQ(::chmod(deck_.c_str(), 0644), 0);
  auto unseen = Keeper(record_, {}, [](Problem) {}, std::make_shared<DecksSeen>()).keep_edits(deck_, "x\n", Told::kInTheWindow);
  ASSERT_TRUE(unseen.has_value()) << unseen.error();
  EXPECT_EQ(temp_.mode_of(*unseen), 0600u);
}

// A save writes through a link at the deck's name, and a group's deck may
// belong to another member: whether the deck already holds the handed text
// is read through both, so a save that got there leaves no copy. A copy
// still takes neither bytes nor mode through the link.
TEST_F(KeeperTest, ADeckThatHoldsTheHandedTextThroughALinkOrForAnotherOwnerGetsNoCopy) {
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: cannot be made here
  };
  const Case cases[] = {
      {"a link to the deck",
       [&] {
         temp_.make_dir("private", 0700);
         const fs::path target = temp_.write_file("private/talk.vexa", "mine\n", 0644);
         fs::remove(deck_);
         fs::create_symlink(target, deck_);
         return true;
       }},
      {"another member's deck",
       [&] {
         temp_.write_file(deck_, "mine\n", 0664);
         return ::geteuid() == 0 && ::chown(deck_.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_.root() / "private");
    fs::remove(deck_);
    if (!c.make()) {
      std::cout << "[   NOTE   ] " << c.name << ": only a superuser can give a file to another user\n";
      continue;
    }
    auto saved = keeper().keep_handed_over(deck_, "mine\n");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, std::nullopt) << "the deck holds the text";

    auto unsaved = keeper().keep_handed_over(deck_, "mine, and more\n");
    ASSERT_TRUE(unsaved.has_value()) << unsaved.error();
    ASSERT_TRUE(unsaved->has_value());
    EXPECT_EQ(base::read_file(**unsaved).value_or(""), "mine, and more\n");
    EXPECT_EQ(temp_.mode_of(**unsaved), 0600u);
    fs::remove(**unsaved);
    EXPECT_EQ(names_beside(), std::set<std::string>{"talk.vexa"});
  }
}

}  // namespace
}  // namespace quillora::kept_copies
