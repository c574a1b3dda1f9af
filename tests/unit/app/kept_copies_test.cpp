/*
 * Checks how copies of a document are named when one side of a conflict is kept, and the record
 * file that remembers them until they are told. kept_copy_path builds a name, is_kept_copy
 * recognizes one, note_kept_copy adds to the record and take_kept_copies reads it out and removes
 * it.
 */
#include "app/kept_copies.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quillora::app {
namespace {
namespace fs = std::filesystem;

TEST(KeptCopies, NamesSayWhichSideTheyKeep) {
  // Number 1 is left out of the name; from 2 on it follows the words inside the parentheses.
  EXPECT_EQ(kept_copy_path("/d/talk.vexa", CopyKind::kUnsavedEdits, 1), fs::path("/d/talk (unsaved edits).vexa"));
  EXPECT_EQ(kept_copy_path("/d/talk.vexa", CopyKind::kChangedOnDisk, 1), fs::path("/d/talk (changed on disk).vexa"));
  EXPECT_EQ(kept_copy_path("/d/talk.vexa", CopyKind::kChangedOnDisk, 3),
            fs::path("/d/talk (changed on disk 3).vexa"));
  EXPECT_EQ(kept_copy_path("/d/notes", CopyKind::kUnsavedEdits, 2), fs::path("/d/notes (unsaved edits 2)"));
}

TEST(KeptCopies, ACopysNameIsToldFromOtherFiles) {
  struct Case {
    const char* path;
    bool copy;
  };
  // The mark must end the stem of the last path component, have a name before it and hold a
  // numeric count if any.
  const Case cases[] = {
      {"talk (unsaved edits).vexa", true},
      {"slides/talk (changed on disk 2).vexa", true},
      {"talk (unsaved edits)", true},
      {"talk.vexa", false},
      {"(unsaved edits).vexa", false},
      {"talk (unsaved edits) final.vexa", false},
      {"talk (unsaved edits).vexa/inner.vexa", false},
      {"talk (changed on disk x).vexa", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_kept_copy(c.path), c.copy) << c.path;
  // Ties the two functions together: any name built here must be recognized, numbered or not.
  for (int n = 1; n <= 3; ++n) {
    for (auto kind : {CopyKind::kUnsavedEdits, CopyKind::kChangedOnDisk}) {
      EXPECT_TRUE(is_kept_copy(kept_copy_path("/d/my talk.vexa", kind, n).string()));
    }
  }
}

TEST(KeptCopies, EachNotedCopyThatStillExistsIsToldOnce) {
  test::TempHome temp;
  const fs::path record = temp.root() / "kept-copies";
  const fs::path first = temp.write_file("decks/a (unsaved edits).vexa", "a");
  const fs::path second = temp.write_file("decks/b (changed on disk).vexa", "b");
  ASSERT_TRUE(note_kept_copy(record, first).has_value());
  ASSERT_TRUE(note_kept_copy(record, temp.root() / "decks" / "removed since (unsaved edits).vexa").has_value());
  ASSERT_TRUE(note_kept_copy(record, second).has_value());
  // Noted a second time, yet expected once below, at its first position.
  ASSERT_TRUE(note_kept_copy(record, first).has_value());
  EXPECT_EQ(take_kept_copies(record), (std::vector<fs::path>{first, second}));
  EXPECT_TRUE(take_kept_copies(record).empty());
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace quillora::app
