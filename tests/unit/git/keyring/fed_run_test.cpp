// Pull and push through the fed run, end to end without a display: the
// real git against `git http-backend` with Basic auth on loopback (standing
// in for GitHub), the login in a real keyring through the Keychain adapter,
// the real askpass helper and netcat.

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/github_account/keychain.h"
#include "git/ops.h"
#include "support/git_http_backend.h"
#include "unit/git/git_fixture.h"

namespace quillora::git::ops {
namespace {

namespace fs = std::filesystem;
using github_account::Credential;
using ::testing::HasSubstr;
using ::testing::Not;

const Credential kAda{"ada", "gho_Secret42"};

class FedRun : public testing_support::GitFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    const base::Environment outer = base::Environment::capture();
    auto bus = outer.get_non_empty("DBUS_SESSION_BUS_ADDRESS");
    if (!bus) GTEST_SKIP() << "needs a private keyring: run through ctest (dbus-run-session -- with-private-keyring)";
    environment.set("DBUS_SESSION_BUS_ADDRESS", *bus);
    if (auto runtime = outer.get_non_empty("XDG_RUNTIME_DIR")) environment.set("XDG_RUNTIME_DIR", *runtime);

    fs::path seed = init("seed");
    write(seed, "deck.vexa", "+++\none\n");
    commit_all(seed, "first");
    temp.make_dir("served/team");
    run("", {"clone", "-q", "--bare", "seed", "served/team/deck.git"});
    url = fmt::format("{}/team/deck.git", server.base_url());
    run("", {"clone", "-q", "seed", "work"});
    run("work", {"remote", "set-url", "origin", url});
    run("work", {"fetch", "-q", fmt::format("http://ada:gho_Secret42@127.0.0.1:{}/team/deck.git", server.port())});
    run("work", {"branch", "-q", "--set-upstream-to=origin/main"}) ;
    work = fs::canonical(path("work"));
  }

  Git fed_git() const {
    Git with = git();
    with.context.tools.security = QUILLORA_SECURITY_ADAPTER;
    with.context.tools.nc = base::ToolPaths::platform().nc;
    with.context.tools.askpass_base = askpass_base.string();
    return with;
  }
  remote::NetworkOptions loopback_github() const {
    return remote::NetworkOptions{remote::GitHubRemote{"http", "127.0.0.1", server.port()}, std::nullopt};
  }
  void store(const Credential& credential) const {
    ASSERT_TRUE(github_account::keychain::Keychain(fed_git().context).save(credential).has_value());
  }

  test::LoopbackHttpServer server;
  test::GitHttpBackend backend{server, {path("served"), "ada:gho_Secret42", {}}};
  fs::path askpass_base = temp.make_dir("ap");
  std::string url;
  fs::path work;
};

TEST_F(FedRun, PushThenPullWithTheStoredLogin) {
  store(kAda);
  write(work, "deck.vexa", "+++\npushed\n");
  commit_all(work, "pushed");
  const std::size_t seen_before = backend.authorizations().size();
  auto pushed = push_in_repo(fed_git(), work, loopback_github());
  ASSERT_TRUE(pushed.has_value()) << pushed.error();
  EXPECT_EQ(run("served/team/deck.git", {"rev-parse", "main"}), head(work) + "\n");
  auto seen = backend.authorizations();
  seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seen_before));
  EXPECT_THAT(seen, ::testing::Contains("ada:gho_Secret42"));

  // Someone else pushes; the pull fast-forwards through the helper too.
  run("", {"clone", "-q", fmt::format("http://ada:gho_Secret42@127.0.0.1:{}/team/deck.git", server.port()), "other"});
  write("other", "deck.vexa", "+++\nfrom elsewhere\n");
  commit_all("other", "elsewhere");
  run("other", {"push", "-q"});
  auto pulled = pull_in_repo(fed_git(), work, loopback_github());
  ASSERT_TRUE(pulled.has_value()) << pulled.error();
  EXPECT_EQ(temp.read_file(work / "deck.vexa"), "+++\nfrom elsewhere\n");
  EXPECT_TRUE(fs::is_empty(askpass_base));
}

TEST_F(FedRun, AWrongTokenGivesGitsErrorWithoutTheToken) {
  store(Credential{"ada", "gho_Wrong99"});
  write(work, "deck.vexa", "+++\nrefused\n");
  commit_all(work, "refused");
  auto pushed = push_in_repo(fed_git(), work, loopback_github());
  ASSERT_FALSE(pushed.has_value());
  EXPECT_THAT(pushed.error(), HasSubstr("Authentication failed"));
  EXPECT_THAT(pushed.error(), Not(HasSubstr("gho_Wrong99")));
  EXPECT_THAT(backend.authorizations(), ::testing::Contains("ada:gho_Wrong99"));
  EXPECT_TRUE(fs::is_empty(askpass_base));
}

}  // namespace
}  // namespace quillora::git::ops
