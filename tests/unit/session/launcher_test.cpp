/*
 * Checks how the launcher chooses the Node binary, the host script and the tool that start a
 * session, either from an application bundle or from a checkout. The fixture builds fake runtime
 * roots and Node files in a temporary home and hands in variables through a context made by hand,
 * so the outcome does not depend on the Node of the machine. Some tests go through launcher(),
 * which decides between bundle and checkout; others call the steps for one root, the bundle
 * decision or the Node search directly. Failures are compared by their full message text.
 */
#include "session/launcher.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/tools.h"
#include "support/temp_home.h"

namespace quillora::session {
namespace {

namespace fs = std::filesystem;

// The files every runtime root needs, in the order the launcher checks them.
const std::vector<std::string> kRootFiles{"dist/index.html", "dist-cli/quillora.mjs", "bin/quillora",
                                          "host/session-host.mjs"};

// The texts that begin with a space are endings: the tests put the path concerned in front of
// them. The message about Node stands alone.
const std::string kBundleMissing = " is missing. Package the app again with npm run desktop:package.";
// For a checkout folder that is not there at all; kCheckoutMissing is for a folder that lacks one
// of its files.
const std::string kCheckoutGone =
    " no longer exists. Build the app again from the main checkout, or set VEXA_REPO to a checkout.";
const std::string kCheckoutMissing = " is missing. In the checkout, run npm run build and npm run build:cli.";
const std::string kNoNode = "Node is not found. Set VEXA_NODE to the Node that runs the checkout.";

class LauncherTest : public testing::Test {
 protected:
  // A complete runtime root at `relative`, without the files in `skip`.
  fs::path make_root(const fs::path& relative, const std::vector<std::string>& skip = {}) {
    // The root is made even when every file is skipped, so a test gets the message about a missing
    // file and not the one about a missing checkout.
    const fs::path root = temp_.make_dir(relative);
    for (const auto& file : kRootFiles) {
      if (std::ranges::find(skip, file) == skip.end()) temp_.write_file(relative / file, "x");
    }
    return root;
  }

  // An application bundle whose executable is X.app/Contents/MacOS/quillora.
  fs::path make_bundle(const std::string& app = "X.app", mode_t node_mode = 0755) {
    make_root(fs::path(app) / "Contents/Resources/runtime");
    // make_root writes no Node, because only a bundle carries its own. The mode is a parameter so
    // that a test can take the execute bits away.
    temp_.write_file(fs::path(app) / "Contents/Resources/runtime/node", "#!/bin/sh\n", node_mode);
    // Callers pass this path to the launcher, which finds Contents/Resources/runtime from it.
    return temp_.write_file(fs::path(app) / "Contents/MacOS/quillora", "", 0755);
  }

  // A context whose fixed Node places all lie in an empty folder.
  base::Context context(base::Environment::Map variables) {
    base::Context context;
    // Otherwise a Node installed on the test machine could be found, and the tests that expect
    // none would fail.
    context.tools = base::ToolPaths::standins(temp_.path("no-tools"));
    context.environment = base::Environment(std::move(variables));
    return context;
  }

  test::TempHome temp_;
};

TEST_F(LauncherTest, BundleRuntimeIsUsedWithoutVexaRepo) {
  const fs::path executable = make_bundle();
  const fs::path runtime = temp_.path("X.app/Contents/Resources/runtime");
  auto result = launcher(context({}), executable);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Launcher{runtime / "node", runtime / "host/session-host.mjs", runtime / "bin/quillora"}));
  // No bin/vexa was written to this root, so the path is derived from the runtime and not checked
  // for existence.
  EXPECT_EQ(result->importer(), runtime / "bin/vexa");
}

TEST_F(LauncherTest, VexaRepoWinsOverTheBundle) {
  // Both roots are complete, so only the precedence of VEXA_REPO decides the result.
  const fs::path executable = make_bundle();
  const fs::path checkout = make_root("checkout");
  const fs::path node = temp_.write_file("node-here", "not even executable", 0644);
  auto result = launcher(context({{"VEXA_REPO", checkout.string()}, {"VEXA_NODE", node.string()}}), executable);
  ASSERT_TRUE(result) << result.error();
  // A checkout's Node only has to be a regular file.
  EXPECT_EQ(*result, (Launcher{node, checkout / "host/session-host.mjs", checkout / "bin/quillora"}));
}

TEST_F(LauncherTest, EmptyVexaRepoNamesAnEmptyCheckout) {
  // A variable that is set but empty still counts as set, so the complete bundle is not used. The
  // path in front of the message is then empty, which leaves the bare ending.
  auto result = launcher(context({{"VEXA_REPO", ""}}), make_bundle());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCheckoutGone);
}

TEST_F(LauncherTest, NoExecutablePathFallsBackToTheCheckout) {
  // The bundle exists on disk but cannot be located without the executable's path, so the checkout
  // is tried and its missing folder reported.
  make_bundle();
  auto result = launcher(context({{"VEXA_REPO", temp_.path("missing").string()}}), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), temp_.path("missing").string() + kCheckoutGone);
}

