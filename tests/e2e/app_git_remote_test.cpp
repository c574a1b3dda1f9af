// The real application under Xvfb pulls and pushes the repository of its
// deck over loopback HTTP (git http-backend), off the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "support/app_fixture.h"
#include "support/git_app.h"
#include "support/git_http_backend.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;

class GitRemoteApplication : public GitAppUnderXvfb {
 protected:
  std::optional<base::json> once(const char* key) {
    return report("git-remote.json", [key](const base::json& report) { return report.contains(key); });
  }
};

TEST_F(GitRemoteApplication, PushPullAndRefusalsOverHttp) {
  test::LoopbackHttpServer server;
  const fs::path served = home_.make_dir("served");
  test::GitHttpBackend backend(server, {served, std::nullopt, {}});
  home_.write_file(home_.home() / ".gitconfig",
                   "[user]\n\tname = Ada Author\n\temail = ada@example.invalid\n[init]\n\tdefaultBranch = main\n");

  const fs::path talk = deck("talk.vexa");
  const fs::path repo = talk.parent_path();
  git(repo, {"init", "-q"});
  git(repo, {"add", "talk.vexa"});
  git(repo, {"commit", "-q", "-m", "First talk"});
  git(home_.root(), {"clone", "-q", "--bare", repo.string(), (served / "deck.git").string()});
  git(repo, {"remote", "add", "origin", server.base_url() + "/deck.git"});
  home_.write_file(talk, *base::read_file(talk) + "+++\n[title: Pushed]\n");
  git(repo, {"commit", "-q", "-am", "Second"});

  launch({talk}, "git-remote.html");
  auto pushed = once("push");
  ASSERT_TRUE(pushed.has_value()) << "the page never reported";
  EXPECT_EQ((*pushed)["push"], base::json({{"resolved", nullptr}})) << pushed->dump();
  EXPECT_EQ(git(served / "deck.git", {"rev-parse", "main"}), git(repo, {"rev-parse", "HEAD"}));

  // Another clone pushes; the deck's pull brings it in.
  git(home_.root(), {"clone", "-q", (served / "deck.git").string(), "other"});
  home_.write_file("other/talk.vexa", "===\ntitle: from elsewhere\n===\n");
  git(home_.path("other"), {"commit", "-q", "-am", "Elsewhere"});
  git(home_.path("other"), {"push", "-q"});
  next_step("pull");
  auto pulled = once("pull");
  ASSERT_TRUE(pulled.has_value());
  EXPECT_EQ((*pulled)["pull"], base::json({{"resolved", nullptr}})) << pulled->dump();
  EXPECT_EQ(base::read_file(talk).value_or(""), "===\ntitle: from elsewhere\n===\n");

  // An untracked file refuses the pull; a remote that asks for a password
  // fails at once, with no terminal to prompt on.
  home_.write_file(repo / "new.vexa", "+++\n");
  backend.require_credentials("ada:secret");
  next_step("refusals");
  auto refusals = once("password");
  ASSERT_TRUE(refusals.has_value());
  EXPECT_EQ((*refusals)["untracked"]["rejected"],
            "Cannot pull while there are uncommitted changes. Commit or discard changes first.");
  EXPECT_NE((*refusals)["password"]["rejected"].get<std::string>().find("could not read Username"), std::string::npos)
      << refusals->dump();

  // The server holds the next push until the status asked after it has
  // answered.
  backend.require_credentials(std::nullopt);
  backend.hold_receive_packs_until_released();
  git(repo, {"add", "new.vexa"});
  git(repo, {"commit", "-q", "-m", "Third"});
  next_step("held");
  ASSERT_TRUE(backend.wait_for_receive_packs(2)) << "pushes that reached the server: " << backend.receive_packs();
  next_step("status");
  auto held = once("order");
  backend.release_receive_packs();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ((*held)["order"], base::json::array({"status"})) << held->dump();
  EXPECT_EQ((*held)["heldStatus"]["resolved"]["inRepo"], true) << held->dump();
  EXPECT_EQ(backend.receive_packs(), 2u);
}

}  // namespace
}  // namespace quillora::e2e

#endif
