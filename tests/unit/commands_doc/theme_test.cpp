/*
 * Checks which theme references a deck may use and which refusal each other one gets. The fixture
 * lays out small folders of empty files, and target() turns the result of theme_target into one
 * string, so accepted paths and refusals are compared in the same way. The table judges references
 * by their form, against a deck that exists. The tests after it cover the length bound, symbolic
 * links, and documents or folders that leave no theme to open.
 */
#include "open/theme.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quillora::open::theme {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kNotInside = "The theme reference is not a path inside the document's folder";
constexpr std::string_view kOnlyTheme = "Only a theme.vexa opens as the document's theme";

// d/talk.vexa with d/theme.vexa, d/styles/theme.vexa, d/base.vexa and
// elsewhere/theme.vexa; links are made by the cases that need them.
class ThemeFixture : public ::testing::Test {
 protected:
  ThemeFixture() {
    temp_.write_file("d/talk.vexa", "");
    temp_.write_file("d/theme.vexa", "");
    temp_.write_file("d/styles/theme.vexa", "");
    temp_.write_file("d/base.vexa", "");
    temp_.write_file("elsewhere/theme.vexa", "");
  }
  fs::path deck() const { return temp_.path("d/talk.vexa"); }
  // The "ok:" prefix keeps a found path from being mistaken for a refusal, which is returned as
  // its bare sentence.
  std::string target(std::optional<fs::path> document, std::string_view reference) const {
    auto found = theme_target(document, reference);
    return found ? "ok:" + found->string() : found.error();
  }
  test::TempHome temp_;
};

struct ReferenceCase {
  std::string reference;
  std::string expected;  // "ok:" and the path below the temporary folder, or the refusal
};

class References : public ThemeFixture, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(References, AcceptedOrRefusedByForm) {
  std::string expected = GetParam().expected;
  // Drops the three characters of "ok:" and resolves the rest, since the temporary folder may
  // itself be reached through a link. fs::canonical throws for a missing file, so an "ok:" row
  // must name a file that the fixture writes.
  if (expected.starts_with("ok:")) expected = "ok:" + fs::canonical(temp_.path(expected.substr(3))).string();
  EXPECT_EQ(target(deck(), GetParam().reference), expected) << GetParam().reference;
}

// One leading "./" is accepted and a second is not. The row of 1,014 letters adds the 11 bytes of
// "/theme.vexa" and comes to 1,025, one over the bound. The row with a NUL gives its length, 14,
// because the string would otherwise end after "a". The last row has a good form and fails only
// because nothing is there.
INSTANTIATE_TEST_SUITE_P(
    Table, References,
    ::testing::Values(ReferenceCase{"theme.vexa", "ok:d/theme.vexa"}, ReferenceCase{"./theme.vexa", "ok:d/theme.vexa"},
                      ReferenceCase{"styles/theme.vexa", "ok:d/styles/theme.vexa"},
                      ReferenceCase{"././theme.vexa", std::string(kNotInside)},
                      ReferenceCase{"../theme.vexa", std::string(kNotInside)},
                      ReferenceCase{"/d/theme.vexa", std::string(kNotInside)},
                      ReferenceCase{"styles//theme.vexa", std::string(kNotInside)},
                      ReferenceCase{"styles/", std::string(kNotInside)}, ReferenceCase{"", std::string(kNotInside)},
                      ReferenceCase{"./", std::string(kNotInside)},
                      ReferenceCase{std::string(1014, 'a') + "/theme.vexa", std::string(kNotInside)},
                      ReferenceCase{"styles\\theme.vexa", std::string(kNotInside)},
                      ReferenceCase{std::string("a\0b/theme.vexa", 14), std::string(kNotInside)},
                      ReferenceCase{"theme.VEXA", std::string(kOnlyTheme)},
                      ReferenceCase{"other.vexa", std::string(kOnlyTheme)},
                      ReferenceCase{"missing/theme.vexa", "The theme is not in the document's folder"}));

TEST_F(ThemeFixture, ReferenceLengthBoundIs1024Bytes) {
  // 1,024 bytes pass the form check (and then are simply not found).
  const std::string longest = std::string(1013, 'a') + "/theme.vexa";
  ASSERT_EQ(longest.size(), 1024u);
  EXPECT_EQ(target(deck(), longest), "The theme is not in the document's folder");
}

TEST_F(ThemeFixture, LinksAreJudgedWhereTheyLead) {
  temp_.make_dir("e");
  temp_.write_file("e/talk.vexa", "");
  temp_.write_file("e/base.vexa", "");
  fs::create_symlink(temp_.path("elsewhere/theme.vexa"), temp_.path("e/theme.vexa"));
  EXPECT_EQ(target(temp_.path("e/talk.vexa"), "theme.vexa"), "The theme is outside the document's folder");

  fs::remove(temp_.path("e/theme.vexa"));
  // The link now stays inside the folder, so only the name of the file it leads to, base.vexa, can
  // cause the refusal.
  fs::create_symlink(temp_.path("e/base.vexa"), temp_.path("e/theme.vexa"));
  EXPECT_EQ(target(temp_.path("e/talk.vexa"), "theme.vexa"), kOnlyTheme);

  fs::remove(temp_.path("e/theme.vexa"));
  // A link that leads nowhere gets the same answer as a missing file.
  fs::create_symlink(temp_.path("e/nowhere.vexa"), temp_.path("e/theme.vexa"));
  EXPECT_EQ(target(temp_.path("e/talk.vexa"), "theme.vexa"), "The theme is not in the document's folder");

  // A linked document folder is resolved first, so its own theme is inside.
  fs::create_symlink(temp_.path("d"), temp_.path("linked"));
  EXPECT_EQ(target(temp_.path("linked/talk.vexa"), "theme.vexa"),
            "ok:" + fs::canonical(temp_.path("d/theme.vexa")).string());
}

TEST_F(ThemeFixture, DocumentsThatCannotHaveATheme) {
  // A folder with the right name in the right place gets past the checks on form, place and name.
  temp_.make_dir("f/theme.vexa");
  temp_.write_file("f/talk.vexa", "");
  EXPECT_EQ(target(temp_.path("f/talk.vexa"), "theme.vexa"), "The theme is not a file");
  EXPECT_EQ(target(std::nullopt, "theme.vexa"), "This window has no document open");
  EXPECT_EQ(target(temp_.path("d/talk.quillor"), "theme.vexa"), "Only a .vexa document opens its theme beside it");
  // A bare file name has an empty parent path, so there is no folder to look in.
  EXPECT_EQ(target(fs::path("talk.vexa"), "theme.vexa"), "The document has no folder");
  // The refusal is about the folder, so ".VEXA" passed as a document's ending, although
  // "theme.VEXA" is refused as a reference.
  EXPECT_EQ(target(temp_.path("gone/talk.VEXA"), "theme.vexa"), "The document's folder is gone");
}

}  // namespace
}  // namespace quillora::open::theme
