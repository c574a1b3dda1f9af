#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/processes.h"
#include "support/standin.h"
#include "unit/updater/updater_fixture.h"
#include "updater_bundle/layout.h"

namespace quillora::updater {
namespace {

namespace fs = std::filesystem;
using testing_support::closed_loopback_port;
using testing_support::reply;

// What the stand-in npm does, steered by files in its mode folder: "ci"
// links the two launchers (or fails), "run desktop:build" writes a bundle
// whose executable carries VEXA_BUILD_SHA (or fails, or waits on a fifo).
std::string npm_script(const fs::path& mode) {
  // The eight arguments fill the braces strictly in order, so moving a line of the script means
  // moving its arguments; a literal brace would have to be doubled. The raw string keeps \000 as
  // text, and the shell's printf turns it into the NUL that ends the marker. The build-hang branch
  // writes its pid to a .part file and renames it, so a reader that sees build-pid finds the whole
  // number. There the sleep runs as a background child, which makes the build a group of two
  // processes.
  return fmt::format(R"(mode={}
case "$1" in
ci)
  if [ -f "$mode/ci-fail" ]; then
    printf 'npm ERR! code E404\nnpm ERR! 404 Not Found - quillora-web-build\n\nnpm ERR! A complete log of this run can be found in: /x.log\n' >&2
    exit 1
  fi
  mkdir -p node_modules/.bin && : > node_modules/.bin/{} && : > node_modules/.bin/{}
  ;;
run)
  if [ -p "$mode/build-fifo" ]; then cat "$mode/build-fifo" > /dev/null; fi
  if [ -f "$mode/build-hang" ]; then sleep 30 & echo $$ > "$mode/build-pid.part"; mv "$mode/build-pid.part" "$mode/build-pid"; wait; fi
  if [ -f "$mode/build-fail" ]; then cat "$mode/build-fail" >&2; exit 2; fi
  sha=$VEXA_BUILD_SHA
  if [ -f "$mode/wrong-sha" ]; then sha=0000; fi
  mkdir -p {}/{}/Contents/MacOS
  printf 'QUILLORA_NATIVE_BUILD_SHA=%s\000' "$sha" > {}/{}/{}
  ;;
esac)",
                     test::shell_quote(mode.string()), updater_bundle::kWebBundlerLauncher,
                     updater_bundle::kDesktopPackagerLauncher, updater_bundle::kBuiltBundleDir,
                     updater_bundle::kBundleName, updater_bundle::kBuiltBundleDir, updater_bundle::kBundleName,
                     updater_bundle::kBundleExecutable);
}

// The state shared by the tests is on disk: the repositories, the npm-mode folder, the tools
// folder with its call record, and the target bundle.
class UpdateInstall : public ::testing::Test, protected testing_support::UpdaterFixture {
 protected:
  // The order matters: c1 is pushed before "other" is cloned, so c2 gets c1 as its parent and the
  // checkout can fast-forward to it. The checkout itself fetches nothing here, hence its
  // origin/main stays at c1 and shows later whether an install fetched.
  UpdateInstall() {
    origin = bare("origin.git");
    run(".", {"clone", "-q", origin.string(), "checkout"});
    // Symlinks in the temporary path are resolved, since tests compare this path with text that
    // the updater produces.
    checkout = fs::canonical(path("checkout"));
    // The lock is part of c1 and untouched by c2, so the first pull alone gives no reason for npm
    // ci.
    write(checkout, "package-lock.json", "{\"lock\": 1}\n");
    c1 = commit(checkout, "one");
    run("checkout", {"push", "-q", "origin", "main"});
    run(".", {"clone", "-q", origin.string(), "other"});
    c2 = commit("other", "two");
    run("other", {"push", "-q", "origin", "main"});
    mode = temp.make_dir("npm-mode");
    npm = test::write_standin(path("tools"), "npm", reply("", "", 0, npm_script(mode)));
  }

