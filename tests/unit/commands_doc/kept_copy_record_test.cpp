/*
 * Checks that a deck's version on disk is copied byte for byte beside it under a free name, and
 * that a deck that cannot be read gives an error naming it.
 */
#include "commands_doc/kept_copy_record.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/temp_home.h"

namespace quillora::commands_doc {
namespace {
namespace fs = std::filesystem;

TEST(KeepDiskCopy, CopiesTheBytesOnDiskBesideTheDeckUnderAFreeName) {
  test::TempHome temp;
  // Latin-1: bytes the editor could not show stay as they are.
  const std::string theirs = "===\ntitle: caf\xe9\n===\n";
  const fs::path deck = temp.write_file("decks/talk.vexa", theirs);
  // Occupies the first name, so the copy has to move on to "(changed on disk 2)" and leave this
  // file as it is.
  temp.write_file("decks/talk (changed on disk).vexa", "an earlier copy\n");

  auto kept = keep_disk_copy(deck);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, deck.parent_path() / "talk (changed on disk 2).vexa");
  EXPECT_EQ(base::read_file(*kept).value_or(""), theirs);
  EXPECT_EQ(base::read_file(deck.parent_path() / "talk (changed on disk).vexa").value_or(""), "an earlier copy\n");
}

TEST(KeepDiskCopy, ADeckThatIsGoneIsSaidSo) {
  test::TempHome temp;
  auto kept = keep_disk_copy(temp.root() / "gone.vexa");
  ASSERT_FALSE(kept.has_value());
  // Searched for in parts, so the system's reason can vary.
  EXPECT_NE(kept.error().find("The version on disk could not be read to keep it: "), std::string::npos) << kept.error();
  EXPECT_NE(kept.error().find("gone.vexa"), std::string::npos) << kept.error();
}

}  // namespace
}  // namespace quillora::commands_doc
