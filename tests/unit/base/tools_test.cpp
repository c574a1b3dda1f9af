/*
 * Checks how programs are located and given their surroundings: search path lookup, environment
 * snapshots, the table of tool paths, the context that bundles them, and a clock that tests can
 * move. An Environment supplies PATH to `find_program` and HOME to the Context, while ToolPaths
 * names the programs that `run` starts. Tests that need files build them under a fresh TempHome.
 * Those for `ToolPaths::platform` look at the real machine instead, so they depend on what is
 * installed there and on where the test program lies.
 */
#include "base/tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/environment.h"
#include "base/process.h"
#include "support/standin.h"
#include "support/temp_home.h"

namespace quillora::base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- program search ----

class SearchPathTest : public ::testing::Test {
 protected:
  // Each folder holds a different kind of "tool": a file without execute permission, a directory,
  // two real programs, and a link to one of them. Only the folder tells them apart, so a result
  // shows which entry the search took.
  void SetUp() override {
    temp.write_file("plain/tool", "not a program", 0644);
    temp.make_dir("folder/tool");
    temp.write_file("real/tool", "#!/bin/sh\n", 0755);
    temp.write_file("later/tool", "#!/bin/sh\n", 0755);
    temp.make_dir("links");
    fs::create_symlink(temp.path("real/tool"), temp.path("links/tool"));
    fs::create_symlink(temp.path("nowhere"), temp.path("links/dangling"));
  }
  std::string dir(const char* name) const { return temp.path(name).string(); }

  test::TempHome temp;
};

TEST_F(SearchPathTest, TakesTheFirstExecutableRegularFile) {
  struct Case {
    std::string search_path;
    std::string name;
    std::optional<fs::path> expected;
  };
  // In the first row plain/tool is not executable and folder/tool is a directory, so real/tool
  // wins, and later/tool is never reached. Empty entries in the path do not stop the search. A
  // link is returned under its own path, not that of its target, and a dangling one counts as not
  // found.
  std::vector<Case> cases{
      {dir("plain") + ":" + dir("folder") + ":" + dir("real") + ":" + dir("later"), "tool", temp.path("real/tool")},
      {"::" + dir("later") + ":", "tool", temp.path("later/tool")},
      {dir("links"), "tool", temp.path("links/tool")},
      {dir("links"), "dangling", std::nullopt},
      {dir("plain") + ":" + dir("folder"), "tool", std::nullopt},
      {"", "tool", std::nullopt},
      {dir("real"), "", std::nullopt},
      // A name with a slash is checked as it is, never searched.
      {dir("later"), temp.path("real/tool").string(), temp.path("real/tool")},
      {dir("later"), temp.path("plain/tool").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_in_search_path(c.name, c.search_path), c.expected) << c.search_path << " / " << c.name;
  }
}

TEST_F(SearchPathTest, FindProgramReadsThePathOfTheGivenEnvironment) {
  auto environment = Environment::from_strings({"PATH=" + dir("plain") + ":" + dir("later")});
  EXPECT_EQ(find_program("tool", environment), temp.path("later/tool"));
  // Without PATH nothing is found: there is no built-in default path. A name with a slash, as in
  // the next check, needs none.
  EXPECT_EQ(find_program("tool", Environment{}), std::nullopt);
  EXPECT_EQ(find_program(temp.path("real/tool").string(), Environment{}), temp.path("real/tool"));
}

// ---- Environment ----

TEST(EnvironmentTest, ReadsEntriesLikeGetenv) {
  // Only the first "=" splits an entry, so URL keeps "a=b=c". An entry with no "=" is dropped and
  // is missing from `to_strings` too.
  auto environment = Environment::from_strings(
      {"A=1", "A=2", "NO_EQUALS", "URL=a=b=c", "EMPTY=", "=nameless", "RAW=\xff\xfe"});
  EXPECT_EQ(environment.get("A"), "1");  // first of duplicates, as getenv
  EXPECT_EQ(environment.get("NO_EQUALS"), std::nullopt);
  EXPECT_EQ(environment.get("URL"), "a=b=c");
  EXPECT_EQ(environment.get("EMPTY"), "");
  EXPECT_TRUE(environment.contains("EMPTY"));
  // `get` tells a variable that is set but empty from one that is unset; `get_non_empty` treats
  // both as missing.
  EXPECT_EQ(environment.get_non_empty("EMPTY"), std::nullopt);
  EXPECT_EQ(environment.get("RAW"), "\xff\xfe");
  // The output is sorted by name, so it does not follow the input order. The nameless entry is
  // kept, and the second A is gone.
  EXPECT_EQ(environment.to_strings(),
            (std::vector<std::string>{"=nameless", "A=1", "EMPTY=", "RAW=\xff\xfe", "URL=a=b=c"}));
}