  base::ToolPaths tools() const {
    base::ToolPaths paths;
    paths.npm_fallbacks = {npm.string()};
    paths.build_extra_folders = {};
    return paths;
  }
  // Without an argument the running build counts as c1. Each call makes a new updater, so a test
  // that needs the state left by an install, such as busy() or the ready answer, has to hold on to
  // the pointer.
  std::unique_ptr<LocalCheckoutUpdater> installer(const std::string& running = "") const {
    return updater(checkout, running.empty() ? c1 : running, tools());
  }
  std::vector<std::vector<std::string>> npm_calls() const {
    std::vector<std::vector<std::string>> argvs;
    for (const auto& call : test::standin_calls(path("tools"), "npm")) argvs.push_back(call.argv);
    return argvs;
  }
  // Nothing creates this path up front, so its existence means that an install put a bundle there.
  fs::path target() const { return path("Applications/Quillora.app"); }
  // Empty files are enough to have npm ci skipped as long as the lock is unchanged.
  void launchers() const {
    temp.write_file(checkout / "node_modules/.bin" / updater_bundle::kWebBundlerLauncher, "");
    temp.write_file(checkout / "node_modules/.bin" / updater_bundle::kDesktopPackagerLauncher, "");
  }

  fs::path origin, checkout, mode, npm;
  std::string c1, c2;
};

TEST_F(UpdateInstall, PullsBuildsVerifiesAndSwapsIntoPlace) {
  auto updater = installer();
  auto installed = updater->install();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(installed->phase, app::UpdatePhase::Ready);
  EXPECT_EQ(installed->latest_sha, c2);
  // Nothing is left to pull, although the running build is still c1.
  EXPECT_EQ(installed->commits_behind, 0u);
  EXPECT_EQ(head("checkout"), c2);
  // The checkout has no node_modules yet, so ci has to come before the build.
  EXPECT_EQ(npm_calls(), (std::vector<std::vector<std::string>>{{"ci"}, {"run", "desktop:build"}}));
  // Index 1 is the build; index 0 is the ci call.
  const auto build = test::standin_calls(path("tools"), "npm").at(1);
  EXPECT_EQ(build.env_value("VEXA_BUILD_SHA"), c2);
  EXPECT_EQ(build.env_value("VEXA_BUILD_DATE"), "2026-01-02");
  // rfind with position 0 can match only at the start, so this asks for a prefix. An unset PATH
  // becomes "" and fails the comparison instead of throwing.
  EXPECT_EQ(build.env_value("PATH").value_or("").rfind((checkout / "node_modules/.bin").string() + ":", 0), 0u);
  // The NUL is added as a one-character string because a "\0" literal would be read as an empty C
  // string and add nothing.
  EXPECT_EQ(temp.read_file(target() / updater_bundle::kBundleExecutable),
            "QUILLORA_NATIVE_BUILD_SHA=" + c2 + std::string(1, '\0'));
  EXPECT_FALSE(updater->busy());

  // Installed: the next check and install answer "ready" and run nothing.
  const auto npm_before = npm_calls().size();
  EXPECT_EQ(updater->check(), *installed);
  EXPECT_EQ(updater->install(), installed);
  EXPECT_EQ(npm_calls().size(), npm_before);
  EXPECT_EQ(updater->restart_target(), target());
}

// Three installs in the same checkout, each arranged so that at most one reason for npm ci holds.
TEST_F(UpdateInstall, DependenciesAreInstalledOnlyWhenTheLockOrALauncherChanged) {
  launchers();
  ASSERT_TRUE(installer()->install().has_value());
  EXPECT_EQ(npm_calls(), (std::vector<std::vector<std::string>>{{"run", "desktop:build"}})) << "lock unchanged";

  // A dangling launcher is a missing one.
  fs::remove(checkout / "node_modules/.bin" / updater_bundle::kDesktopPackagerLauncher);
  // The link itself exists but its target does not, so only a check that follows links sees the
  // launcher as missing.
  fs::create_symlink("nowhere", checkout / "node_modules/.bin" / updater_bundle::kDesktopPackagerLauncher);
  write("other", "x.txt", "three");
  // This commit touches x.txt and not the lock, which leaves the dangling launcher as the only
  // cause for ci.
  commit_all("other", "three");
  run("other", {"push", "-q", "origin", "main"});
  // Starts a fresh call record, so the list compared below holds this install alone.
  test::write_standin(path("tools"), "npm", reply("", "", 0, npm_script(mode)));
  ASSERT_TRUE(installer()->install().has_value());
  EXPECT_EQ(npm_calls(), (std::vector<std::vector<std::string>>{{"ci"}, {"run", "desktop:build"}})) << "dangling";

  // A lock that the pull changes.
  write("other", "package-lock.json", "{\"lock\": 2}\n");
  // The previous ci wrote through the dangling link and so created its target. Both launchers
  // resolve again, and the changed lock is the only cause left.
  commit_all("other", "four");
  run("other", {"push", "-q", "origin", "main"});
  test::write_standin(path("tools"), "npm", reply("", "", 0, npm_script(mode)));
  ASSERT_TRUE(installer()->install().has_value());
  EXPECT_EQ(npm_calls(), (std::vector<std::vector<std::string>>{{"ci"}, {"run", "desktop:build"}})) << "new lock";
}

