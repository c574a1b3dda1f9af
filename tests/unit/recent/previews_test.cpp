/*
 * Checks the cache of previews for recently opened documents, one JSON file per document. A
 * Snapshot is bounded, serialised and stored under a hash of its path, and loading parses and
 * bounds it again, so edited files meet the same limits. The recent list governs the folder:
 * store() refuses paths that are not listed and removes files that belong to no listed document,
 * and load() returns snapshots for listed paths. list_entries() finally joins the list with the
 * loaded snapshots for display.
 */
#include "recent/previews.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/files.h"
#include "recent/entries.h"

namespace quillora::recent::previews {
namespace {
namespace fs = std::filesystem;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A PNG-looking base64 text of exactly `length` bytes ending in `padding`.
std::string image_of(std::size_t length, std::string_view padding = "") {
  // The length must cover the prefix and the padding, because the unsigned subtraction in the next
  // line would otherwise wrap to a huge count.
  std::string image(kPngPrefix);
  image += std::string(length - image.size() - padding.size(), 'A');
  return image + std::string(padding);
}

// --- bounds -----------------------------------------------------------------

struct TitleCase {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> expected;
};

class TitleBounds : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleBounds, TrimmedCutAndDroppedWhenBlank) {
  Snapshot snapshot{.path = "/d/a.vexa", .title = GetParam().title};
  EXPECT_EQ(snapshot.bounded().title, GetParam().expected);
}

// A title is cut to 200 scalar values: 201 two-byte letters take 402 bytes and come out as 400. A
// title with nothing left after trimming becomes absent, not empty.
INSTANTIATE_TEST_SUITE_P(
    Table, TitleBounds,
    ::testing::Values(TitleCase{"Plain", "Talk", "Talk"}, TitleCase{"Surrounded", "  Talk \n", "Talk"},
                      TitleCase{"SpacesOnly", "   ", std::nullopt},
                      // U+3000 is Unicode white space that isspace does not know.
                      TitleCase{"IdeographicSpace", "\u3000Talk\u3000", "Talk"},
                      TitleCase{"Cut", repeat("a", 250), repeat("a", 200)},
                      // Scalar values, not bytes: 201 two-byte letters keep 200.
                      TitleCase{"CutByScalars", repeat("é", 201), repeat("é", 200)},
                      TitleCase{"Absent", std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(SourceBounds, OneTo32768Bytes) {
  // A source outside the range is dropped whole, not shortened as a title is.
  for (auto [length, kept] : {std::pair{std::size_t{0}, false}, {1, true}, {32'768, true}, {32'769, false}}) {
    Snapshot snapshot{.path = "/d/a.vexa", .preview_source = std::string(length, 'x')};
    EXPECT_EQ(snapshot.bounded().preview_source.has_value(), kept) << length;
  }
}

struct ImageCase {
  std::string name;
  std::string image;
  bool kept;
};

class ImageBounds : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageBounds, OnlyPlainPaddedPngBase64) {
  Snapshot snapshot{.path = "/d/a.vexa", .preview_image = GetParam().image};
  EXPECT_EQ(snapshot.bounded().preview_image.has_value(), GetParam().kept);
}

// Each rejected row is built to break one rule. 349,532 is still a multiple of four, so it fails
// by size alone, and image_of(15) plus one character has a valid length of 16, so the character
// itself decides. Up to two "=" may stand at the end.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageBounds,
    ::testing::Values(ImageCase{"Shortest", image_of(12), true}, ImageCase{"Eleven", "iVBORw0KGgo", false},
                      ImageCase{"Longest", image_of(349'528), true},
                      ImageCase{"TooLong", image_of(349'532), false},
                      ImageCase{"NotMultipleOfFour", image_of(13), false},
                      ImageCase{"OnePad", image_of(16, "="), true}, ImageCase{"TwoPads", image_of(16, "=="), true},
                      ImageCase{"ThreePads", image_of(16, "==="), false},
                      ImageCase{"UrlAlphabetDash", image_of(15) + "-", false},
                      ImageCase{"UrlAlphabetUnderscore", image_of(15) + "_", false},
                      ImageCase{"Space", image_of(15) + " ", false},
                      ImageCase{"LineBreak", image_of(15) + "\n", false},
                      ImageCase{"PadInTheMiddle", kPngPrefix.data() + std::string("=AAAA"), false},
                      ImageCase{"NotPng", "R0lGODlhAAAA", false}),
    [](const auto& info) { return info.param.name; });

TEST(Bounds, LeavesPathPagesAndTimeAlone) {
  // The path keeps its surrounding spaces, unlike a title, since they can be part of a file name.
  // The page count is the largest 32-bit unsigned value.
  Snapshot snapshot{.path = " /d/a.vexa ", .page_count = 4'294'967'295u, .modified_ms = 1'700'000'000'000};
  EXPECT_EQ(snapshot.bounded(), snapshot);
}

// --- the file format --------------------------------------------------------

TEST(SnapshotFile, NamedByTheFnv1aHashOfThePathText) {
  // FNV-1a 64 of the empty text is the offset basis itself.
  EXPECT_EQ(snapshot_file("/p", ""), fs::path("/p/cbf29ce484222325.json"));
  // For one byte the offset basis is combined with 0x61 by exclusive or and then multiplied by the
  // FNV prime, modulo 2^64. The result is written as 16 hex digits.
  EXPECT_EQ(snapshot_file("/p", "a"), fs::path("/p/af63dc4c8601ec8c.json"));
  // Invalid UTF-8 is hashed as its lossy text.
  EXPECT_EQ(snapshot_file("/p", path_text(fs::path("/d/\xff.vexa"))), snapshot_file("/p", "/d/\uFFFD.vexa"));
}

TEST(SnapshotText, CompactInDeclarationOrderWithoutAbsentMembers) {
  Snapshot full{"/d/a.vexa", "T", 3, 5, "src", image_of(12)};
  EXPECT_EQ(serialise(full), R"({"path":"/d/a.vexa","title":"T","pageCount":3,"modifiedMs":5,"previewSource":"src",)"
                             R"("previewImage":")" + image_of(12) + "\"}");
  EXPECT_EQ(serialise(Snapshot{.path = "/d/a.vexa"}), R"({"path":"/d/a.vexa"})");
  EXPECT_EQ(parse(serialise(full)), full);
}

struct ParseCase {
  std::string name;
  std::string text;
  // Absent means that parse() must return an error.
  std::optional<Snapshot> expected;
};

class SnapshotParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SnapshotParse, LenientOrderStrictMembers) {
  auto parsed = parse(GetParam().text);
  if (GetParam().expected) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, *GetParam().expected);
  } else {
    EXPECT_FALSE(parsed.has_value());
  }
}

// Unknown members are skipped and null counts as absent, but a known member with the wrong type or
// range fails the whole text. The page count has to fit 32 unsigned bits, so 4294967295 passes and
// 4294967296 does not.
INSTANTIATE_TEST_SUITE_P(
    Table, SnapshotParse,
    ::testing::Values(
        ParseCase{"AnyOrderUnknownIgnored", R"({"pageCount":2,"x":[1],"path":"/a"})",
                  Snapshot{.path = "/a", .page_count = 2}},
        ParseCase{"NullIsAbsent", R"({"path":"/a","title":null,"modifiedMs":null})", Snapshot{.path = "/a"}},
        ParseCase{"LargestPageCount", R"({"path":"/a","pageCount":4294967295})",
                  Snapshot{.path = "/a", .page_count = 4'294'967'295u}},
        ParseCase{"MissingPath", R"({"title":"t"})", std::nullopt},
        ParseCase{"DuplicateMember", R"({"path":"/a","path":"/b"})", std::nullopt},
        ParseCase{"NegativePageCount", R"({"path":"/a","pageCount":-1})", std::nullopt},
        ParseCase{"PageCountTooLarge", R"({"path":"/a","pageCount":4294967296})", std::nullopt},
        ParseCase{"FractionalTime", R"({"path":"/a","modifiedMs":1.5})", std::nullopt},
        ParseCase{"TitleNotText", R"({"path":"/a","title":3})", std::nullopt},
        ParseCase{"NotAnObject", R"(["/a"])", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// --- the folder -------------------------------------------------------------

class PreviewFolder : public ::testing::Test {
 protected:
  // The folder is made here and not in a constructor because ASSERT_TRUE returns from the function
  // it stands in, which a constructor does not allow.
  void SetUp() override {
    auto dir = base::TempDir::create("previews-test-");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    dir_.emplace(std::move(*dir));
  }

  // Two levels below the temporary folder and not created here, so a test can tell whether store()
  // made it.
  fs::path folder() const { return dir_->path() / "cache" / "recent-previews"; }
  // Gives 0 when the file cannot be read by stat, so a missing file fails a comparison with 0600
  // or 0700.
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    // Subfolders are listed too.
    std::ranges::sort(names);
    return names;
  }
  // Writes past store(), so tests can plant files that it would not produce.
  void write_raw(const fs::path& file, const std::string& content) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  std::optional<base::TempDir> dir_;
  RecentList list_{"/d/a.vexa", "/d/b.vexa"};
};

TEST_F(PreviewFolder, SnapshotOfAnUnlistedPathIsNotStoredAndTouchesNothing) {
  auto stored = store(folder(), list_, Snapshot{.path = "/d/other.vexa", .title = "x"});
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(*stored);
  // The refusal is a successful result holding false, and it comes before the folder is created.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(PreviewFolder, StorePrivatelyPrunesAndReadsBack) {
  fs::create_directories(folder());
  // Starting from 0755 makes the later check for 0700 show that store() also tightens a folder
  // that already exists.
  fs::permissions(folder(), fs::perms(0755));
  // Three leftovers are planted for pruning: a valid snapshot of an unlisted document, a foreign
  // file and a partly written one. The subfolder is expected to stay.
  write_raw(snapshot_file(folder(), "/d/gone.vexa"), R"({"path":"/d/gone.vexa"})");
  write_raw(folder() / "stray.txt", "x");
  write_raw(folder() / "0000000000000000.json.next", "partial");
  fs::create_directories(folder() / "sub");

  // Listed as "/d//a.vexa": still the same document.
  Snapshot snapshot{.path = "/d//a.vexa", .title = "  Talk  ", .page_count = 3, .modified_ms = 7};
  auto stored = store(folder(), list_, snapshot);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_TRUE(*stored);

  const fs::path file = snapshot_file(folder(), "/d/a.vexa");
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_THAT(files(), ::testing::ElementsAre(file.filename().string(), "sub"));

  // Filed under the list's spelling, so the listing finds it.
  auto loaded = load(folder(), list_);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].second.title, "Talk");
  EXPECT_EQ(loaded[0].second.page_count, 3u);
}

TEST_F(PreviewFolder, ReadBackIsBoundedAndChecked) {
  const fs::path a = snapshot_file(folder(), "/d/a.vexa");
  const fs::path b = snapshot_file(folder(), "/d/b.vexa");
  // A hand-edited title is cut; a file naming another document is ignored.
  write_raw(a, R"({"path":"/d/a.vexa","title":")" + repeat("t", 250) + "\"}");
  // The file name matches the hash of a listed path, but the path inside is a different one, so
  // the content has to be checked as well.
  write_raw(b, R"({"path":"/d/elsewhere.vexa","title":"x"})");
  auto loaded = load(folder(), list_);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].first, fs::path("/d/a.vexa"));
  EXPECT_EQ(loaded[0].second.title, repeat("t", 200));
  EXPECT_EQ(find(loaded, "/d/b.vexa"), nullptr);
  // Lookup treats "/d/./a.vexa" and "/d/a.vexa" as the same path.
  EXPECT_NE(find(loaded, "/d/./a.vexa"), nullptr);
}

TEST_F(PreviewFolder, FilesAboveTheSizeBoundAreNeverRead) {
  const std::string head = R"({"path":"/d/a.vexa","previewSource":")";
  // The 2 stands for the closing quote and brace, so head, filler and end add up to exactly the
  // size asked for.
  auto file_of_size = [&](std::size_t size) { return head + std::string(size - head.size() - 2, 's') + "\"}"; };
  const fs::path a = snapshot_file(folder(), "/d/a.vexa");

  // The source in this file is far longer than 32,768 bytes, yet the snapshot is still listed.
  // What this test pins down is the limit on the whole file.
  write_raw(a, file_of_size(kMaxFileBytes));
  EXPECT_EQ(load(folder(), list_).size(), 1u) << "415,064 bytes are read";
  write_raw(a, file_of_size(kMaxFileBytes + 1));
  EXPECT_TRUE(load(folder(), list_).empty()) << "415,065 bytes are not";
}

TEST_F(PreviewFolder, ForgetRemovesOneSnapshot) {
  ASSERT_TRUE(store(folder(), list_, Snapshot{.path = "/d/a.vexa"}).has_value());
  // The second store prunes the folder too, but the first snapshot stays because its path is also
  // listed.
  ASSERT_TRUE(store(folder(), list_, Snapshot{.path = "/d/b.vexa"}).has_value());
  forget(folder(), "/d/a.vexa");
  // Forgetting a path that was not stored leaves the other files alone.
  forget(folder(), "/d/never.vexa");
  EXPECT_THAT(files(), ::testing::ElementsAre(snapshot_file(folder(), "/d/b.vexa").filename().string()));
}

TEST_F(PreviewFolder, EntriesCarryTheSnapshotOrNullTime) {
  ASSERT_TRUE(store(folder(), list_, Snapshot{"/d/a.vexa", "Talk", 2, 9, "src", image_of(12)}).has_value());
  // The third argument is the home folder. Both documents lie directly in it, so their place is
  // written as "~".
  auto entries = list_entries(list_, folder(), fs::path("/d"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].to_json().dump(),
            R"({"path":"/d/a.vexa","name":"a.vexa","place":"~","modifiedMs":9,"title":"Talk","pageCount":2,)"
            R"("previewSource":"src","previewImage":")" + image_of(12) + "\"}");
  // An entry without a snapshot still writes modifiedMs, as null, while the title, page count and
  // preview members are left out.
  EXPECT_EQ(entries[1].to_json().dump(), R"({"path":"/d/b.vexa","name":"b.vexa","place":"~","modifiedMs":null})");

  // Without a preview folder nothing is read.
  EXPECT_EQ(list_entries(list_, std::nullopt, std::nullopt)[0].to_json().dump(),
            R"({"path":"/d/a.vexa","name":"a.vexa","place":"/d","modifiedMs":null})");
}

TEST(Describe, PlacesAndNames) {
  // The place is the parent folder, which for a file at the root is "/" itself.
  EXPECT_EQ(describe("/talk.vexa", nullptr, std::nullopt).place, "/");
  EXPECT_EQ(describe("/Users/a/Decks/2024/t.vexa", nullptr, fs::path("/Users/a")).place, "~/Decks/2024");
  // The byte 0xff is not valid UTF-8 and shows up in the name as the replacement character U+FFFD.
  EXPECT_EQ(describe("/d/\xff.vexa", nullptr, std::nullopt).name, "\uFFFD.vexa");
}

}  // namespace
}  // namespace quillora::recent::previews
