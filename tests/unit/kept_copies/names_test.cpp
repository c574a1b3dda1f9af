#include "kept_copies/names.h"

#include <gtest/gtest.h>

namespace quillora::kept_copies {
namespace {
namespace fs = std::filesystem;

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

}  // namespace
}  // namespace quillora::kept_copies