// c2 waits at the origin throughout, so a fetch would move origin/main away from c1, which the end
// of the test rules out.
TEST_F(UpdateInstall, AnUnsafeCheckoutIsRefusedBeforeAnyFetch) {
  {
    run("checkout", {"checkout", "-q", "-b", "topic"});
    auto refused = installer()->install();
    EXPECT_EQ(refused, std::unexpected(std::string("Updates are only allowed on the 'main' branch (currently on 'topic').")));
    // With a detached HEAD there is no branch name, and the message shows 'HEAD' in its place.
    run("checkout", {"checkout", "-q", "--detach"});
    EXPECT_EQ(installer()->install(),
              std::unexpected(std::string("Updates are only allowed on the 'main' branch (currently on 'HEAD').")));
    run("checkout", {"checkout", "-q", "main"});
  }
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) write(checkout, name, "1");
  // The files must be tracked before they are changed again, or they would count as untracked and
  // block nothing.
  commit_all(checkout, "files");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) write(checkout, name, "2");
  write(checkout, "untracked.txt", "never blocks");
  auto updater = installer();
  // Five changed files give three names and "+2 more", from 5 - 3. The untracked file would have
  // made it +3.
  EXPECT_EQ(updater->install(),
            std::unexpected(fmt::format("Checkout ({}) has uncommitted changes: a.txt, b.txt, c.txt (+2 more). "
                                        "Commit or stash them before updating.",
                                        checkout.string())));
  EXPECT_FALSE(updater->busy());
  EXPECT_EQ(rev("checkout", "origin/main"), c1) << "nothing was fetched";
  EXPECT_TRUE(npm_calls().empty());
}

// The three steps share one checkout and one target: the first installs a bundle of c1, and the
// two failures after it must leave that bundle alone.
TEST_F(UpdateInstall, GitFailuresStopTheInstallWithGitsText) {
  // No origin: the local HEAD is built.
  run("checkout", {"remote", "remove", "origin"});
  auto local = installer()->install();
  ASSERT_TRUE(local.has_value()) << local.error();
  // The origin repository holds c2, but without a remote the checkout cannot know of it.
  EXPECT_EQ(local->latest_sha, c1);

  // Offline: the fetch's own words.
  run("checkout", {"remote", "add", "origin", fmt::format("https://127.0.0.1:{}/repo.git", closed_loopback_port())});
  // An https origin passes the transport check, so the error comes from git failing to connect to
  // the closed port.
  auto offline = installer()->install();
  ASSERT_FALSE(offline.has_value());
  EXPECT_NE(offline.error().find("127.0.0.1"), std::string::npos) << offline.error();

  // Diverged: the pull is no fast-forward.
  run("checkout", {"remote", "set-url", "origin", origin.string()});
  commit(checkout, "local only");
  // The local commit and c2 both have c1 as parent, so neither contains the other and no
  // fast-forward exists.
  auto diverged = installer()->install();
  ASSERT_FALSE(diverged.has_value());
  // The wording is git's, so the test asks only that there is some.
  EXPECT_FALSE(diverged.error().empty());
  // The bundle of the local build stays in place.
  EXPECT_EQ(temp.read_file(target() / updater_bundle::kBundleExecutable),
            "QUILLORA_NATIVE_BUILD_SHA=" + c1 + std::string(1, '\0'));
}

