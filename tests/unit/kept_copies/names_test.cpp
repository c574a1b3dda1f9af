/*
 * Checks the naming rules on literal paths alone, without making a file. copy_path builds a name
 * from a deck, a kind and a number, is_kept_copy recognises such a name, and deck_of leads it back
 * to the deck. Names from copy_path are fed to the other two, so a change to their form has to
 * reach all three.
 */
#include "kept_copies/names.h"

#include <gtest/gtest.h>

namespace quillora::kept_copies {
namespace {
namespace fs = std::filesystem;

// The number stands inside the parentheses and only from 2 on; the words go before the extension,
// or last when there is none.
TEST(KeptCopyNames, SayWhichSideTheyKeep) {
  EXPECT_EQ(copy_path("/d/talk.vexa", CopyKind::kUnsavedEdits, 1), fs::path("/d/talk (unsaved edits).vexa"));
  EXPECT_EQ(copy_path("/d/talk.vexa", CopyKind::kUnsavedEdits, 2), fs::path("/d/talk (unsaved edits 2).vexa"));
  EXPECT_EQ(copy_path("/d/notes", CopyKind::kUnsavedEdits, 1), fs::path("/d/notes (unsaved edits)"));
  EXPECT_EQ(copy_path("/d/talk.vexa", CopyKind::kChangedOnDisk, 1), fs::path("/d/talk (changed on disk).vexa"));
  EXPECT_EQ(copy_path("/d/talk.vexa", CopyKind::kChangedOnDisk, 3), fs::path("/d/talk (changed on disk 3).vexa"));
  EXPECT_EQ(copy_path("/d/notes", CopyKind::kUnsavedEdits, 2), fs::path("/d/notes (unsaved edits 2)"));
}

TEST(KeptCopyNames, ACopysNameIsToldFromOtherFiles) {
  struct Case {
    const char* path;
    bool copy;
  };
  // The words need a deck name before them and at most an extension after them, and only the last
  // path component counts: a file inside a folder named like a copy is not one.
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
  for (int n = 1; n <= 3; ++n) {
    for (auto kind : {CopyKind::kUnsavedEdits, CopyKind::kChangedOnDisk}) {
      EXPECT_TRUE(is_kept_copy(copy_path("/d/my talk.vexa", kind, n).string()));
    }
  }
}

// The deck a copy was made beside is read back from the copy's name, and
// only from a name copy_path gives.
TEST(KeptCopyNames, LeadBackToTheirDeck) {
  struct Case {
    const char* deck;
    CopyKind kind;
    int n;
  };
  // A deck may itself be named like a copy: its third copy is "talk (unsaved edits) (unsaved edits
  // 3).vexa", and only the last parentheses come off.
  const Case round_trips[] = {
      {"/d/talk.vexa", CopyKind::kUnsavedEdits, 1},       {"/d/talk.vexa", CopyKind::kUnsavedEdits, 12},
      {"/d/notes", CopyKind::kUnsavedEdits, 2},           {"/d/x.tar.gz", CopyKind::kUnsavedEdits, 1},
      {"/d/.hidden", CopyKind::kUnsavedEdits, 1},         {"/d/talk (unsaved edits).vexa", CopyKind::kUnsavedEdits, 3},
      {"/d/talk.vexa", CopyKind::kChangedOnDisk, 2},
  };
  for (const auto& c : round_trips) {
    const fs::path copy = copy_path(c.deck, c.kind, c.n);
    EXPECT_EQ(deck_of(copy, c.kind), fs::path(c.deck)) << copy;
  }
  // Number 1 is never written out and 02 has a leading zero, so neither is a name copy_path gives.
  const char* not_copies[] = {"/d/talk.vexa", "/d/talk (unsaved edits 1).vexa", "/d/talk (unsaved edits 02).vexa",
                              "/d/talk (changed on disk).vexa", "/d/talk (unsaved edits) final.vexa"};
  // The "changed on disk" name is a real copy's, but of the other kind: deck_of answers only for
  // the kind asked, where is_kept_copy takes both.
  for (const char* name : not_copies) EXPECT_EQ(deck_of(name, CopyKind::kUnsavedEdits), std::nullopt) << name;
}

}  // namespace
}  // namespace quillora::kept_copies
