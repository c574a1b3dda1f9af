/*
 * Checks how the program finds out what it is and where it lives: the application bundle around an
 * executable path, the default install target, and the commit read from the build marker. The path
 * and marker cases use fixed inputs, while the last test searches the running test binary for its
 * own marker.
 */
#include <gtest/gtest.h>

#include "app/build_facts.h"
#include "base/files.h"
#include "updater/identity.h"

namespace quillora::updater {
namespace {

namespace fs = std::filesystem;

TEST(RunningBundle, TheNearestAncestorWithTheAppExtensionWins) {
  struct Case {
    const char* executable;
    std::optional<fs::path> bundle;
  };
  // The extension matches in any letter case, the innermost bundle wins, and the path itself
  // counts, as /opt/tool.app shows. A folder named just ".app" does not match, since
  // std::filesystem takes such a name as a stem without an extension; ".apps" is a different
  // extension.
  const std::vector<Case> cases = {
      {"/Applications/Quillora.app/Contents/MacOS/quillora-desktop", fs::path("/Applications/Quillora.app")},
      {"/home/ada/Applications/Quillora.APP/Contents/MacOS/quillora-desktop",
       fs::path("/home/ada/Applications/Quillora.APP")},
      {"/x/Outer.app/Contents/Inner.App/Contents/MacOS/q", fs::path("/x/Outer.app/Contents/Inner.App")},
      {"/opt/tool.app", fs::path("/opt/tool.app")},
      {"/usr/local/bin/quillora", std::nullopt},
      {"/home/ada/apps/.app/quillora", std::nullopt},
      {"/home/ada/Quillora.apps/quillora", std::nullopt},
      {"build/src/quillora", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_running_app_bundle(c.executable), c.bundle) << c.executable;
}

TEST(RunningBundle, TheDefaultTargetLivesUnderHomeUnlessThereIsNone) {
  base::Context context;
  context.environment.set("HOME", "/home/ada");
  EXPECT_EQ(default_install_target(context), fs::path("/home/ada/Applications/Quillora.app"));
  // An empty HOME counts the same as a missing one; both fall back to /Applications.
  context.environment.set("HOME", "");
  EXPECT_EQ(default_install_target(context), fs::path("/Applications/Quillora.app"));
  context.environment.remove("HOME");
  EXPECT_EQ(default_install_target(context), fs::path("/Applications/Quillora.app"));
}

TEST(BuildIdentity, TheMarkerGivesTheCommitUpToItsNul) {
  EXPECT_EQ(app::build_facts::commit_of_marker("QUILLORA_NATIVE_BUILD_SHA=abc123"), "abc123");
  // The explicit length keeps the NULs in the view: 26 characters of prefix, 3 of commit and 2
  // NULs make 31. Built from the literal alone, the view would end at the first NUL and the cut
  // would go untested.
  EXPECT_EQ(app::build_facts::commit_of_marker(std::string_view("QUILLORA_NATIVE_BUILD_SHA=abc\0\0", 31)), "abc");
  EXPECT_EQ(app::build_facts::commit_of_marker("QUILLORA_NATIVE_BUILD_SHA="), "");
}

TEST(BuildIdentity, ThisExecutableCarriesTheMarkerOfItsOwnCommit) {
  const BuildInfo build = current_build_info();
  EXPECT_FALSE(build.version.empty());
  // On Linux this link leads to the running executable, so the search below covers the very binary
  // that reported the build info.
  auto self = base::read_file("/proc/self/exe");
  ASSERT_TRUE(self.has_value());
  // The commit id is followed by the marker's NUL, so a longer id cannot
  // pass for it.
  const std::string marker = std::string(app::build_facts::kRevisionMarkerPrefix) + build.commit + '\0';
  EXPECT_NE(self->find(marker), std::string::npos) << build.commit;
  // A build may have no date; one that is there has ten characters, the length of 2026-01-02.
  if (!build.date.empty()) {
    EXPECT_EQ(build.date.size(), 10u) << build.date;
  }
}

}  // namespace
}  // namespace quillora::updater
