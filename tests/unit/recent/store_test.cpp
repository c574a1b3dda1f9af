/*
 * Checks how the recent list is loaded from and saved to a JSON array of path strings, how entries
 * are pushed and forgotten, and how they are shown to the user. The fixture gives its tests a
 * temporary folder where they plant raw file contents, call load or save, and compare the parsed
 * list or the exact bytes on disk. The cases for pushing, forgetting, labels and shown places work
 * on values in memory only.
 */
#include "recent/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "base/files.h"

namespace quillora::recent {
namespace {
namespace fs = std::filesystem;

class RecentStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = base::TempDir::create("recent-test-");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    dir_.emplace(std::move(*dir));
  }

  fs::path folder() const { return dir_->path(); }

  fs::path write(const std::string& name, const std::string& content) const {
    fs::path file = folder() / name;
    // The temporary stream is closed at the end of this statement, so the content is complete
    // before a test loads it. Binary mode keeps the bytes as given.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  static std::string read(const fs::path& file) {
    auto bytes = base::read_file(file);
    // The marker makes the caller's comparison fail with a readable message instead of ending the
    // test here.
    return bytes ? *bytes : "<unreadable>";
  }

  // Empty until SetUp succeeds. After a fatal failure there gtest skips the test body, so folder()
  // is not reached without a value.
  std::optional<base::TempDir> dir_;
};

TEST_F(RecentStore, MalformedFilesGiveAnEmptyList) {
  EXPECT_TRUE(load(folder() / "missing.json").empty());
  // One bad element empties the whole list: the valid "/a.vexa" before the number 3 is not kept.
  for (const char* content : {"", "{\"a\":1}", "[\"/a.vexa\", 3]", "[\"/a.vexa\"", "\"/a.vexa\"", "[\"/\xff.vexa\"]"}) {
    EXPECT_TRUE(load(write("recent.json", content)).empty()) << content;
  }
}

TEST_F(RecentStore, LoadDropsRelativeAndDuplicatePathsBeforeTheCut) {
  // Fifteen entries in all. Without the relative one and the second spelling of talk.vexa 13
  // remain, and the cut leaves talk and deck0 to deck8. Cutting to ten first would leave only
  // eight.
  std::string content = R"(["relative.vexa", "/d/talk.vexa", "/d//talk.vexa")";
  for (int i = 0; i < 12; ++i) content += ", \"/d/deck" + std::to_string(i) + ".vexa\"";
  content += "]";
  RecentList list = load(write("recent.json", content));
  ASSERT_EQ(list.size(), kMaxEntries);
  EXPECT_EQ(list[0], fs::path("/d/talk.vexa"));
  EXPECT_EQ(list[1], fs::path("/d/deck0.vexa"));
  EXPECT_EQ(list[9], fs::path("/d/deck8.vexa"));
}

TEST(RecentList, PushMovesToFrontAndKeepsTen) {
  RecentList list;
  for (int i = 0; i < 10; ++i) push(list, "/d/" + std::to_string(i) + ".vexa");
  // The doubled slash names the same file as entry 3, so that entry moves to the front in its new
  // spelling and nothing is dropped. "/d/0.vexa" is still last until the next push.
  push(list, "/d//3.vexa");
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front(), fs::path("/d//3.vexa"));
  EXPECT_EQ(std::ranges::count_if(list, [](const fs::path& p) { return base::same_path(p, "/d/3.vexa"); }), 1);
  push(list, "/d/new.vexa");
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list.back(), fs::path("/d/1.vexa"));  // "/d/0.vexa" was the oldest
}

TEST(RecentList, ForgetRemovesEveryEqualEntryAndKeepsOrder) {
  RecentList list{"/a.vexa", "/b.vexa", "/./a.vexa", "/c.vexa"};
  forget(list, "/a.vexa/");
  EXPECT_EQ(list, (RecentList{"/b.vexa", "/c.vexa"}));
}

TEST_F(RecentStore, SaveWritesTheFileFormatAndReadsBack) {
  fs::path file = folder() / "config" / "nested" / "recent.json";
  // Neither config nor nested exists yet, so save has to create the parent folders.
  ASSERT_TRUE(save(file, {}).has_value());
  EXPECT_EQ(read(file), "[]");

  RecentList list{"/d/quote\"d.vexa", "/d/back\\slash.vexa"};
  ASSERT_TRUE(save(file, list).has_value());
  EXPECT_EQ(read(file), "[\n  \"/d/quote\\\"d.vexa\",\n  \"/d/back\\\\slash.vexa\"\n]");
  EXPECT_EQ(load(file), list);
  EXPECT_FALSE(fs::exists(folder() / "config" / "nested" / "recent.json.next"));
}

