/*
 * Runs github_local_status against a temporary home folder and a fake keychain, and compares the
 * four facts it reports: whether a client id is configured, the stored login, git's user name and
 * the presence of an SSH public key. Tests plant files and keychain entries first, then build a
 * Git through git() and adjust its context where a case needs a variable or a missing tool.
 */
#include "git/ops_github.h"

#include <gtest/gtest.h>

#include "fake_keychain.h"
#include "git/github_account/http.h"
#include "git/github_account/keychain.h"
#include "support/temp_home.h"

namespace quillora::git::ops {
namespace {

using testing_support::FakeKeychain;

class LocalStatusTest : public ::testing::Test {
 protected:
  Git git() const {
    Git git{fake_.context(temp_), {}};
    git.context.tools.git = "git";
    // Keeps git from reading the system-wide configuration, so a user.name set on the machine
    // cannot stand in for the one in the temporary home.
    git.context.environment.set("GIT_CONFIG_NOSYSTEM", "1");
    return git;
  }
  void user_name(std::string_view name) const {
    temp_.write_file(temp_.home() / ".gitconfig", fmt::format("[user]\n\tname = \"{}\"\n", name));
  }

  test::TempHome temp_;
  FakeKeychain fake_{temp_};
};

TEST_F(LocalStatusTest, ReportsEachFactOnItsOwn) {
  fake_.put(github_account::keychain::kService, R"({"login":"ada","token":"gho_ada"})");
  user_name("  Ada Lovelace ");
  temp_.write_file(temp_.home() / ".ssh/id_rsa.pub", "ssh-rsa AAAA");
  Git with_id = git();
  with_id.context.environment.set(std::string(github_account::kClientIdVariable), "Iv1abcdef");
  EXPECT_EQ(github_local_status(with_id), (GitHubLocalStatus{true, "ada", "Ada Lovelace", true}));
  EXPECT_EQ(to_json(github_local_status(git())).dump(),
            R"({"configured":false,"login":"ada","gitUserName":"Ada Lovelace","hasSshKey":true})");
}

TEST_F(LocalStatusTest, FallsBackToNullOrFalse) {
  fake_.flag("locked");
  user_name("   ");
  // A private key without its .pub file and an id_ecdsa.pub both leave has_ssh_key false; adding
  // id_ed25519.pub further down turns it true.
  temp_.write_file(temp_.home() / ".ssh/id_ed25519", "private");
  temp_.write_file(temp_.home() / ".ssh/id_ecdsa.pub", "ecdsa");
  EXPECT_EQ(github_local_status(git()), (GitHubLocalStatus{false, std::nullopt, std::nullopt, false}));

  Git no_git = git();
  no_git.context.tools.git = temp_.path("no-such-git").string();
  user_name("Ada");
  EXPECT_EQ(github_local_status(no_git).git_user_name, std::nullopt);

  temp_.write_file(temp_.home() / ".ssh/id_ed25519.pub", "ssh-ed25519 AAAA");
  EXPECT_TRUE(github_local_status(git()).has_ssh_key);
  Git homeless = git();
  homeless.context.environment.remove("HOME");
  EXPECT_FALSE(github_local_status(homeless).has_ssh_key);
}

}  // namespace
}  // namespace quillora::git::ops