TEST(EnvironmentTest, CaptureAgreesWithGetenv) {
  auto environment = Environment::capture();
  for (const char* name : {"PATH", "HOME", "QUILLORA_SURELY_UNSET"}) {
    const char* value = std::getenv(name);
    // getenv returns null for an unset name, and a string must not be built from null, hence the
    // choice. The last name in the list is there to reach that case.
    EXPECT_EQ(environment.get(name), value ? std::optional<std::string>(value) : std::nullopt) << name;
  }
  // Comparing addresses, not contents, shows that repeated calls hand out the same object.
  EXPECT_EQ(&Environment::process(), &Environment::process());
}

TEST(EnvironmentTest, EditsAndCopies) {
  auto base = Environment::from_strings({"GIT_TRACE=1", "GIT_TRACE_SETUP=1", "GIT_DIR=x", "HOME=/h"});
  // `with` and `without` return changed copies, so `base` must still hold its old values below.
  auto copy = base.with("HOME", "/other").without("GIT_DIR");
  EXPECT_EQ(base.get("HOME"), "/h");
  EXPECT_EQ(base.get("GIT_DIR"), "x");
  EXPECT_EQ(copy.get("HOME"), "/other");
  EXPECT_FALSE(copy.contains("GIT_DIR"));

  // Unlike those two, `remove_if` and `remove` edit in place. The predicate sees the name alone,
  // and the prefix matches both GIT_TRACE and GIT_TRACE_SETUP.
  copy.remove_if([](std::string_view name) { return name.starts_with("GIT_TRACE"); });
  EXPECT_EQ(copy.to_strings(), std::vector<std::string>{"HOME=/other"});
  // Removing a name that is not set does nothing and does not break the chain.
  copy.remove("HOME").remove("NEVER_SET");
  EXPECT_TRUE(copy.empty());
}

TEST(EnvironmentTest, EnvBlockIsNullTerminated) {
  EnvBlock block(Environment::from_strings({"B=2", "A=1"}));
  char* const* envp = block.envp();
  ASSERT_NE(envp[0], nullptr);
  EXPECT_STREQ(envp[0], "A=1");
  EXPECT_STREQ(envp[1], "B=2");
  // The null entry is how a reader of the block finds its end, so an empty environment must still
  // have one.
  EXPECT_EQ(envp[2], nullptr);
  EXPECT_EQ(EnvBlock(Environment{}).envp()[0], nullptr);
}

// ---- ToolPaths and Context ----

TEST(ToolPathsTest, PlatformValuesPointAtThisMachine) {
  auto paths = ToolPaths::platform();
  EXPECT_TRUE(is_executable_file(paths.login_shell_fallback)) << paths.login_shell_fallback;
  EXPECT_TRUE(is_executable_file(paths.sh));
  EXPECT_TRUE(is_executable_file(paths.copy_tree.program));
  // Looking for a known header shows that the path is the top of a source tree and not just some
  // existing folder.
  EXPECT_TRUE(fs::is_regular_file(fs::path(paths.default_checkout) / "base" / "tools.h")) << paths.default_checkout;
  // These need only be absolute: a tool in this list may be missing on the machine and the test
  // still passes.
  for (const auto& path : {paths.curl, paths.security, paths.false_program, paths.sh, paths.sleep, paths.nc,
                           paths.askpass_base, paths.default_install_target,
                           paths.system_version_file, paths.node_fixed}) {
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
  }
}

TEST(ToolPathsTest, PlatformSecurityIsTheAdapterBesideTheExecutable) {
  auto paths = ToolPaths::platform();
  // On Linux this link names the running program, so the expected path follows the test binary and
  // not the current folder.
  const auto beside = fs::read_symlink("/proc/self/exe").parent_path() / kSecurityAdapterName;
  EXPECT_EQ(paths.security, beside.string());
  EXPECT_EQ(paths.security_on_path, beside.string());
}

