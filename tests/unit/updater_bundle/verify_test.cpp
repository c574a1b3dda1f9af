/*
 * Checks that verify_bundle_sha accepts a bundle only if its executable holds the marker followed
 * by the full expected commit, and that its errors tell a wrong revision from an unreadable file.
 * Each case writes its own small executable into a fresh temporary bundle.
 */
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "updater_bundle/layout.h"
#include "updater_bundle/verify.h"

namespace quillora::updater_bundle {
namespace {

constexpr std::string_view kCommit = "0123456789abcdef0123456789abcdef01234567";

TEST(VerifyBundleSha, FindsTheMarkerWhereverItStands) {
  struct Case {
    const char* name;
    std::string executable;
    bool found;
  };
  const std::string marker = "QUILLORA_NATIVE_BUILD_SHA=" + std::string(kCommit);
  // The explicit lengths keep the NUL bytes in the strings, so the search has to go on past them.
  // The marker also counts when it ends the file, but not when its first character or the last of
  // the 40 commit digits is missing.
  const std::vector<Case> cases = {
      {"in the middle", std::string("\x7f" "ELF\0\0", 6) + marker + std::string("\0rest", 5), true},
      {"at the last byte", std::string(5000, 'x') + marker, true},
      {"another commit", "QUILLORA_NATIVE_BUILD_SHA=fedcba9876543210fedcba9876543210fedcba98", false},
      {"prefix cut off", marker.substr(1), false},
      {"commit cut short", marker.substr(0, marker.size() - 1), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    test::TempHome temp;
    temp.write_file(temp.path("A.app") / kBundleExecutable, c.executable);
    auto verified = verify_bundle_sha(temp.path("A.app"), kCommit);
    EXPECT_EQ(verified.has_value(), c.found) << c.name;
    if (!c.found && !verified) {
      EXPECT_EQ(verified.error(),
                "The built application does not contain the expected revision " + std::string(kCommit) + ".")
          << c.name;
    }
  }
}

TEST(VerifyBundleSha, AnUnreadableExecutableNamesTheSystemsReason) {
  test::TempHome temp;
  temp.make_dir("Empty.app/Contents/MacOS");
  auto missing = verify_bundle_sha(temp.path("Empty.app"), kCommit);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Could not read the built app executable: No such file or directory");

  // Here a folder stands at the executable's path: it exists, but cannot be read as a file.
  temp.make_dir(temp.path("Dir.app") / kBundleExecutable);
  auto folder = verify_bundle_sha(temp.path("Dir.app"), kCommit);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Could not read the built app executable: Is a directory");
}

}  // namespace
}  // namespace quillora::updater_bundle