TEST_F(UpdateInstall, AnOriginOverATransportWithoutServerAuthenticationIsRefusedBeforeAnyFetch) {
  const std::string port = std::to_string(closed_loopback_port());
  struct Case {
    std::string url;
    // The transport the refusal names; none for an origin that is taken.
    std::optional<std::string> named;
  };
  const std::vector<Case> cases{
      {"http://127.0.0.1:" + port + "/repo.git", "http://"},
      {"HTTP://127.0.0.1:" + port + "/repo.git", "HTTP://"},
      {"git://127.0.0.1:" + port + "/repo.git", "git://"},
      {"ftp://127.0.0.1:" + port + "/repo.git", "ftp://"},
      {"ext::sh -c true", "ext::"},
      {"https://127.0.0.1:" + port + "/repo.git", std::nullopt},
      {"file://" + origin.string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    run("checkout", {"remote", "set-url", "origin", c.url});
    auto installed = installer()->install();
    if (c.named) {
      ASSERT_FALSE(installed.has_value());
      EXPECT_EQ(installed.error(), fmt::format("Refusing to update from origin {}: its transport {} does not "
                                               "authenticate the server; use an https:// or ssh origin.",
                                               c.url, *c.named));
      EXPECT_EQ(rev("checkout", "origin/main"), c1) << "nothing was fetched";
      EXPECT_TRUE(npm_calls().empty());
    } else if (c.url.starts_with("https")) {
      // This origin passes the transport check and fails only at the closed port, so the error
      // names the host and holds no refusal.
      ASSERT_FALSE(installed.has_value());
      EXPECT_NE(installed.error().find("127.0.0.1"), std::string::npos) << installed.error();
      EXPECT_EQ(installed.error().find("Refusing"), std::string::npos) << installed.error();
    } else {
      ASSERT_TRUE(installed.has_value()) << installed.error();
      EXPECT_EQ(head("checkout"), c2);
    }
  }
  // A second URL of the origin is fetched from as well.
  run("checkout", {"remote", "set-url", "origin", origin.string()});
  run("checkout", {"remote", "set-url", "--add", "origin", "git://127.0.0.1:" + port + "/repo.git"});
  // The first URL is acceptable on its own, so a refusal here shows that the added one is examined
  // too.
  auto second = installer()->install();
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("git://"), std::string::npos) << second.error();
}

// Each row fails one tool step and gives the exact message. None may leave a bundle at the target.
TEST_F(UpdateInstall, ToolFailuresSayWhatFailed) {
  struct Case {
    const char* name;
    // Runs only after the loop has emptied the mode folder and removed node_modules, so it can
    // rely on a clean start.
    std::function<void()> arrange;
    std::string error;
  };
  // The detail is picked from the tool's stderr. In the second row blank lines and npm's pointer
  // to its log are passed over from the end, which leaves "error: it broke" and not "compiling".
  // With only blank lines, a fixed text takes its place. The last row exits with 0 but writes 0000
  // as the revision, so it fails at the marker check.
  const std::vector<Case> cases = {
      {"npm ci fails", [&] { temp.write_file(mode / "ci-fail", ""); },
       "Installing dependencies (npm ci) failed: npm ERR! 404 Not Found - quillora-web-build"},
      {"build with a detail", [&] { launchers(); temp.write_file(mode / "build-fail", "compiling\nerror: it broke\n\n  \nnpm ERR! A complete log of this run can be found in: /x.log\n\n"); },
       "Build failed: error: it broke"},
      {"build without a word", [&] { launchers(); temp.write_file(mode / "build-fail", "\n\n"); },
       "Build failed: desktop build failed"},
      {"marker of another commit", [&] { launchers(); temp.write_file(mode / "wrong-sha", ""); },
       "The built application does not contain the expected revision " + c2 + "."},
  };
  for (const auto& c : cases) {
    fs::remove_all(mode);
    fs::create_directories(mode);
    // Without launchers npm ci runs, as the first row needs; the other rows put them back to get
    // straight to the build.
    fs::remove_all(checkout / "node_modules");
    c.arrange();
    auto failed = installer()->install();
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_EQ(failed.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(target())) << c.name;
  }

  // The fallbacks are emptied and the path names a file that does not exist, so starting npm
  // fails. Whether launchers are present decides if ci or the build is the first to hit that.
  base::ToolPaths no_npm = tools();
  no_npm.npm_fallbacks = {};
  no_npm.npm_on_path = path("tools/none").string();
  fs::remove_all(checkout / "node_modules");
  EXPECT_EQ(updater(checkout, c1, no_npm)->install(), std::unexpected(std::string("Failed to start npm ci: No such file or directory")));
  launchers();
  EXPECT_EQ(updater(checkout, c1, no_npm)->install(),
            std::unexpected(std::string("Failed to start desktop build: No such file or directory")));
}

