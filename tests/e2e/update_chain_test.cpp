// The whole self-update in the real application: an installed bundle one
// commit behind its checkout's origin installs the update (pull, npm ci,
// the desktop build of the bundle target, the swap) and relaunches itself
// with its two documents.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <sstream>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/app_fixture.h"

#ifdef QUILLORA_E2E_BUNDLE

namespace quillora::e2e {
namespace {

namespace fs = std::filesystem;

// Builds a small git and npm world in a temporary home, then lets the installed application update
// itself inside it. The fixture makes a checkout at commit C1, and the test publishes it to a bare
// origin, installs a bundle built from it and pushes C2 from a second clone. From there the
// application does the work, while the test follows it through JSON files that the pages write.
// File names carry the commit, which separates the old instance's reports from the new one's. The
// order matters: C1 must be installed before C2 exists, and both old reports must be in before the
// install step is released.
constexpr const char* kDesktopBuild = R"SH(#!/bin/sh
# The checkout's desktop build: the application's bundle target for
# VEXA_BUILD_SHA, with this checkout's tool as its runtime.
set -e
cmake --build "$QUILLORA_E2E_BUILD_DIR" --target bundle >&2
rm -rf dist-desktop
mkdir -p dist-desktop
cp -a "$QUILLORA_E2E_BUILD_DIR/bundle/Quillora.app" dist-desktop/Quillora.app
runtime=dist-desktop/Quillora.app/Contents/Resources/runtime
rm -rf "$runtime"
mkdir -p "$runtime"
cp -a bin dist-cli host dist "$runtime/"
ln -s "$(command -v node)" "$runtime/node"
)SH";

class UpdateChain : public AppUnderXvfb {
 protected:
  // Starts from the process environment so that tools are still found on PATH, then moves HOME and
  // turns off the system configuration to keep the machine's git settings out. Author and
  // committer are both set because a commit needs both identities. The build directory is there
  // for the desktop build script, which reads it.
  base::Environment git_environment() const {
    base::Environment environment = base::Environment::process();
    environment.set("HOME", home_.home().string())
        .set("GIT_CONFIG_NOSYSTEM", "1")
        .set("GIT_AUTHOR_NAME", "Ada")
        .set("GIT_AUTHOR_EMAIL", "ada@example.invalid")
        .set("GIT_COMMITTER_NAME", "Ada")
        .set("GIT_COMMITTER_EMAIL", "ada@example.invalid")
        .set("QUILLORA_E2E_BUILD_DIR", QUILLORA_E2E_BUILD_DIR);
    return environment;
  }