TEST_F(LauncherTest, WithoutVexaRepoTheDefaultCheckoutIsTheToolInTheBuiltTree) {
  base::ToolPaths tools;
  tools.default_checkout = "/src/tree";
  EXPECT_EQ(default_checkout(tools), fs::path("/src/tree/standin/cli"));

  base::Context missing = context({});
  // With neither VEXA_REPO nor an executable, the path in the error shows that the default
  // checkout was looked for.
  missing.tools.default_checkout = temp_.path("tree").string();
  auto result = launcher(missing, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), temp_.path("tree/standin/cli").string() + kCheckoutGone);
}

TEST_F(LauncherTest, BundleNodeMustCarryAnExecuteBit) {
  const struct {
    mode_t mode;
    // One execute bit of any class is enough: owner in 0700, group in 0610, others in 0601. The
    // last two are accepted although an ordinary owner could not run such a file, so the mode bits
    // count and not the rights of the current user.
    bool accepted;
  } cases[] = {{0700, true}, {0610, true}, {0601, true}, {0644, false}, {0600, false}};
  for (const auto& c : cases) {
    // The octal mode makes the name unique, as in M700.app, so no case finds the Node file of an
    // earlier one.
    const std::string app = fmt::format("M{:o}.app", c.mode);
    auto result = launcher(context({}), make_bundle(app, c.mode));
    EXPECT_EQ(result.has_value(), c.accepted) << "mode " << std::oct << c.mode;
    if (!c.accepted && !result) {
      EXPECT_EQ(result.error(), temp_.path(app + "/Contents/Resources/runtime/node").string() + kBundleMissing);
    }
  }
}

// Each required file missing in turn, with the later ones missing too: the
// first one in check order is named.
class MissingFileTest : public LauncherTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(MissingFileTest, BundleNamesTheFirstMissingFile) {
  // Skips from the tested index to the end. For index 1 only dist/index.html is written, and
  // dist-cli/quillora.mjs must be named although two more files are missing.
  const std::vector<std::string> skip(kRootFiles.begin() + static_cast<long>(GetParam()), kRootFiles.end());
  const fs::path root = make_root("runtime", skip);
  // With Node in place, the error can only come from the files of the root.
  temp_.write_file("runtime/node", "", 0755);
  auto result = bundled_launcher(root);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (root / kRootFiles[GetParam()]).string() + kBundleMissing);
}

