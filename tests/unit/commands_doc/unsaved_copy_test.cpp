#include "commands_doc/unsaved_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/temp_home.h"

namespace quillora::commands_doc {
namespace {
namespace fs = std::filesystem;

TEST(UnsavedCopyPath, SitsBesideTheDeckAndCounts) {
  EXPECT_EQ(unsaved_copy_path("/d/talk.vexa", 1), fs::path("/d/talk (unsaved edits).vexa"));
  EXPECT_EQ(unsaved_copy_path("/d/talk.vexa", 2), fs::path("/d/talk (unsaved edits 2).vexa"));
  EXPECT_EQ(unsaved_copy_path("/d/notes", 1), fs::path("/d/notes (unsaved edits)"));
}

class KeepUnsavedCopy : public ::testing::Test {
 protected:
  test::TempHome temp_;
  fs::path deck_ = temp_.write_file("decks/talk.vexa", "theirs\n");
};

TEST_F(KeepUnsavedCopy, NeverReplacesAFileNorTheDeck) {
  // A copy kept at an earlier quit stays; so does a link planted at a name.
  temp_.write_file("decks/talk (unsaved edits).vexa", "earlier\n");
  const fs::path elsewhere = temp_.write_file("elsewhere.txt", "not mine\n");
  fs::create_symlink(elsewhere, deck_.parent_path() / "talk (unsaved edits 2).vexa");

  auto kept = keep_unsaved_copy(deck_, "mine \xc3\xa9\n");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, deck_.parent_path() / "talk (unsaved edits 3).vexa");
  EXPECT_EQ(base::read_file(*kept).value_or(""), "mine \xc3\xa9\n");
  EXPECT_EQ(base::read_file(deck_).value_or(""), "theirs\n");
  EXPECT_EQ(base::read_file(deck_.parent_path() / "talk (unsaved edits).vexa").value_or(""), "earlier\n");
  EXPECT_EQ(base::read_file(elsewhere).value_or(""), "not mine\n");
}

// A copy is readable by exactly those who may read the deck, whatever the
// umask, and nothing but the deck and its copy is left in the folder.
TEST_F(KeepUnsavedCopy, TheCopyHasTheDecksMode) {
  for (const mode_t mode : {0600u, 0640u, 0644u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(deck_.c_str(), mode), 0);
    const mode_t old_mask = ::umask(mode == 0644u ? 0077 : 0022);
    auto kept = keep_unsaved_copy(deck_, "mine\n");
    ::umask(old_mask);
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(temp_.mode_of(*kept), mode);
    EXPECT_EQ(base::read_file(*kept).value_or(""), "mine\n");
    fs::remove(*kept);
    EXPECT_EQ(std::distance(fs::directory_iterator(deck_.parent_path()), fs::directory_iterator{}), 1)
        << "a staged file was left";
  }
}

TEST_F(KeepUnsavedCopy, AFolderThatIsGoneIsASentence) {
  // The deck's folder was moved away while the window showed it.
  auto kept = keep_unsaved_copy(deck_.parent_path() / "gone" / "talk.vexa", "mine\n");
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), "Your edits could not be kept beside talk.vexa (No such file or directory).");
}

}  // namespace
}  // namespace quillora::commands_doc
