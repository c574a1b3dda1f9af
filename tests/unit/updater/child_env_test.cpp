/*
 * Checks the environment that checkout commands are given: which folders enter the search path and
 * in what order, how they are joined, and which line is picked out of a command's output. Most
 * tests pass made-up paths straight to the free functions. The last one goes through
 * LocalCheckoutUpdater, runs a real script and reads back what that script recorded about its own
 * process.
 */
#include <gtest/gtest.h>

#include "support/standin.h"
#include "support/temp_home.h"
#include "updater/backend.h"
#include "unit/updater/updater_fixture.h"
#include "updater/child_env.h"

namespace quillora::updater::child_env {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> strings_of(const std::vector<fs::path>& dirs) {
  std::vector<std::string> out;
  for (const auto& dir : dirs) out.push_back(dir.string());
  return out;
}

TEST(ChildPath, FoldersComeInTheirOrderEachOnce) {
  test::TempHome temp;
  const fs::path toolchain = temp.make_dir("home/.local/bin");
  const fs::path extra = temp.make_dir("extra");
  base::ToolPaths tools;
  // The folder named absent is not created, and the expected list lacks it, so a missing extra
  // folder is dropped. The checkout, node and npm folders are not created either, yet they are
  // expected: those three are added without looking at the disk.
  tools.build_extra_folders = {temp.path("absent").string(), extra.string()};
  // The inherited PATH carries three edge cases. Its empty entries vanish, the repeat of the extra
  // folder with a trailing slash is dropped, and "/usr/bin/" keeps its own spelling, so the system
  // folder "/usr/bin" is not added again behind it.
  const PathInputs inputs{temp.path("checkout"), temp.path("node/bin/node"), temp.path("npm/bin/npm").string(),
                          temp.home().string(), "/usr/local/sbin::" + extra.string() + "/:/usr/bin/:/opt/x"};
  EXPECT_EQ(strings_of(build_child_path(inputs, tools)),
            (std::vector<std::string>{temp.path("checkout/node_modules/.bin").string(), temp.path("node/bin").string(),
                                      temp.path("npm/bin").string(), toolchain.string(), extra.string(),
                                      "/usr/local/sbin", "/usr/bin/", "/opt/x", "/bin", "/usr/sbin", "/sbin"}));
}

TEST(ChildPath, OnlyWhatIsThereIsAdded) {
  base::ToolPaths tools;
  tools.build_extra_folders = {};
  // No Node, a bare npm, no HOME and no PATH: the checkout's launchers
  // folder (even before it exists) and the system folders.
  const PathInputs bare{"/work/checkout", std::nullopt, "npm", std::nullopt, std::nullopt};
  EXPECT_EQ(strings_of(build_child_path(bare, tools)),
            (std::vector<std::string>{"/work/checkout/node_modules/.bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}));
  // A Node path without a folder adds none; a HOME without the toolchain
  // folder neither.
  const PathInputs rootless{"/c", fs::path("node"), "npm", "/nonexistent-home", ""};
  // Five is /c/node_modules/.bin plus the four system folders; the empty PATH adds no entry of its
  // own.
  EXPECT_EQ(build_child_path(rootless, tools).size(), 5u);
}

TEST(ChildPath, PushUniqueComparesComponents) {
  struct Case {
    std::vector<fs::path> dirs;
    fs::path dir;
    std::size_t size_after;
  };
  // Trailing slashes, doubled slashes and "." make no difference to the comparison, but ".." is
  // not resolved: /usr/lib/../bin stays apart from /usr/bin, and the list grows to 2.
  const std::vector<Case> cases = {
      {{"/usr/bin"}, "/usr/bin/", 1}, {{"/usr/bin/"}, "/usr/bin", 1}, {{"/usr//bin"}, "/usr/bin", 1},
      {{"/usr/./bin"}, "/usr/bin", 1}, {{"/usr/bin"}, "/usr/sbin", 2}, {{"/usr/lib/../bin"}, "/usr/bin", 2},
      {{}, "/x", 1},
  };
  // Each case is copied because push_unique_dir changes the list it is given and the table is
  // const.
  for (auto c : cases) {
    push_unique_dir(c.dirs, c.dir);
    EXPECT_EQ(c.dirs.size(), c.size_after) << c.dir;
  }
}

// A colon separates PATH entries and cannot be escaped, so "/b:c" would be read as two folders.
// One such folder makes the whole join give nullopt rather than a shortened path.
TEST(ChildPath, AFolderWithAColonCannotBeJoined) {
  EXPECT_EQ(join_search_path({"/a", "/b"}), "/a:/b");
  EXPECT_EQ(join_search_path({"/a", "/b:c"}), std::nullopt);
}

TEST(LastDetailLine, SkipsBlankLinesAndNpmsLogPointer) {
  // The last line that still has text after trimming wins, unless it is npm's log pointer; if no
  // line is left the result is nullopt. Trimming covers carriage returns and the Unicode spaces
  // U+00A0 and U+2003, and the invalid byte 0xFF comes back as U+FFFD, whose UTF-8 form is EF BF
  // BD.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"error one\nerror two\n", "error two"},
      {"npm ERR! missing script\r\n\r\n  \nnpm ERR! A complete log of this run can be found in: /x.log\n\n",
       "npm ERR! missing script"},
      {"  padded line \t\n", "padded line"},
      {"only line", "only line"},
      {"\n\n \n", std::nullopt},
      {"", std::nullopt},
      {"A complete log of this run can be found in: /x", std::nullopt},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
      {"last\u00a0\n\u2003\n", "last"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(last_detail_line(bytes), expected) << bytes;
}

TEST(CheckoutCommand, RunsInTheCheckoutWithTheBuildPathInItsOwnSession) {
  test::TempHome temp;
  const fs::path checkout = temp.make_dir("checkout");
  // The script cuts its /proc stat record after the last ") ", since the process name before it
  // may hold spaces. What remains starts with state, parent, group and session, so $4 equal to the
  // script's own pid means that it leads its session.
  const fs::path tool = test::write_standin(temp.path("tools"), "tool",
                                            testing_support::reply("", "", 0,
                                                                   "read -r stat < /proc/$$/stat; set -- ${stat##*) }; "
                                                                   "[ \"$4\" = \"$$\" ] && echo leader > \"$call/session\"; "
                                                                   "pwd > \"$call/cwd\""));
  base::Context context;
  context.environment = temp.environment();
  context.environment.set("KEEP_ME", "1");
  context.tools.build_extra_folders = {};
  LocalCheckoutUpdater updater(LocalCheckoutUpdater::Inputs{BuildInfo{}, temp.path("Quillora.app"), checkout,
                                                            temp.path("node/node"), context, {}});
  // The second argument matters here for its folder: /opt/npm/bin must turn up in the PATH
  // although the program being run is another one.
  base::Command command = updater.checkout_command(tool.string(), "/opt/npm/bin/npm");
  command.args = {"run", "x"};
  auto ran = base::run(command);
  ASSERT_TRUE(ran.has_value());
  auto calls = test::standin_calls(temp.path("tools"), "tool");
  ASSERT_EQ(calls.size(), 1u);
  // The folders come from the inputs above: node/node gives node, and the npm path gives
  // /opt/npm/bin. No .local/bin was made under this HOME, so none is listed.
  EXPECT_EQ(calls[0].env_value("PATH"), checkout.string() + "/node_modules/.bin:" + temp.path("node").string() +
                                            ":/opt/npm/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(calls[0].env_value("HOME"), temp.home().string());
  EXPECT_EQ(calls[0].env_value("KEEP_ME"), "1");
  EXPECT_EQ(calls[0].stdin_text, "");
  EXPECT_EQ(temp.read_file("tools/tool.calls/1/session"), "leader\n");
  EXPECT_EQ(temp.read_file("tools/tool.calls/1/cwd"), checkout.string() + "\n");
}

}  // namespace
}  // namespace quillora::updater::child_env