// The git wrapper exits with 1 for "show" and hands all other commands to the real git, so the
// pull still works and only the date is lost.
TEST_F(UpdateInstall, WithoutACommitDateTheBuildGetsNone) {
  launchers();
  // git answers everything but the date.
  const fs::path git = temp.write_file("tools/git", "#!/bin/sh\n[ \"$1\" = show ] && exit 1\nexec git \"$@\"\n", 0755);
  base::ToolPaths paths = tools();
  paths.git = git.string();
  base::Context context;
  context.tools = paths;
  context.environment = environment;
  // Stale values in the application's own environment: the date must be removed rather than
  // inherited by the build, and the revision must be replaced by c2.
  context.environment.set("VEXA_BUILD_DATE", "1999-01-01").set("VEXA_BUILD_SHA", "stale");
  LocalCheckoutUpdater updater(LocalCheckoutUpdater::Inputs{BuildInfo{"0.1.0", c1, ""}, target(), checkout,
                                                            std::nullopt, context, {}});
  ASSERT_TRUE(updater.install().has_value());
  const auto build = test::standin_calls(path("tools"), "npm").back();
  EXPECT_EQ(build.env_value("VEXA_BUILD_DATE"), std::nullopt);
  EXPECT_EQ(build.env_value("VEXA_BUILD_SHA"), c2);
}

TEST_F(UpdateInstall, ASecondInstallWhileOneRunsIsRefused) {
  launchers();
  ASSERT_EQ(::mkfifo((mode / "build-fifo").c_str(), 0600), 0);
  auto updater = installer();
  auto first = std::async(std::launch::async, [&] { return updater->install(); });
  while (!updater->busy()) std::this_thread::yield();
  EXPECT_EQ(updater->install(), std::unexpected(std::string("An update installation is already in progress.")));
  EXPECT_EQ(updater->check().phase, app::UpdatePhase::Updating);
  EXPECT_TRUE(updater->busy()) << "the refusal leaves the running install's flag";
  // Opening the fifo for writing waits for the script's cat to open it for reading. The temporary
  // stream closes at the end of the statement, which gives cat its end of file and lets the build
  // go on.
  std::ofstream(mode / "build-fifo") << "go";
  auto result = first.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(updater->busy());
}

// A first install leaves a bundle of c2, against which the interrupted second one is compared.
TEST_F(UpdateInstall, QuittingDuringTheBuildEndsItsWholeGroup) {
  launchers();
  ASSERT_TRUE(installer()->install().has_value());
  const std::string installed = temp.read_file(target() / updater_bundle::kBundleExecutable);
  write("other", "x.txt", "three");
  commit_all("other", "three");
  run("other", {"push", "-q", "origin", "main"});
  // Set only now, or the first install would have hung as well.
  temp.write_file(mode / "build-hang", "");

  std::stop_source quit;
  base::Context context;
  context.tools = tools();
  context.environment = environment;
  LocalCheckoutUpdater updater(LocalCheckoutUpdater::Inputs{BuildInfo{"0.1.0", c1, ""}, target(), checkout,
                                                            std::nullopt, context, quit.get_token()});
  auto running = std::async(std::launch::async, [&] { return updater.install(); });
  ASSERT_TRUE(test::eventually([&] { return fs::exists(mode / "build-pid"); }));
  // The pid of the script's shell, used below as the id of the build's process group.
  const pid_t build = std::stoi(temp.read_file(mode / "build-pid"));
  quit.request_stop();
  auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Build failed: ")) << result.error();
  // Ending the shell alone would leave its background sleep running for up to 30 seconds; the
  // check covers the whole group.
  EXPECT_TRUE(test::group_ends(build)) << "the build's sleep outlived the quit";
  EXPECT_FALSE(updater.busy());
  // The interrupted build must not have touched the bundle installed before.
  EXPECT_EQ(temp.read_file(target() / updater_bundle::kBundleExecutable), installed);
}

TEST_F(UpdateInstall, NotARepository) {
  EXPECT_EQ(updater(temp.make_dir("plain"), c1, tools())->install(),
            std::unexpected(std::string("Checkout directory is not a Git repository.")));
}

}  // namespace
}  // namespace quillora::updater