TEST_F(RecentStore, TheFileIsPrivateWhateverItsEarlierMode) {
  const fs::path file = folder() / "recent.json";
  const auto mode = [&] {
    struct stat info {};
    // A failed stat gives a value that differs from the expected 0600, so it shows up as a
    // mismatch.
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : mode_t{07777};
  };
  ASSERT_TRUE(save(file, {"/a.vexa"}).has_value());
  EXPECT_EQ(mode(), 0600u);
  // A save that took over the mode of the existing file would leave 0644 here.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(save(file, {"/b.vexa"}).has_value());
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(load(file), RecentList{"/b.vexa"});
}

TEST_F(RecentStore, SaveOverwritesASiblingLeftByACrash) {
  fs::path file = folder() / "recent.json";
  write("recent.json.next", "stale");
  ASSERT_TRUE(save(file, {"/x.vexa"}).has_value());
  EXPECT_EQ(load(file), RecentList{"/x.vexa"});
  EXPECT_FALSE(fs::exists(folder() / "recent.json.next"));
}

TEST_F(RecentStore, FailedSaveReportsAndKeepsThePreviousFile) {
  // A regular file used as a folder makes the save fail for every user, which removed permissions
  // would not do for root.
  write("blocker", "a file where the folder should be");
  auto saved = save(folder() / "blocker" / "recent.json", {"/new.vexa"});
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("blocker"), std::string::npos) << saved.error();

  // A folder in the way of the rename: the old content stays, no sibling.
  fs::path file = folder() / "recent.json";
  // A file cannot be renamed over a folder, and the inner folder shows that the old content was
  // not cleared away.
  fs::create_directories(file / "occupied");
  EXPECT_FALSE(save(file, {"/new.vexa"}).has_value());
  EXPECT_TRUE(fs::is_directory(file / "occupied"));
  EXPECT_FALSE(fs::exists(folder() / "recent.json.next"));
}

TEST(RecentLabel, FileNameAndFolder) {
  EXPECT_EQ(label("/Users/a/Decks/talk.vexa"), "talk.vexa — Decks");
  // The root folder has no name, so the label is the file name alone.
  EXPECT_EQ(label("/talk.vexa"), "talk.vexa");
  EXPECT_EQ(label("/a/same.vexa"), "same.vexa — a");
  EXPECT_EQ(label("/b/same.vexa"), "same.vexa — b");
  EXPECT_EQ(label("/d/\xff.vexa"), "\xEF\xBF\xBD.vexa — d");
}

struct PlaceCase {
  std::string folder;
  std::optional<std::string> home;
  std::string expected;
};

class RecentShownPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(RecentShownPlace, ShowsHomeAsTilde) {
  const auto& c = GetParam();
  std::optional<fs::path> home;
  if (c.home) home = fs::path(*c.home);
  EXPECT_EQ(shown_place(c.folder, home), c.expected);
}

// Home must match whole path components, so "/Users/ab" is not inside "/Users/a". A home that is
// empty, relative or the root itself shortens nothing.
INSTANTIATE_TEST_SUITE_P(Table, RecentShownPlace,
                         ::testing::Values(PlaceCase{"/Users/a", "/Users/a", "~"},
                                           PlaceCase{"/Users/a//", "/Users/a", "~"},
                                           PlaceCase{"/Users/a/Decks/2024", "/Users/a", "~/Decks/2024"},
                                           PlaceCase{"/Users/ab/Decks", "/Users/a", "/Users/ab/Decks"},
                                           PlaceCase{"/Users/a/Decks", std::nullopt, "/Users/a/Decks"},
                                           PlaceCase{"/Users/a/Decks", "", "/Users/a/Decks"},
                                           PlaceCase{"/Users/a/Decks", "Users/a", "/Users/a/Decks"},
                                           PlaceCase{"/Users/a/Decks", "/", "/Users/a/Decks"}));

}  // namespace
}  // namespace quillora::recent
