#include "git/remote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/ops.h"
#include "unit/git/git_fixture.h"

namespace quillora::git {
namespace {

namespace fs = std::filesystem;
using testing_support::GitFixture;

// A repository with one commit on "main" and the remotes "origin",
// "upstream" (with its own push URL) and "mirror" (two URLs).
class Remotes : public GitFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    repo = init();
    commit_all(repo, "first");
    run(repo, {"remote", "add", "origin", "https://git.invalid/team/origin.git"});
    run(repo, {"remote", "add", "upstream", "https://git.invalid/team/upstream.git"});
    run(repo, {"remote", "set-url", "--push", "upstream", "ssh://git@git.invalid/team/upstream-push.git"});
    run(repo, {"remote", "add", "mirror", "https://git.invalid/a.git"});
    run(repo, {"remote", "set-url", "--add", "mirror", "https://git.invalid/b.git"});
  }
  fs::path repo;
};

struct RemoteCase {
  const char* name;
  std::vector<std::vector<std::string>> setup;  // git runs before the lookup
  bool push;
  std::optional<std::string> remote;
  std::optional<std::string> expected;
};

class RemoteUrl : public Remotes, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteUrl, FollowsTheBranchSettings) {
  const RemoteCase& c = GetParam();
  for (const auto& args : c.setup) run(repo, args);
  EXPECT_EQ(remote::remote_url(git(), repo, c.push, c.remote), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteUrl,
    ::testing::Values(
        RemoteCase{"PullWithoutBranchRemote", {}, false, std::nullopt, std::nullopt},
        RemoteCase{"PullOnDetachedHead",
                   {{"config", "branch.main.remote", "origin"}, {"checkout", "-q", "--detach"}},
                   false, std::nullopt, std::nullopt},
        RemoteCase{"PullWithBranchRemote", {{"config", "branch.main.remote", "upstream"}}, false, std::nullopt,
                   "https://git.invalid/team/upstream.git"},
        RemoteCase{"PushWithoutSettingsUsesOrigin", {}, true, std::nullopt, "https://git.invalid/team/origin.git"},
        RemoteCase{"PushDefaultGivesItsPushUrl", {{"config", "remote.pushDefault", "upstream"}}, true, std::nullopt,
                   "ssh://git@git.invalid/team/upstream-push.git"},
        RemoteCase{"BranchPushRemoteComesFirst",
                   {{"config", "remote.pushDefault", "upstream"}, {"config", "branch.main.pushRemote", "origin"}},
                   true, std::nullopt, "https://git.invalid/team/origin.git"},
        RemoteCase{"BranchRemoteForPushLast", {{"config", "branch.main.remote", "upstream"}}, true, std::nullopt,
                   "ssh://git@git.invalid/team/upstream-push.git"},
        RemoteCase{"TheLastPushRemoteSetWins",
                   {{"config", "--add", "branch.main.pushRemote", "upstream"},
                    {"config", "--add", "branch.main.pushRemote", "origin"}},
                   true, std::nullopt, "https://git.invalid/team/origin.git"},
        RemoteCase{"ABlankPushRemoteFallsThrough",
                   {{"config", "branch.main.pushRemote", " "}, {"config", "remote.pushDefault", "upstream"}}, true,
                   std::nullopt, "ssh://git@git.invalid/team/upstream-push.git"},
        RemoteCase{"SettingNamesInAnyCaseTheBranchAsItIs",
                   {{"checkout", "-q", "-b", "Feature.X"},
                    {"config", "BRANCH.Feature.X.PUSHREMOTE", "upstream"},
                    {"config", "branch.feature.x.pushRemote", "mirror"}},
                   true, std::nullopt, "ssh://git@git.invalid/team/upstream-push.git"},
        RemoteCase{"NamedRemote", {}, false, "upstream", "https://git.invalid/team/upstream.git"},
        RemoteCase{"RemoteWithTwoUrls", {}, false, "mirror", std::nullopt},
        RemoteCase{"UnknownRemote", {}, true, "nowhere", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct GitHubCase {
  const char* url;
  bool fixed;     // a GitHub remote for the application's value
  bool loopback;  // and for the loopback value tests use
};

TEST(GitHubUrl, AcceptsOnlyHttpsRemotesOnTheGivenHostAndPort) {
  const remote::GitHubRemote fixed = remote::github_remote();
  const remote::GitHubRemote loopback{"http", "127.0.0.1", 8089};
  EXPECT_EQ(fixed.scheme, "https");
  EXPECT_EQ(fixed.port, 443);
  const GitHubCase cases[] = {
      {"https://github.com/team/deck.git", true, false},
      {"https://github.com:443/team/deck.git", true, false},
      {"HTTPS://GitHub.COM/team/deck.git", true, false},
      {"https://ada@github.com/team/deck.git", true, false},
      {"https://github.com", true, false},
      {"https://ada:secret@github.com/team/deck.git", false, false},
      {"https://github.com/team/deck.git?", false, false},
      {"https://github.com/team/deck.git?tab=1", false, false},
      {"https://github.com/team/deck.git#readme", false, false},
      {"https://github.com:8443/team/deck.git", false, false},
      {"https://api.github.com/team/deck.git", false, false},
      {"https://github.com.git.invalid/team/deck.git", false, false},
      {"http://github.com/team/deck.git", false, false},
      {"ssh://git@github.com/team/deck.git", false, false},
      {"git@github.com:team/deck.git", false, false},
      {"not a url", false, false},
      {"http://127.0.0.1:8089/team/deck.git", false, true},
      {"http://127.0.0.1:80/team/deck.git", false, false},
      {"https://127.0.0.1:8089/team/deck.git", false, false},
  };
  for (const GitHubCase& c : cases) {
    EXPECT_EQ(remote::github_url(c.url, fixed).has_value(), c.fixed) << c.url;
    EXPECT_EQ(remote::github_url(c.url, loopback).has_value(), c.loopback) << c.url;
  }
  auto parsed = remote::github_url("HTTPS://GitHub.com:443/Team/Deck.git", fixed);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->host, "github.com");
  EXPECT_EQ(parsed->path, "/Team/Deck.git");
}

TEST_F(Remotes, CloneUrlAppliesTheUsersRewriting) {
  run(repo, {"config", "--global", "url.https://git.invalid/mirror/.insteadOf", "short:"});
  EXPECT_EQ(remote::clone_url(git(), "short:deck.git"), "https://git.invalid/mirror/deck.git");
  EXPECT_EQ(remote::clone_url(git(), "https://git.invalid/x.git"), "https://git.invalid/x.git");
}

struct UrlCase {
  const char* url;
  std::expected<std::string, std::string> expected;
};

TEST(ValidateRemoteUrl, ChecksInOrder) {
  using std::unexpected;
  const UrlCase cases[] = {
      {"https://git.invalid/team/deck.git", "https://git.invalid/team/deck.git"},
      {"  https://git.invalid/team/deck.git\u3000\n", "https://git.invalid/team/deck.git"},
      {"ssh://ada@git.invalid:2222/team/deck.git", "ssh://ada@git.invalid:2222/team/deck.git"},
      {"git@git.invalid:team/deck.git", "git@git.invalid:team/deck.git"},
      {"https://git.invalid", "https://git.invalid"},
      {"", unexpected("Repository URL must not be empty")},
      {" \t\u00a0", unexpected("Repository URL must not be empty")},
      {"-https://git.invalid/x.git", unexpected("Repository URL must not start with '-'")},
      {"-", unexpected("Repository URL must not start with '-'")},
      {"https://git.invalid/a b.git", unexpected("Repository URL must not contain whitespace or control characters")},
      {"https://git.invalid/a\u0085b.git",
       unexpected("Repository URL must not contain whitespace or control characters")},
      {"https://git.invalid/a\x01" "b.git",
       unexpected("Repository URL must not contain whitespace or control characters")},
      {"https://", unexpected("Repository URL must include a valid host")},
      {"https://ada@/team/deck.git", unexpected("Repository URL must include a valid host")},
      {"https://-oProxyCommand=x/deck.git", unexpected("Repository URL must include a valid host")},
      {"ssh://:22/deck.git", unexpected("Repository URL must include a valid host")},
      {"git@git.invalid", unexpected("SSH repository URL must include host:path")},
      {"git@git.invalid:", unexpected("SSH repository URL must include a valid host:path")},
      {"git@:team/deck.git", unexpected("SSH repository URL must include a valid host:path")},
      {"git@-x:team/deck.git", unexpected("SSH repository URL must include a valid host:path")},
      {"http://git.invalid/team/deck.git", unexpected("Repository URL must start with https://, ssh://, or git@")},
      {"HTTPS://git.invalid/team/deck.git", unexpected("Repository URL must start with https://, ssh://, or git@")},
      {"file:///tmp/deck.git", unexpected("Repository URL must start with https://, ssh://, or git@")},
  };
  for (const UrlCase& c : cases) EXPECT_EQ(ops::validate_remote_url(c.url), c.expected) << c.url;
}

TEST_F(Remotes, SetOriginAddsItThenReplacesItsUrl) {
  const fs::path fresh = init("fresh");
  EXPECT_EQ(ops::set_origin_remote(git(), fresh, " https://git.invalid/team/deck.git "),
            "https://git.invalid/team/deck.git");
  EXPECT_EQ(run(fresh, {"remote", "get-url", "origin"}), "https://git.invalid/team/deck.git\n");
  EXPECT_EQ(ops::set_origin_remote(git(), fresh, "git@git.invalid:team/other.git"), "git@git.invalid:team/other.git");
  EXPECT_EQ(run(fresh, {"remote", "get-url", "origin"}), "git@git.invalid:team/other.git\n");
  EXPECT_EQ(run(fresh, {"remote"}), "origin\n");
}

TEST_F(Remotes, SetOriginReportsGitsFailures) {
  const fs::path standins = path("standins");
  test::write_standin(standins, "git");
  auto refused = ops::set_origin_remote(git_with(standins / "git"), repo, "-x");
  EXPECT_EQ(refused, std::unexpected(std::string("Repository URL must not start with '-'")));
  EXPECT_TRUE(test::standin_calls(standins, "git").empty()) << "a refused URL never reaches git";

  EXPECT_EQ(ops::set_origin_remote(git_with(path("no-git")), repo, "https://git.invalid/x.git"),
            std::unexpected(std::string("git remote failed: No such file or directory")));

  run(repo, {"config", "remote.origin.url", "https://git.invalid/a.git"});
  run(repo, {"config", "--add", "remote.origin.url", "https://git.invalid/b.git"});
  auto ambiguous = ops::set_origin_remote(git(), repo, "https://git.invalid/c.git");
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_THAT(ambiguous.error(), ::testing::HasSubstr("multiple"));
}

}  // namespace
}  // namespace quillora::git
