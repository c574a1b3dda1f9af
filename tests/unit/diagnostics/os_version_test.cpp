/*
 * Checks the two parsers that pull a version out of system text, one for a property list and one
 * for os-release, and then read, which picks between them by file. Text without a version gives an
 * empty string in both, and so does a missing file.
 */
#include "diagnostics/os_version.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quillora::diagnostics::os_version {
namespace {

struct Case {
  std::string text;
  std::string expected;
};

class PlistTest : public testing::TestWithParam<Case> {};
// The value runs from the string tag after the key to the next "<" or the end of the text, so an
// unclosed "14.6.1" is still found and "a<string>b" gives "a".
TEST_P(PlistTest, FindsTheProductVersion) { EXPECT_EQ(from_system_version_plist(GetParam().text), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Table, PlistTest,
    testing::Values(
        Case{"<dict>\n\t<key>ProductBuildVersion</key>\n\t<string>24B83</string>\n\t<key>ProductVersion</key>\n"
             "\t<string>15.1</string>\n</dict>",
             "15.1"},
        Case{"<key>ProductVersion</key><string>14.6.1", "14.6.1"},
        Case{"<key>ProductVersion</key><string>a<string>b</string>", "a"},
        // The value must come before the key's next occurrence.
        Case{"<key>ProductVersion</key><key>ProductVersion</key><string>9</string>", ""},
        Case{"<key>ProductVersion</key>", ""}, Case{"<string>15.1</string>", ""}, Case{"", ""}));

class OsReleaseTest : public testing::TestWithParam<Case> {};
// The key has to start its line: the commented-out line is passed over and BUILD_ID is not taken
// for it. Double quotes, single quotes or none are accepted around the value.
TEST_P(OsReleaseTest, FindsVersionId) { EXPECT_EQ(from_os_release(GetParam().text), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Table, OsReleaseTest,
                         testing::Values(Case{"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "12"},
                                         Case{"VERSION_ID=22.04", "22.04"}, Case{"VERSION_ID='40'\n", "40"},
                                         Case{"ID=arch\nBUILD_ID=rolling\n", ""},
                                         Case{"# VERSION_ID=1\nVERSION_ID=2\n", "2"}));

TEST(OsVersionRead, ReadsByTheFileKindAndGivesNothingForAMissingFile) {
  test::TempHome home;
  // The two files differ in name as well as in content, and the wrong parser would find nothing in
  // either.
  EXPECT_EQ(read(home.write_file("os-release", "VERSION_ID=\"13\"\n")), "13");
  EXPECT_EQ(read(home.write_file("SystemVersion.plist", "<key>ProductVersion</key><string>15.2</string>")), "15.2");
  EXPECT_EQ(read(home.path("absent")), "");
}

}  // namespace
}  // namespace quillora::diagnostics::os_version
