/*
 * Drives atomic_replace_bundle inside the test process and checks the resulting tree, the exact
 * error text and the hidden entries beside the target. Staging and backup folders are dot-named
 * siblings of the target, so an empty list of hidden entries shows that a swap cleaned up after
 * itself. Step hooks and substitute copy tools make a chosen stage fail at a known moment. Tests
 * that predict a staging or backup name read SWAP_COUNTER first, so no other swap may run in
 * between.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/standin.h"
#include "support/temp_home.h"
#include "unit/updater_bundle/bundle_fixture.h"
#include "updater_bundle/swap.h"

namespace quillora::updater_bundle {
namespace {

using testing_support::hidden_entries;
namespace fs = std::filesystem;
using testing_support::make_bundle;
using testing_support::tree_of;

class BundleSwap : public ::testing::Test {
 protected:
  fs::path apps() const { return temp.path("Applications"); }
  fs::path target() const { return apps() / "Quillora.app"; }

  // Must stay declared before the bundles: members are initialised in declaration order, and both
  // initialisers write into this folder.
  test::TempHome temp;
  fs::path old_bundle = make_bundle(temp, "old/Quillora.app", "old");
  fs::path new_bundle = make_bundle(temp, "new/Quillora.app", "new");
};

TEST_F(BundleSwap, AFirstInstallCreatesTheFolderAndLeavesNothingHidden) {
  ASSERT_TRUE(atomic_replace_bundle(new_bundle, target()).has_value());
  EXPECT_EQ(tree_of(target()), tree_of(new_bundle));
  EXPECT_TRUE(hidden_entries(apps()).empty());
}

TEST_F(BundleSwap, AReplacementPutsTheNewBundleInPlaceAndRemovesTheOld) {
  ASSERT_TRUE(atomic_replace_bundle(old_bundle, target()).has_value());
  ASSERT_TRUE(atomic_replace_bundle(new_bundle, target()).has_value());
  EXPECT_EQ(tree_of(target()), tree_of(new_bundle));
  EXPECT_TRUE(hidden_entries(apps()).empty());
  // Executable bits survive the copy.
  EXPECT_EQ(temp.mode_of(target() / kBundleExecutable), 0755);
}

TEST_F(BundleSwap, TheSameBundleIsAcceptedWithoutCopying) {
  SwapOptions options;
  // This copy tool exits with 1, so any attempt to copy would fail the swap as well as show up in
  // the recorded calls.
  options.copy_tree = base::ToolCommand{test::write_standin(temp.path("tools"), "copy", testing_support::exiting(1)).string(), {}};
  ASSERT_TRUE(atomic_replace_bundle(old_bundle, target()).has_value());
  // Source and target differ as text here, so they can be found equal only by following the link.
  fs::create_symlink(target(), temp.path("link.app"));
  EXPECT_TRUE(atomic_replace_bundle(temp.path("link.app"), target(), options).has_value());
  EXPECT_TRUE(test::standin_calls(temp.path("tools"), "copy").empty());
  EXPECT_EQ(tree_of(target()), tree_of(old_bundle));
}

TEST_F(BundleSwap, AFailedCopyNamesTheProgramAndLeavesTheTargetAlone) {
  ASSERT_TRUE(atomic_replace_bundle(old_bundle, target()).has_value());
  const fs::path copy = test::write_standin(temp.path("tools"), "copy", testing_support::exiting(1));
  SwapOptions failing;
  failing.copy_tree = base::ToolCommand{copy.string(), {}};
  auto failed = atomic_replace_bundle(new_bundle, target(), failing);
  ASSERT_FALSE(failed.has_value());
  // A tool that ran and failed is named with its exit status; one that could not be started, as
  // below, gives only the system's reason.
  EXPECT_EQ(failed.error(), "Failed to stage updated app bundle: " + copy.string() + " exited with exit status: 1");

  SwapOptions missing;
  missing.copy_tree = base::ToolCommand{temp.path("tools/none").string(), {}};
  auto not_started = atomic_replace_bundle(new_bundle, target(), missing);
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error(), "Failed to stage updated app bundle: No such file or directory");

  EXPECT_EQ(tree_of(target()), tree_of(old_bundle));
  EXPECT_TRUE(hidden_entries(apps()).empty());
}

TEST_F(BundleSwap, AStaleStagingFolderOfThisProcessIsReplaced) {
  // The number the next swap will use, read without advancing it. With process 4321 and counter 7
  // the leftover is ".Quillora.app.staging.4321.7", exactly the name that swap needs.
  const auto next = SWAP_COUNTER.load();
  const fs::path stale = apps() / fmt::format(".Quillora.app.staging.{}.{}", ::getpid(), next);
  temp.write_file(stale / "leftover.txt", "from a crash");
  temp.write_file(apps() / fmt::format(".Quillora.app.backup.{}.{}", ::getpid(), next) / "x", "old backup");
  // Staging folders of other processes are theirs.
  const fs::path foreign = apps() / ".Quillora.app.staging.1.0";
  temp.make_dir(foreign);

  ASSERT_TRUE(atomic_replace_bundle(new_bundle, target()).has_value());
  EXPECT_EQ(tree_of(target()), tree_of(new_bundle));
  // Just the foreign folder remains, so both the stale staging folder and the stale backup are
  // gone.
  EXPECT_EQ(hidden_entries(apps()), std::vector<std::string>{".Quillora.app.staging.1.0"});
}

TEST_F(BundleSwap, UnusableTargetsAreRefusedBeforeAnyCopy) {
  temp.write_file("blocker", "a file where a folder should be");
  struct Case {
    fs::path target;
    std::string error;
  };
  // "/" and a bare name are refused as install targets. Below "blocker", a regular file, no folder
  // can be created. A trailing slash leaves an empty file name, and the byte \xff is not valid
  // UTF-8, so the last two fail on the bundle name.
  const std::vector<Case> cases = {
      {"/", "Invalid install target: /"},
      {"Quillora.app", "Invalid install target: Quillora.app"},
      {temp.path("blocker/Apps/Quillora.app"),
       "Failed to prepare target directory " + temp.path("blocker/Apps").string() + ": Not a directory"},
      {apps() / "Quillora.app/", "Invalid bundle name: " + (apps() / "Quillora.app/").string()},
      {apps() / "\xff.app", "Invalid bundle name: " + (apps() / "\xff.app").string()},
  };
  for (const auto& c : cases) {
    auto refused = atomic_replace_bundle(new_bundle, c.target);
    ASSERT_FALSE(refused.has_value()) << c.target;
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST_F(BundleSwap, AFailedExchangeLeavesNoStagingAndAddsNoNote) {
  ASSERT_TRUE(atomic_replace_bundle(old_bundle, target()).has_value());
  SwapOptions options;
  // The target vanishes under the swap's feet, so the exchange finds nothing.
  options.step_hook = [&](SwapStep step) {
    // The hook runs once the copy is staged. An exchange needs both paths to exist, so it fails
    // with "No such file or directory", and the staged copy still has to be removed.
    if (step == SwapStep::kBeforeExchange) fs::rename(target(), temp.path("moved-away.app"));
  };
  auto failed = atomic_replace_bundle(new_bundle, target(), options);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to swap updated app bundle into place: No such file or directory");
  EXPECT_TRUE(hidden_entries(apps()).empty());
}

TEST_F(BundleSwap, TheFallbackRollsBackAndSaysWhereTheOldBundleIs) {
  ASSERT_TRUE(atomic_replace_bundle(old_bundle, target()).has_value());
  SwapOptions fallback;
  fallback.force_fallback = true;
  ASSERT_TRUE(atomic_replace_bundle(new_bundle, target(), fallback).has_value());
  EXPECT_EQ(tree_of(target()), tree_of(new_bundle));
  EXPECT_TRUE(hidden_entries(apps()).empty());

  // Something takes the target's place after the backup: the final rename
  // fails, and the rollback succeeds once that something is gone again.
  SwapOptions rolled_back = fallback;
  rolled_back.step_hook = [&](SwapStep step) {
    // Writing a file inside the target makes it a folder with content. That matters because a
    // rename may replace an empty folder, but fails on a filled one with "Directory not empty".
    if (step == SwapStep::kBeforeFinalRename) temp.write_file(target() / "squatter", "x");
    if (step == SwapStep::kBeforeRollback) fs::remove_all(target());
  };
  auto failed = atomic_replace_bundle(old_bundle, target(), rolled_back);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to swap updated app bundle into place: Directory not empty");
  // The first fallback swap installed the new bundle, so that is what a rollback restores after
  // the failed attempt to install the old one.
  EXPECT_EQ(tree_of(target()), tree_of(new_bundle));
  EXPECT_TRUE(hidden_entries(apps()).empty());

  // The squatter stays: the rollback fails too, and the text names the backup.
  const auto next = SWAP_COUNTER.load();
  const fs::path backup = apps() / fmt::format(".Quillora.app.backup.{}.{}", ::getpid(), next);
  SwapOptions stuck = fallback;
  stuck.step_hook = [&](SwapStep step) {
    if (step == SwapStep::kBeforeFinalRename) temp.write_file(target() / "squatter", "x");
  };
  auto both = atomic_replace_bundle(old_bundle, target(), stuck);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error(), "Failed to swap updated app bundle into place: Directory not empty (rollback also failed: "
                          "Directory not empty; previous bundle preserved at " +
                              backup.string() + ")");
  // When both renames fail, the backup is the remaining copy of what was installed, so it must
  // survive whole and under the name the error gives.
  EXPECT_EQ(tree_of(backup), tree_of(new_bundle));
}

// True when this file system can exchange two folders in one step.
bool exchange_supported(const test::TempHome& temp) {
  // The probe folders lie in the same temporary home as the target, so the answer is meant for the
  // file system the swaps will use.
  const fs::path a = temp.make_dir("probe-a");
  const fs::path b = temp.make_dir("probe-b");
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// A second thread keeps looking at the target while 200 swaps run, and counts each look that finds
// no entry there. Where the exchange is refused, the fallback runs instead and its gaps are
// reported, not failed.
TEST_F(BundleSwap, TheTargetNeverDisappearsDuringSwaps) {
  ASSERT_TRUE(atomic_replace_bundle(old_bundle, target()).has_value());
  SwapOptions options;
  const bool exchange = exchange_supported(temp);
  options.force_fallback = !exchange;
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::atomic<long> looks{0};
  std::thread watcher([&] {
    struct stat info {};
    while (!done.load()) {
      // lstat looks at the entry itself, and only ENOENT counts as a gap; other errors do not mean
      // that the target is absent.
      if (::lstat(target().c_str(), &info) != 0 && errno == ENOENT) missing.fetch_add(1);
      looks.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(atomic_replace_bundle(i % 2 == 0 ? new_bundle : old_bundle, target(), options).has_value()) << i;
  }
  // The watcher loops until it sees this flag, so it must be set before the join, which would
  // otherwise wait forever.
  done = true;
  watcher.join();
  // Zero gaps would prove nothing if the watcher had never looked.
  EXPECT_GT(looks.load(), 0);
  if (!exchange) GTEST_SKIP() << "this file system refuses RENAME_EXCHANGE; the fallback ran (" << missing.load()
                              << " moments without a target)";
  EXPECT_EQ(missing.load(), 0);
  // Even rounds install the new bundle and odd ones the old; the last round is 199, so the old
  // bundle is in place at the end.
  EXPECT_EQ(tree_of(target()), tree_of(old_bundle));
  EXPECT_TRUE(hidden_entries(apps()).empty());
}

}  // namespace
}  // namespace quillora::updater_bundle