  // Runs a program to its end and returns its output without trailing newlines, so a commit id can
  // be compared directly. A program that cannot start or exits with an error records a test
  // failure and yields an empty string; the test itself goes on. Without an explicit environment,
  // the one from git_environment() is used.
  std::string run(const fs::path& folder, const std::string& program, std::vector<std::string> args,
                  const base::Environment* environment = nullptr) const {
    base::Command command(program, args);
    command.env_base(environment != nullptr ? *environment : git_environment());
    command.cwd = folder;
    // Error output is merged so that a failure message shows all the program said; the returned
    // text therefore includes it as well.
    command.err = base::Stdio::to_stdout();
    auto ran = base::run(command);
    if (!ran || !ran->status.success()) {
      ADD_FAILURE() << program << " " << fmt::format("{}", fmt::join(args, " ")) << ": "
                    << (ran ? ran->out : ran.error().text);
      return {};
    }
    std::string out = ran->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string git(const fs::path& folder, std::vector<std::string> args) const {
    return run(folder, "git", std::move(args));
  }

  // Writes a minimal npm package whose "bin" entry makes npm create a command of the same name in
  // node_modules/.bin, which the test looks for at the end. In the format string doubled braces
  // are literal ones, and {0} puts the name in both places.
  void launcher_package(const fs::path& checkout, const std::string& name) const {
    home_.write_file(checkout / "launchers" / name / "package.json",
                     fmt::format(R"({{"name": "{0}", "version": "1.0.0", "bin": {{"{0}": "bin.js"}}}})", name) + "\n");
    home_.write_file(checkout / "launchers" / name / "bin.js", "#!/usr/bin/env node\n", 0755);
  }

  // The checkout: the stand-in tool, a package whose dev dependencies are
  // the two launchers, its lock from a real offline npm install, and the
  // desktop build.
  fs::path make_checkout() const {
    const fs::path checkout = home_.make_dir("checkout");
    const fs::path tool = fs::path(QUILLORA_SOURCE_DIR) / "standin/cli";
    for (const char* part : {"bin", "dist-cli", "host"}) fs::copy(tool / part, checkout / part, fs::copy_options::recursive);
    fs::copy(fs::path(QUILLORA_SOURCE_DIR) / "web", checkout / "dist", fs::copy_options::recursive);
    // This file is what distinguishes the two commits: the pages are expected to report "1" from
    // C1 and "2" from C2.
    home_.write_file(checkout / "dist/fixture-version.txt", "1\n");
    launcher_package(checkout, "quillora-web-build");
    launcher_package(checkout, "quillora-desktop-pack");
    home_.write_file(checkout / "package.json", R"({
  "name": "quillora-update-fixture",
  "version": "1.0.0",
  "private": true,
  "scripts": { "desktop:build": "sh tools/desktop-build.sh" },
  "devDependencies": {
    "quillora-web-build": "file:launchers/quillora-web-build",
    "quillora-desktop-pack": "file:launchers/quillora-desktop-pack"
  }
}
)");
    // npm reads this file from the project folder, so the offline setting also governs the install
    // that the update runs later, not just the one below.
    home_.write_file(checkout / ".npmrc", "offline=true\naudit=false\nfund=false\nupdate-notifier=false\n");
    // Ignoring the install and build results keeps them out of the commit and keeps the checkout's
    // status free of them.
    home_.write_file(checkout / ".gitignore", "node_modules/\ndist-desktop/\n");
    // The script works with relative paths and so has to run from the checkout's root. It swaps
    // the bundle's runtime for this checkout's own files, which is how the version file reaches
    // the running application.
    home_.write_file(checkout / "tools/desktop-build.sh", kDesktopBuild, 0755);
    // This run is needed for the lock file it writes, since npm ci refuses to work without one. It
    // comes before the commit so that the lock is part of C1.
    run(checkout, "npm", {"install", "--no-audit", "--no-fund"});
    // With the folder gone, launchers found after the update must have come from the update's own
    // install.
    fs::remove_all(checkout / "node_modules");
    git(checkout, {"init", "-q", "-b", "main"});
    git(checkout, {"add", "-A"});
    git(checkout, {"commit", "-q", "-m", "C1"});
    return checkout;
  }