TEST(ToolPathsTest, CopyTreeMakesAnExactCopyAtANewPlace) {
  test::TempHome temp;
  temp.write_file("from/inner/secret", "s", 0600);
  // A new file or folder would not normally get these modes by default, so finding them in the
  // copy shows that they were carried over.
  temp.write_file("from/run.sh", "#!/bin/sh\n", 0755);
  ::chmod(temp.path("from/inner").c_str(), 0750);
  // The target is relative and must be copied as text; the copied link then leads to the file
  // inside the new tree.
  fs::create_symlink("inner/secret", temp.path("from/link"));

  auto tools = ToolPaths::platform();
  auto output = run(Command::from_argv(tools.copy_tree.argv({temp.path("from"), temp.path("to")})));
  ASSERT_TRUE(output.has_value()) << output.error().text;
  // Two separate failures: the check above catches a program that could not be run, this one a
  // program that ran and reported an error.
  ASSERT_TRUE(output->status.success()) << output->err;
  EXPECT_EQ(temp.read_file("to/inner/secret"), "s");
  EXPECT_EQ(temp.mode_of("to/inner/secret"), 0600u);
  EXPECT_EQ(temp.mode_of("to/inner"), 0750u);
  EXPECT_EQ(temp.mode_of("to/run.sh"), 0755u);
  EXPECT_TRUE(fs::is_symlink(temp.path("to/link")));
  EXPECT_EQ(fs::read_symlink(temp.path("to/link")), "inner/secret");
  // The copy is the new folder itself, not a folder inside it.
  EXPECT_FALSE(fs::exists(temp.path("to/from")));
}

TEST(ToolPathsTest, StandinsReplaceEveryProgram) {
  test::TempHome temp;
  auto folder = temp.path("standins");
  auto paths = ToolPaths::standins(folder);
  // Compares the direct parent, so a path in a deeper subfolder would fail as well.
  auto in_folder = [&](const std::string& path) { return fs::path(path).parent_path() == folder; };
  for (const auto& program : {paths.curl_on_path, paths.curl, paths.security_on_path, paths.security, paths.git,
                              paths.npm_on_path, paths.false_program, paths.sh, paths.sleep, paths.nc,
                              paths.open.program, paths.copy_tree.program, paths.node_fixed,
                              paths.login_shell_fallback}) {
    EXPECT_TRUE(in_folder(program)) << program;
  }
  EXPECT_TRUE(paths.copy_tree.leading_args.empty());
  EXPECT_TRUE(paths.npm_fallbacks.empty());
  EXPECT_TRUE(paths.node_fallbacks.empty());

  // A stand-in written there is what a caller runs.
  test::StandinReply reply;
  reply.stdout_text = "standin answer\n";
  test::write_standin(folder, "git", reply);
  auto output = run(Command(paths.git, {"status"}));
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_EQ(output->out, "standin answer\n");
  auto calls = test::standin_calls(folder, "git");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"status"});
}

TEST(ContextTest, HomeComesFromTheSnapshot) {
  Context context;
  EXPECT_EQ(context.home(), std::nullopt);
  // An empty HOME counts as unset, so callers do not get an empty path as the home.
  context.environment.set("HOME", "");
  EXPECT_EQ(context.home(), std::nullopt);
  context.environment.set("HOME", "/tmp/some-home");
  EXPECT_EQ(context.home(), fs::path("/tmp/some-home"));
  // A Context made without arguments already has a clock, so it can be used without setting one.
  ASSERT_NE(context.clock, nullptr);

  auto from_process = Context::from_process();
  EXPECT_EQ(from_process.environment, Environment::process());
  EXPECT_EQ(from_process.tools, ToolPaths::platform());
}

// ---- Clock ----

TEST(ClockTest, ManualClockMovesOnlyWhenTold) {
  auto start_system = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  ManualClock clock(std::chrono::steady_clock::time_point(5s), start_system);
  EXPECT_EQ(clock.steady_now(), std::chrono::steady_clock::time_point(5s));
  // One call moves both clocks: 5 s + 1500 ms = 6500 ms on the steady one, and the same step on
  // the system one.
  clock.advance(1500ms);
  EXPECT_EQ(clock.steady_now(), std::chrono::steady_clock::time_point(6500ms));
  EXPECT_EQ(clock.system_now(), start_system + 1500ms);
  // Setting the system time back must leave the steady clock where it is, since steady time never
  // runs backwards.
  clock.set_system(start_system);
  EXPECT_EQ(clock.system_now(), start_system);
  EXPECT_EQ(clock.steady_now(), std::chrono::steady_clock::time_point(6500ms));

  auto real = Clock::real();
  // Read before the real clock is asked, so its answer can only be equal or later.
  auto before = std::chrono::steady_clock::now();
  EXPECT_GE(real->steady_now(), before);
}

}  // namespace
}  // namespace quillora::base
