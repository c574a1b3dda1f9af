/*
 * Exercises the carry-over of a user's Library data from an earlier application identifier to the
 * current one, against real files in a temporary home. Each fixture test lays out earlier or
 * current data, runs migrate with a chosen copy tool, then checks the returned outcomes, the text
 * written to the error stream and the files on disk. The last test calls pairs directly, because
 * it only compares paths and needs no files.
 */
#include "shell/release/identity.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/standin.h"
#include "support/temp_home.h"

namespace quillora::shell::release::identity {
namespace {
namespace fs = std::filesystem;

class IdentityMigration : public ::testing::Test {
 protected:
  // With GNU cp, -T makes the destination name the copy itself, so an existing folder there does
  // not receive the source as a subfolder; -a keeps modes, times and links. Tests of failure pass
  // their own tool instead.
  base::Context context(base::ToolCommand copy_tree = {"/bin/cp", {"-a", "-T"}}) const {
    base::Context context;
    context.tools.copy_tree = std::move(copy_tree);
    context.environment = home_.environment();
    return context;
  }

  // Relative to the temporary root, so it suits write_file and read_file as it is; direct
  // filesystem checks need home_.path around it.
  fs::path library(const std::string& relative) const { return fs::path("home/Library") / relative; }

  test::TempHome home_;
};

TEST_F(IdentityMigration, NothingEarlierCopiesNothingAndPrintsNothing) {
  std::ostringstream errors;
  EXPECT_TRUE(migrate(context(), errors).empty());
  EXPECT_EQ(errors.str(), "");
  EXPECT_FALSE(fs::exists(home_.path(library("Application Support/com.quillora.desktop"))));
}

TEST_F(IdentityMigration, CopiesOnlyWhatIsMissingAndKeepsTheEarlierCopy) {
  home_.write_file(library("Application Support/org.quillora.desktop/recent.json"), "[\"/old.vexa\"]");
  home_.write_file(library("Caches/org.quillora.desktop/a"), "earlier cache");
  home_.write_file(library("Caches/com.quillora.desktop/a"), "current cache");
  home_.write_file(library("Preferences/org.quillora.desktop.plist"), "prefs");

  std::ostringstream errors;
  auto outcomes = migrate(context(), errors);
  // Nothing was written under WebKit, and a place without earlier data yields no outcome. The
  // three results are therefore Application Support, Caches and Preferences, in that order.
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Copied>(outcomes[0]));
  EXPECT_TRUE(std::holds_alternative<AlreadyPresent>(outcomes[1]));
  EXPECT_TRUE(std::holds_alternative<Copied>(outcomes[2]));
  EXPECT_EQ(errors.str(), "");

  EXPECT_EQ(home_.read_file(library("Application Support/com.quillora.desktop/recent.json")), "[\"/old.vexa\"]");
  EXPECT_EQ(home_.read_file(library("Application Support/org.quillora.desktop/recent.json")), "[\"/old.vexa\"]");
  EXPECT_EQ(home_.read_file(library("Caches/com.quillora.desktop/a")), "current cache");
  EXPECT_EQ(home_.read_file(library("Preferences/com.quillora.desktop.plist")), "prefs");

  // A second start finds everything in place.
  auto again = migrate(context(), errors);
  for (const auto& outcome : again) EXPECT_TRUE(std::holds_alternative<AlreadyPresent>(outcome));
}

TEST_F(IdentityMigration, FailedCopyLeavesNoPartialPlaceAndSaysSo) {
  home_.write_file(library("WebKit/org.quillora.desktop/data"), "web data");
  fs::path tools = home_.make_dir("tools");
  // Copies half of the tree, then fails.
  test::StandinReply reply;
  reply.exit_code = 3;
  // The empty argument list in the context below leaves source and destination as the tool's first
  // two arguments, so "$2" is where the copy goes.
  reply.script = "mkdir -p \"$2\" && echo partial > \"$2/half\"";
  test::write_standin(tools, "copy", reply);
  std::ostringstream errors;
  auto outcomes = migrate(context({(tools / "copy").string(), {}}), errors);

  fs::path current = home_.path(library("WebKit/com.quillora.desktop"));
  ASSERT_EQ(outcomes.size(), 1u);
  const auto* failed = std::get_if<Failed>(&outcomes[0]);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, "copy exited with 3");
  EXPECT_FALSE(fs::exists(current));
  EXPECT_EQ(errors.str(), "Quillora could not copy its earlier data to " + current.string() + ": copy exited with 3\n");
  EXPECT_TRUE(fs::exists(home_.path(library("WebKit/org.quillora.desktop/data"))));
}

TEST_F(IdentityMigration, CopyToolThatCannotStartIsAFailure) {
  home_.write_file(library("Caches/org.quillora.desktop/a"), "x");
  std::ostringstream errors;
  auto outcomes = migrate(context({"/nonexistent/copy-tool", {}}), errors);
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Failed>(outcomes[0]));
  // A tool that never ran has no exit status, so the system's error text is expected here instead
  // of "exited with".
  EXPECT_EQ(std::get<Failed>(outcomes[0]).error, "No such file or directory");
}

TEST(IdentityPairs, FourPlacesInOrder) {
  auto list = pairs("/h/Library", "org.a", "com.a");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].earlier, fs::path("/h/Library/Application Support/org.a"));
  EXPECT_EQ(list[2].current, fs::path("/h/Library/WebKit/com.a"));
  // Preferences are a single file, so the identifier gains a suffix: org.a becomes org.a.plist.
  EXPECT_EQ(list[3].earlier, fs::path("/h/Library/Preferences/org.a.plist"));
  EXPECT_EQ(list[3].current, fs::path("/h/Library/Preferences/com.a.plist"));
}

}  // namespace
}  // namespace quillora::shell::release::identity