  // The running instances' reports, by name.
  std::optional<base::json> wait_report(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = base::read_file(pages_ / "results" / name); text && !text->empty()) {
        // A file caught half written does not parse; it is read again on the next round instead of
        // ending the wait.
        if (auto parsed = base::parse_strict(*text)) return *parsed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }
};

TEST_F(UpdateChain, InstallsTheUpdateAndRelaunchesWithBothDocuments) {
  // When the old instance exits, the process it started loses its parent. As subreaper this
  // process inherits it, which lets the cleanup at the end find it by parent id.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path checkout = make_checkout();
  const std::string c1 = git(checkout, {"rev-parse", "HEAD"});
  const fs::path origin = home_.make_dir("origin.git");
  git(origin, {"init", "-q", "--bare", "-b", "main"});
  git(checkout, {"remote", "add", "origin", origin.string()});
  git(checkout, {"push", "-q", "origin", "main"});

  // The installed build of C1.
  base::Environment build_env = git_environment();
  build_env.set("VEXA_BUILD_SHA", c1);
  run(checkout, "sh", {"tools/desktop-build.sh"}, &build_env);
  const fs::path installed = home_.home() / "Applications" / "Quillora.app";
  fs::create_directories(installed.parent_path());
  // With -T the destination is the bundle itself and not a folder to copy into, and -a keeps the
  // runtime's link to node a link.
  run(home_.root(), "cp", {"-a", "-T", (checkout / "dist-desktop/Quillora.app").string(), installed.string()});
  // Removing the first build means that the update has to produce its own.
  fs::remove_all(checkout / "dist-desktop");

  // C2 changes the tool's version.
  git(home_.root(), {"clone", "-q", origin.string(), "other"});
  home_.write_file("other/dist/fixture-version.txt", "2\n");
  // Committing from a second clone moves the origin ahead while the checkout stays at C1.
  git(home_.path("other"), {"commit", "-q", "-am", "C2"});
  git(home_.path("other"), {"push", "-q", "origin", "main"});
  const std::string c2 = git(home_.path("other"), {"rev-parse", "HEAD"});

  launch_program(installed / "Contents/MacOS/quillora-desktop", {deck("one.vexa"), deck("my talk.vexa")},
                 "update-chain.html", "[]",
                 {{"VEXA_REPO", checkout.string()},
                  {"GIT_CONFIG_NOSYSTEM", "1"},
                  {"QUILLORA_E2E_BUILD_DIR", QUILLORA_E2E_BUILD_DIR},
                  {"npm_config_cache", home_.path("npm-cache").string()}});
  // Kept by value because app_ is reset before the cleanup needs the id.
  const pid_t old_pid = app_->pid();

  // Both documents report the old version before the install may start.
  for (const char* name : {"one_vexa", "my_talk_vexa"}) {
    auto before = wait_report(fmt::format("seen-{}-{}.json", name, c1));
    ASSERT_TRUE(before.has_value()) << name << " never reported";
    EXPECT_EQ((*before)["version"], "1") << name;
  }
  next_step("install");
  // The install builds the bundle, which takes what the machine gives it:
  // the wait's patience counts from the last step Ninja finished (it logs
  // each one as it ends).
  const fs::path ninja_log = fs::path(QUILLORA_E2E_BUILD_DIR) / ".ninja_log";
  auto steps = report("steps.json", [](const base::json& j) { return j.contains("install"); }, test::kPatience, [&] {
    std::error_code error;
    // The error_code overload does not throw while the log is missing; it returns the largest
    // value, which simply counts as no progress until the file appears.
    return std::to_string(fs::file_size(ninja_log, error));
  });
  ASSERT_TRUE(steps.has_value()) << "the install never answered";
  EXPECT_EQ((*steps)["restartEarly"]["rejected"], "No installed update is ready to restart.");
  EXPECT_EQ((*steps)["check"]["resolved"]["phase"], "available");
  EXPECT_EQ((*steps)["check"]["resolved"]["commitsBehind"], 1);
  ASSERT_TRUE((*steps)["install"].contains("resolved")) << steps->dump();
  EXPECT_EQ((*steps)["install"]["resolved"]["phase"], "ready");
  EXPECT_TRUE((*steps)["install"]["resolved"]["error"].is_null()) << steps->dump();
  // "pagehide" before the install, the settled event after it (and the
  // shutdown's "pagehide" may already follow).
  const auto& events = (*steps)["events"];
  ASSERT_GE(events.size(), 2u) << steps->dump();
  EXPECT_EQ(events[0], "pagehide");
  EXPECT_EQ(events[1], "settled");

  // The old process ends by itself; reaping it lets the relaunch go on.
  auto ended = app_->wait_for(test::kPatience);
  ASSERT_TRUE(ended.has_value()) << "the old instance never exited";
  EXPECT_EQ(ended->code(), 0) << "ended by signal " << ended->signal().value_or(0);
  app_.reset();

  for (const char* name : {"one_vexa", "my_talk_vexa"}) {
    auto after = wait_report(fmt::format("seen-{}-{}.json", name, c2));
    ASSERT_TRUE(after.has_value()) << name << " never reopened in the new instance";
    EXPECT_EQ((*after)["version"], "2") << name;
    EXPECT_EQ((*after)["check"]["resolved"]["phase"], "up-to-date") << after->dump();
  }
  auto executable = base::read_file(installed / "Contents/MacOS/quillora-desktop");
  ASSERT_TRUE(executable.has_value());
  // The added zero byte demands that the string end right after the commit id. It is built with a
  // count because a "\0" literal would append nothing.
  EXPECT_NE(executable->find("QUILLORA_NATIVE_BUILD_SHA=" + c2 + std::string(1, '\0')), std::string::npos);
  EXPECT_TRUE(fs::exists(checkout / "node_modules/.bin/quillora-web-build"));
  EXPECT_TRUE(fs::exists(checkout / "node_modules/.bin/quillora-desktop-pack"));
  for (const auto& entry : fs::directory_iterator(installed.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }

  // The new instance is this process's child now (we are its subreaper):
  // end it with its group, and reap it.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = base::read_file(entry.path() / "stat");
    if (!stat) continue;
    // The command name stands in parentheses and may itself hold spaces or a closing one, so the
    // search runs from the end. In "42 (a) b) S 7 42" the last one is followed by a space and then
    // state S, parent 7 and group 42.
    const auto close = stat->rfind(')');
    std::istringstream rest(stat->substr(close + 2));
    std::string state;
    long parent = 0;
    long group = 0;
    rest >> state >> parent >> group;
    // A negative id signals the whole process group, so helpers in the instance's group are ended
    // too.
    if (parent == ::getpid() && std::stol(pid) != old_pid) ::kill(-static_cast<pid_t>(group), SIGTERM);
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace
}  // namespace quillora::e2e

#endif