TEST_P(MissingFileTest, CheckoutNamesTheFirstMissingFile) {
  const std::vector<std::string> skip(kRootFiles.begin() + static_cast<long>(GetParam()), kRootFiles.end());
  const fs::path root = make_root("checkout", skip);
  // VEXA_NODE names a real file, so a failed Node search cannot be the error seen here.
  auto result = checkout_launcher(root, context({{"VEXA_NODE", temp_.write_file("node", "").string()}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (root / kRootFiles[GetParam()]).string() + kCheckoutMissing);
}

TEST_P(MissingFileTest, AFolderOrDanglingLinkIsNotAFile) {
  const fs::path root = make_root("checkout", {kRootFiles[GetParam()]});
  const fs::path file = root / kRootFiles[GetParam()];
  // Each required file has a folder of its own, which make_root does not fill when its file is
  // skipped. It has to exist before a link can be placed in it.
  fs::create_directories(file.parent_path());
  // Indexes 0 and 2 get a folder in place of the file, 1 and 3 a link whose target does not exist.
  if (GetParam() % 2 == 0) {
    fs::create_directories(file);
  } else {
    fs::create_symlink(root / "nowhere", file);
  }
  auto result = checkout_launcher(root, context({{"VEXA_NODE", temp_.write_file("node", "").string()}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), file.string() + kCheckoutMissing);
}

// The end is exclusive, so this gives 0 to 3, one index for each entry of kRootFiles. A change to
// that list needs a change here.
INSTANTIATE_TEST_SUITE_P(EachFile, MissingFileTest, testing::Range<std::size_t>(0, 4));

TEST_F(LauncherTest, LinkedFilesAreFollowed) {
  const fs::path root = make_root("checkout", {"dist/index.html"});
  fs::create_directories(root / "dist");
  // The target is a regular file outside the checkout. The link is judged by what it points to, in
  // contrast to the dangling links above.
  fs::create_symlink(temp_.write_file("elsewhere/index.html", "<html>"), root / "dist/index.html");
  auto result = checkout_launcher(root, context({{"VEXA_NODE", temp_.write_file("node", "").string()}}));
  EXPECT_TRUE(result) << result.error();
}

TEST_F(LauncherTest, CheckoutWithoutNode) {
  const fs::path root = make_root("checkout");
  // No source is left: VEXA_NODE is unset, the only PATH folder is empty, and so are the fixed
  // places of the context.
  auto result = checkout_launcher(root, context({{"PATH", temp_.make_dir("empty-bin").string()}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNoNode);
}

TEST_F(LauncherTest, PathThatIsNotUnicodeIsNotSearched) {
  const fs::path root = make_root("checkout");
  temp_.write_file("bin/node", "");
  const std::string folder = temp_.path("bin").string();

  // The bad byte is in another entry than the one that holds Node, yet the whole variable is
  // passed over. The same PATH without that byte finds it below.
  auto refused = checkout_launcher(root, context({{"PATH", "/nowhere\xff:" + folder}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNoNode);

  auto found = checkout_launcher(root, context({{"PATH", "/nowhere:" + folder}}));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->node, fs::path(folder) / "node");
}

TEST_F(LauncherTest, UseBundledNeedsAnExecutableAndARuntimeFolder) {
  const fs::path executable = make_bundle();
  EXPECT_EQ(use_bundled(executable, false), temp_.path("X.app/Contents/Resources/runtime"));
  // Same executable and same runtime folder as above: the flag alone turns the bundle down.
  EXPECT_EQ(use_bundled(executable, true), std::nullopt);
  EXPECT_EQ(use_bundled(std::nullopt, false), std::nullopt);
  EXPECT_EQ(use_bundled(temp_.path("Other.app/Contents/MacOS/quillora"), false), std::nullopt);
  temp_.write_file("Y.app/Contents/Resources/runtime", "a file, not a folder");
  EXPECT_EQ(use_bundled(temp_.path("Y.app/Contents/MacOS/quillora"), false), std::nullopt);
}

// --- Node search ---

struct NodeCase {
  // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  // Which of the candidates below exist as regular files.
  std::vector<std::string> present;
  // Each flag set to false withholds one argument of find_node: VEXA_NODE and PATH become nullopt,
  // the fixed path an empty string. The fall-backs are passed in every case.
  bool vexa_node_set = true;
  bool fixed_set = true;
  bool path_set = true;
  // Relative to the temporary home; no value means that the search must find nothing.
  std::optional<std::string> expected;
};

// Candidates: "vexa/node" (VEXA_NODE), "fixed/node", PATH "p1:p2" (so
// "p1/node", "p2/node"), then fall-backs "fb1/node", "fb2/node".
class FindNodeTest : public testing::TestWithParam<NodeCase> {};

TEST_P(FindNodeTest, TakesTheFirstRegularFileInOrder) {
  test::TempHome temp;
  const NodeCase& c = GetParam();
  // Mode 0644 shows that the search itself asks for no execute bit.
  for (const auto& file : c.present) temp.write_file(file, "", 0644);
  // Its parent is the first PATH entry, so a search that reaches PATH has to step over this folder
  // before it comes to p1.
  temp.make_dir("vexa-folder/node");  // a folder is never Node
  const auto at = [&](const std::string& relative) { return temp.path(relative).string(); };

  auto found = find_node(c.vexa_node_set ? std::optional(at("vexa/node")) : std::nullopt,
                         c.fixed_set ? at("fixed/node") : std::string(),
                         c.path_set ? std::optional(at("vexa-folder") + ":" + at("p1") + ":" + at("p2")) : std::nullopt,
                         {at("fb1/node"), at("fb2/node")});
  if (c.expected) {
    EXPECT_EQ(found, temp.path(*c.expected));
  } else {
    EXPECT_EQ(found, std::nullopt);
  }
}

// A VEXA_NODE that names no file does not end the search, it only moves on to the fixed path. In
// fallbacks_without_path p1/node exists but is out of reach, since PATH is unset.
INSTANTIATE_TEST_SUITE_P(
    Order, FindNodeTest,
    testing::Values(
        NodeCase{"vexa_node_first", {"vexa/node", "fixed/node", "p1/node", "fb1/node"}, true, true, true, "vexa/node"},
        NodeCase{"missing_vexa_node_skipped", {"fixed/node", "p1/node"}, true, true, true, "fixed/node"},
        NodeCase{"empty_fixed_path_skipped", {"p2/node", "fb1/node"}, true, false, true, "p2/node"},
        NodeCase{"path_in_order", {"p1/node", "p2/node"}, true, true, true, "p1/node"},
        NodeCase{"unset_vexa_node", {"fixed/node"}, false, true, true, "fixed/node"},
        NodeCase{"fallbacks_after_path", {"fb2/node"}, true, true, true, "fb2/node"},
        NodeCase{"fallbacks_without_path", {"p1/node", "fb1/node", "fb2/node"}, true, true, false, "fb1/node"},
        NodeCase{"nothing", {}, true, true, true, std::nullopt}),
    [](const testing::TestParamInfo<NodeCase>& info) { return info.param.name; });

TEST(FindNode, EmptyPathEntryMeansTheWorkingFolderAndVexaNodeIsTakenAsGiven) {
  // "" joined with "node" is the relative "node"; nothing of that name is
  // in the test's working folder, so the search goes on.
  EXPECT_EQ(find_node(std::nullopt, "", ":", {}), std::nullopt);
  test::TempHome temp;
  // The spaces show that the value is used as one whole path and not split.
  const fs::path node = temp.write_file("n o d e", "");
  EXPECT_EQ(find_node(node.string(), "", std::nullopt, {}), node);
}

}  // namespace
}  // namespace quillora::session
