// The real application under Xvfb: a page that began a save and reloaded
// before it ended it leaves no save behind for a pull of its repository to
// wait for.
#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "support/git_app.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;

class GitSaveApplication : public GitAppUnderXvfb {};

TEST_F(GitSaveApplication, APageReloadedDuringASaveLeavesThePullFree) {
  home_.write_file(home_.home() / ".gitconfig",
                   "[user]\n\tname = Ada Author\n\temail = ada@example.invalid\n[init]\n\tdefaultBranch = main\n");
  const fs::path talk = deck("talk.vexa");
  const fs::path repo = talk.parent_path();
  const fs::path upstream = home_.root() / "upstream.git";
  git(repo, {"init", "-q"});
  git(repo, {"add", "talk.vexa"});
  git(repo, {"commit", "-q", "-m", "First talk"});
  git(home_.root(), {"clone", "-q", "--bare", repo.string(), upstream.string()});
  git(repo, {"remote", "add", "origin", upstream.string()});
  git(repo, {"fetch", "-q", "origin"});
  git(repo, {"branch", "-q", "--set-upstream-to=origin/main"});
  const std::string deck_before = base::read_file(talk).value_or("");

  launch({talk}, "save-reload.html");
  auto r = result("save-reload.json");
  ASSERT_TRUE(r.has_value()) << "the reloaded page never reported";
  ASSERT_TRUE((*r)["began"].contains("resolved")) << r->dump();
  EXPECT_GT((*r)["began"]["resolved"].get<long>(), 0) << "the save began under the repository";
  // Left to the gone page, the save would hold the pull for its whole bound
  // and then refuse it, naming the deck.
  EXPECT_EQ((*r)["pull"], base::json({{"resolved", nullptr}})) << r->dump();
  EXPECT_EQ(base::read_file(talk).value_or(""), deck_before);
}

}  // namespace
}  // namespace quillora::e2e

#endif
