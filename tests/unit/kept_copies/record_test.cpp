#include "kept_copies/record.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <map>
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

// A window that goes notes its copy while another starts and takes the
// list: each copy is named by one take, never by two, and never lost to a
// list taken away under it.
TEST(KeptCopyRecord, NotesBesideRepeatedTakesNameEveryCopyExactlyOnce) {
  test::TempHome temp;
  const fs::path record = temp.root() / "kept-copies";
  constexpr int kCopies = 500;
  std::vector<fs::path> noted;
  for (int i = 0; i < kCopies; ++i) noted.push_back(temp.write_file("decks/d" + std::to_string(i) + " (unsaved edits).vexa", "x"));

  std::atomic<bool> noting{true};
  std::vector<fs::path> named;
  {
    std::jthread taker([&] {
      while (noting.load()) {
        for (auto& copy : take(record)) named.push_back(std::move(copy));
      }
    });
    for (const auto& copy : noted) {
      EXPECT_TRUE(note(record, copy).has_value()) << copy;
    }
    noting = false;
  }
  for (auto& copy : take(record)) named.push_back(std::move(copy));
  std::map<fs::path, int> times;
  for (const auto& copy : named) ++times[copy];
  std::vector<std::string> wrong;
  for (const auto& copy : noted) {
    if (times[copy] != 1) wrong.push_back(copy.filename().string() + " named " + std::to_string(times[copy]) + " times");
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " copies, the first: " << wrong.front();
}

// Only a regular file of this user's is named, never through a link: a
// listed copy whose name now leads to a link, or to another user's file,
// is not. Which file it is does not count (FAT numbers a file anew after a
// restart).
TEST(KeptCopyRecord, ALinkOrAnotherUsersFileAtACopysNameIsNotNamed) {
  test::TempHome temp;
  const fs::path record = temp.root() / "kept-copies";
  const fs::path notes = temp.write_file("notes.txt", "the user's own\n");
  const fs::path kept = temp.write_file("decks/a (unsaved edits).vexa", "a");
  const fs::path linked = temp.write_file("decks/b (unsaved edits).vexa", "b");
  const fs::path theirs = temp.write_file("decks/c (unsaved edits).vexa", "c");
  const fs::path renumbered = temp.write_file("decks/d (unsaved edits).vexa", "d");
  const auto id_of = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return base::file_id(st);
  };
  for (const auto& copy : {kept, linked, theirs, renumbered}) ASSERT_TRUE(note(record, copy, id_of(copy)).has_value());
  fs::remove(linked);
  fs::create_symlink(notes, linked);
  const bool other_user = ::geteuid() == 0 && ::chown(theirs.c_str(), 65534, 65534) == 0;
  // Moved aside, so that the new file cannot get the old number.
  fs::rename(renumbered, temp.root() / "moved aside");
  temp.write_file(renumbered, "d");
  std::vector<fs::path> named{kept};
  if (!other_user) named.push_back(theirs);
  named.push_back(renumbered);
  EXPECT_EQ(take(record), named);
}

// A list this start cannot read is kept for a later one, and said so.
TEST(KeptCopyRecord, AListThatCannotBeReadIsKeptAndSaidSo) {
  struct Case {
    const char* name;
    std::function<void(const test::TempHome&, const fs::path&)> make;
  };
  const Case cases[] = {
      {"longer than any list",
       [](const test::TempHome& temp, const fs::path& record) {
         temp.write_file(record, std::string(2 * 1024 * 1024, '/'), 0600);
       }},
      {"a link", [](const test::TempHome& temp, const fs::path& record) {
         fs::create_symlink(temp.write_file("elsewhere", "/x (unsaved edits).vexa\n", 0600), record);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome temp;
    const fs::path record = temp.root() / "kept-copies";
    c.make(temp, record);
    std::vector<std::string> heard;
    EXPECT_TRUE(take(record, {.unreadable = [&](const std::string& why) { heard.push_back(why); }, .withdrawn = nullptr}).empty());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find(record.string()), std::string::npos) << heard[0];
    EXPECT_TRUE(fs::exists(fs::symlink_status(record))) << "the list stays for a later start";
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
