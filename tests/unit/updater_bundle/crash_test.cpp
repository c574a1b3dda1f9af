/*
 * Runs a swap in a child process, waits until it reaches a named step, kills it there and compares
 * the target with both bundles file by file. The ready file is the handshake: the child writes it
 * at the step and then pauses, so the kill lands at a known point. Each step gets a fresh
 * temporary folder, so no leftovers pass from one round to the next.
 */
#include <fcntl.h>
#include <stdio.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "unit/updater_bundle/bundle_fixture.h"
#include "updater_bundle/swap.h"

namespace quillora::updater_bundle {
namespace {

namespace fs = std::filesystem;
using testing_support::make_bundle;
using testing_support::tree_of;

// A swap in another process, killed with SIGKILL at each step: whatever
// moment the process dies, the target is the whole old or the whole new
// bundle.
TEST(SwapCrash, AKilledSwapLeavesAWholeBundleAtTheTarget) {
  {
    test::TempHome probe_dir;
    const fs::path a = probe_dir.make_dir("a");
    const fs::path b = probe_dir.make_dir("b");
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
      GTEST_SKIP() << "this file system refuses RENAME_EXCHANGE (" << base::error_text(errno)
                   << "): swaps use the fall-back renames, which leave a moment without a target";
    }
  }
  for (const char* step : {"copied", "before-exchange", "after-exchange", "removing-old"}) {
    test::TempHome temp;
    const fs::path old_bundle = make_bundle(temp, "old/Quillora.app", "old");
    const fs::path new_bundle = make_bundle(temp, "new/Quillora.app", "new");
    // The extra files have the same names but different contents in the two bundles, so a target
    // mixed from both would equal neither tree.
    for (int i = 0; i < 20; ++i) temp.write_file(new_bundle / fmt::format("Contents/Resources/extra/{}.txt", i), "n");
    for (int i = 0; i < 20; ++i) temp.write_file(old_bundle / fmt::format("Contents/Resources/extra/{}.txt", i), "o");
    const fs::path target = temp.path("Applications/Quillora.app");
    // An old bundle has to be in place first, so that the child replaces a target instead of
    // making a first install.
    ASSERT_TRUE(atomic_replace_bundle(old_bundle, target).has_value());

    const fs::path ready = temp.path("ready");
    base::Command probe(QUILLORA_UPDATER_PROBE,
                        {"swap", new_bundle.string(), target.string(), step, ready.string()});
    probe.out = base::Stdio::null();
    probe.err = base::Stdio::inherit();
    auto child = base::spawn(probe);
    ASSERT_TRUE(child.has_value()) << child.error().text;
    (void)test::eventually([&] { return fs::exists(ready) || child->try_wait(); });
    // The wait also ends when the child exits early; the missing ready file then stops the test
    // here, before the kill.
    ASSERT_TRUE(fs::exists(ready)) << step;
    child->kill(SIGKILL);
    // Ending by SIGKILL shows that the child was still alive at the step and had not finished the
    // swap.
    EXPECT_EQ(child->wait().signal(), SIGKILL);

    const auto now = tree_of(target);
    EXPECT_TRUE(now == tree_of(old_bundle) || now == tree_of(new_bundle)) << step << ": " << now.size() << " files";
    // The exchange is the turning point: a child killed before it leaves the old bundle, one
    // killed after it leaves the new one, even while the old is being removed.
    const bool exchanged = std::string_view(step) == "after-exchange" || std::string_view(step) == "removing-old";
    EXPECT_EQ(now, tree_of(exchanged ? new_bundle : old_bundle)) << step;
  }
}

}  // namespace
}  // namespace quillora::updater_bundle
