// The menu's "Check for Updates…" in a document window of the real
// application: the real interface answers the event with one check, and the
// check runs one git fetch in the source checkout.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/environment.h"
#include "support/git_app.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {

namespace fs = std::filesystem;

class UpdateEventInADocumentWindow : public GitAppUnderXvfb {};

TEST_F(UpdateEventInADocumentWindow, RunsOneCheckWithOneFetch) {
  const fs::path real_git = "/usr/bin/git";
  if (!fs::exists(real_git)) GTEST_SKIP() << "no git at " << real_git;
  const fs::path origin = home_.make_dir("origin.git");
  git(origin, {"init", "-q", "--bare", "-b", "main"});
  // The source checkout is also where the session host comes from: a copy
  // of the stand-in tool, serving this tree's web interface.
  const fs::path checkout = home_.make_dir("checkout");
  const fs::path tool = fs::path(QUILLORA_SOURCE_DIR) / "standin/cli";
  for (const char* part : {"bin", "dist-cli", "host"}) {
    fs::copy(tool / part, checkout / part, fs::copy_options::recursive);
  }
  fs::copy(fs::path(QUILLORA_SOURCE_DIR) / "web", checkout / "dist", fs::copy_options::recursive);
  git(checkout, {"init", "-q", "-b", "main"});
  git(checkout, {"add", "-A"});
  git(checkout, {"-c", "user.name=Ada", "-c", "user.email=ada@example.invalid", "commit", "-q", "-m", "one"});
  git(checkout, {"remote", "add", "origin", origin.string()});
  git(checkout, {"push", "-q", "origin", "main"});

  // git, first on PATH, notes every fetch and where it ran.
  const fs::path bin = home_.make_dir("bin");
  const fs::path fetches = home_.path("fetches.log");
  home_.write_file("bin/git",
                   "#!/bin/sh\n[ \"$1\" = fetch ] && pwd -P >> " + base::shell_quote(fetches.string()) +
                       "\nexec " + base::shell_quote(real_git.string()) + " \"$@\"\n",
                   0755);
  const std::string path = bin.string() + ":" + base::Environment::process().get("PATH").value_or("/usr/bin:/bin");
  launch({deck("talk.vexa")}, "update-event.html", "[]",
         {{"PATH", path}, {"VEXA_REPO", checkout.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});

  auto report = result("update-event.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  ASSERT_FALSE(report->contains("failed")) << report->dump();
  EXPECT_TRUE((*report)["notice"].is_null()) << "a second check ran beside the panel's: " << report->dump();
  EXPECT_EQ((*report)["panelOpen"], true);
  EXPECT_EQ((*report)["error"], "") << report->dump();

  const auto log = base::read_file(fetches);
  ASSERT_TRUE(log.has_value()) << "no fetch ran";
  std::vector<std::string> in_checkout;
  std::istringstream lines(*log);
  for (std::string line; std::getline(lines, line);) {
    if (fs::path(line) == fs::canonical(checkout)) in_checkout.push_back(line);
  }
  EXPECT_EQ(in_checkout.size(), 1u) << *log;
}

}  // namespace
}  // namespace quillora::e2e

#endif
