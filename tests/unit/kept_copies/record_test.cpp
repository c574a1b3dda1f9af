#include "kept_copies/record.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "support/temp_home.h"

namespace quillora::kept_copies {
namespace {
namespace fs = std::filesystem;

TEST(KeptCopyRecord, EachNotedCopyThatStillExistsIsToldOnce) {
  test::TempHome temp;
  const fs::path record = temp.root() / "kept-copies";
  const fs::path first = temp.write_file("decks/a (unsaved edits).vexa", "a");
  const fs::path second = temp.write_file("decks/b (changed on disk).vexa", "b");
  ASSERT_TRUE(note(record, first).has_value());
  ASSERT_TRUE(note(record, temp.root() / "decks" / "removed since (unsaved edits).vexa").has_value());
  ASSERT_TRUE(note(record, second).has_value());
  ASSERT_TRUE(note(record, first).has_value());
  EXPECT_EQ(take(record), (std::vector<fs::path>{first, second}));
  EXPECT_TRUE(take(record).empty());
  EXPECT_FALSE(fs::exists(record));
  for (const auto& entry : fs::directory_iterator(temp.root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kept-copies")) << "a taken list stayed: " << entry.path();
  }
}

// Windows that start together each ask for the list: every copy is named
// by exactly one of them.
TEST(KeptCopyRecord, StartsThatTakeAtOnceNameEachCopyOnce) {
  test::TempHome temp;
  const fs::path record = temp.root() / "kept-copies";
  std::vector<fs::path> noted;
  for (int i = 0; i < 8; ++i) {
    noted.push_back(temp.write_file("decks/d" + std::to_string(i) + " (unsaved edits).vexa", "x"));
  }
  for (int round = 0; round < 50; ++round) {
    for (const auto& copy : noted) ASSERT_TRUE(note(record, copy).has_value());
    constexpr int kStarts = 4;
    std::vector<std::vector<fs::path>> taken(kStarts);
    std::latch go(kStarts);
    {
      std::vector<std::jthread> starts;
      for (int s = 0; s < kStarts; ++s) {
        starts.emplace_back([&, s] {
          go.arrive_and_wait();
          taken[s] = take(record);
        });
      }
    }
    std::size_t named = 0;
    for (const auto& list : taken) named += list.size();
    ASSERT_EQ(named, noted.size()) << "round " << round;
  }
}

TEST(KeptCopyRecord, APathWithALineFeedIsNotNotedAndSaysSo) {
  test::TempHome temp;
  const fs::path record = temp.root() / "kept-copies";
  const fs::path odd = temp.write_file("decks/two\nlines (unsaved edits).vexa", "x");
  EXPECT_EQ(note(record, odd), std::unexpected(NoteError::kLineFeed));
  EXPECT_TRUE(take(record).empty());
  EXPECT_EQ(note(temp.root() / "missing" / "kept-copies", temp.root() / "a"), std::unexpected(NoteError::kUnwritable));
}

}  // namespace
}  // namespace quillora::kept_copies
