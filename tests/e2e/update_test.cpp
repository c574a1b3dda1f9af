// The self-update check in the real application: a bundle built for an
// older commit, installed under a temporary HOME, asks a source checkout
// whose origin is one commit ahead.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/app_fixture.h"

#ifdef QUILLORA_E2E_BUNDLE

namespace quillora::e2e {
namespace {

namespace fs = std::filesystem;

// Asks a real bundle, built for commit C1, whether an update exists when its checkout's origin
// already holds C2. The git helpers prepare the checkout, the bare origin and a second clone that
// pushes C2; the bundle is then built with C1's id and copied under the temporary HOME. The page
// calls the check and writes the answer to a JSON file, which the test compares field by field.
// All git commands share one environment, and their trimmed output supplies the ids used for both
// the build and the expected values.
class UpdateCheckInTheApp : public AppUnderXvfb {
 protected:
  // The temporary HOME and the disabled system configuration keep the machine's git settings from
  // changing the outcome, and the fixed identities let commits work where none is configured.
  base::Environment git_environment() const {
    base::Environment environment = base::Environment::process();
    environment.set("HOME", home_.home().string())
        .set("GIT_CONFIG_NOSYSTEM", "1")
        .set("GIT_AUTHOR_NAME", "Ada")
        .set("GIT_AUTHOR_EMAIL", "ada@example.invalid")
        .set("GIT_COMMITTER_NAME", "Ada")
        .set("GIT_COMMITTER_EMAIL", "ada@example.invalid");
    return environment;
  }

  std::string git(const fs::path& folder, std::vector<std::string> args) const {
    base::Command command("git", args);
    command.env_base(git_environment());
    command.cwd = folder;
    auto ran = base::run(command);
    // A command that did not start has no output, so the message then comes from the error
    // instead. Either way the failure is recorded and the caller carries on with an empty string.
    if (!ran || !ran->status.success()) {
      ADD_FAILURE() << "git " << fmt::format("{}", fmt::join(args, " ")) << ": " << (ran ? ran->err : ran.error().text);
      return {};
    }
    std::string out = ran->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // A source checkout holding a copy of the stand-in tool.
  fs::path make_checkout() const {
    const fs::path checkout = home_.make_dir("checkout");
    const fs::path tool = fs::path(QUILLORA_SOURCE_DIR) / "standin/cli";
    for (const char* part : {"bin", "dist-cli", "host"}) {
      fs::copy(tool / part, checkout / part, fs::copy_options::recursive);
    }
    fs::copy(fs::path(QUILLORA_SOURCE_DIR) / "web", checkout / "dist", fs::copy_options::recursive);
    git(checkout, {"init", "-q", "-b", "main"});
    git(checkout, {"add", "-A"});
    git(checkout, {"commit", "-q", "-m", "C1"});
    return checkout;
  }

  // Builds the bundle for `sha` and installs a copy under HOME.
  fs::path build_and_install(const std::string& sha) const {
    base::Command build("cmake", {"--build", QUILLORA_E2E_BUILD_DIR, "--target", "bundle"});
    // The commit id is passed to the build through the environment. A build date inherited from
    // the caller is removed so that it cannot end up in this bundle.
    build.env_base(base::Environment::process()).env_set("VEXA_BUILD_SHA", sha).env_remove("VEXA_BUILD_DATE");
    build.err = base::Stdio::to_stdout();
    auto built = base::run(build);
    if (!built || !built->status.success()) {
      ADD_FAILURE() << "the bundle did not build: " << (built ? built->out : built.error().text);
      // The empty path tells the caller that nothing was installed; the test checks for it before
      // launching.
      return {};
    }
    const fs::path target = home_.home() / "Applications" / "Quillora.app";
    // Just the parent is created, because cp with -T makes the bundle folder itself.
    fs::create_directories(target.parent_path());
    auto copied = base::run(base::Command("cp", {"-a", "-T", QUILLORA_E2E_BUNDLE, target.string()}));
    EXPECT_TRUE(copied && copied->status.success());
    return target;
  }
};

TEST_F(UpdateCheckInTheApp, ABuildOneCommitBehindTheOriginSeesTheUpdate) {
  const fs::path checkout = make_checkout();
  const std::string c1 = git(checkout, {"rev-parse", "HEAD"});
  const fs::path origin = home_.make_dir("origin.git");
  git(origin, {"init", "-q", "--bare", "-b", "main"});
  git(checkout, {"remote", "add", "origin", origin.string()});
  git(checkout, {"push", "-q", "origin", "main"});
  git(home_.root(), {"clone", "-q", origin.string(), "other"});
  home_.write_file("other/dist/fixture-version.txt", "2");
  git(home_.path("other"), {"add", "-A"});
  git(home_.path("other"), {"commit", "-q", "-m", "C2"});
  git(home_.path("other"), {"push", "-q", "origin", "main"});
  const std::string c2 = git(home_.path("other"), {"rev-parse", "HEAD"});

  // The origin is already at C2 here, so a build carrying C1's id is exactly one commit behind.
  const fs::path bundle = build_and_install(c1);
  ASSERT_FALSE(bundle.empty());
  launch_program(bundle / "Contents/MacOS/quillora-desktop", {deck("talk.vexa")}, "update.html", "[]",
                 {{"VEXA_REPO", checkout.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
  auto report = result("update.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  ASSERT_TRUE(report->contains("resolved")) << report->dump();
  const auto& status = (*report)["resolved"];
  // Comparing arrays checks the order of the keys as well as their names, so adding, dropping or
  // moving a field in the status fails here.
  EXPECT_EQ((*report)["keys"], base::json::parse(R"(["phase","currentVersion","currentSha","currentDate",
    "latestVersion","latestSha","commitsBehind","progress","error","backend"])"));
  EXPECT_EQ(status["phase"], "available") << status.dump();
  EXPECT_EQ(status["currentSha"], c1);
  EXPECT_EQ(status["latestSha"], c2);
  EXPECT_EQ(status["commitsBehind"], 1);
  EXPECT_TRUE(status["error"].is_null());
  EXPECT_EQ(status["backend"], "local-checkout");

  // C2 was pushed from the other clone, so the checkout can know it only by fetching. HEAD still
  // at C1 shows that the check updated the remote branch's record without moving the checkout.
  EXPECT_EQ(git(checkout, {"rev-parse", "origin/main"}), c2);
  EXPECT_EQ(git(checkout, {"rev-parse", "HEAD"}), c1);
}

}  // namespace
}  // namespace quillora::e2e

#endif
