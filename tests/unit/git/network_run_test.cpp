#include "git/remote/network_run.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/remote/existing_credential.h"
#include "unit/git/git_fixture.h"

namespace quillora::git::remote {
namespace {

namespace fs = std::filesystem;
using testing_support::GitFixture;

const GitHubRemote kHub{"https", "git.example.test", 443};
constexpr std::string_view kStoredJson = R"({"login":"ada","token":"gho_Secret42"})";

// The user's own ways of giving git a password, against the real git.
class ExistingCredential : public GitFixture, public ::testing::Test {
 protected:
  bool probe(const base::Environment& environment) const {
    Git with = git();
    with.context.environment = environment;
    with.context.tools.false_program = "/bin/false";
    return existing_credential(with, repo, *base::parse_url("https://git.example.test/team/deck.git"));
  }
  fs::path repo = init();
};

TEST_F(ExistingCredential, AskPassVariablesSettingsAndHelpers) {
  EXPECT_FALSE(probe(environment)) << "nothing of the user's own";

  struct Case {
    const char* name;
    const char* variable;
    const char* value;
    bool expected;
  };
  for (const Case& c : {Case{"GIT_ASKPASS", "GIT_ASKPASS", "/usr/bin/my-askpass", true},
                        Case{"empty GIT_ASKPASS", "GIT_ASKPASS", "", false},
                        Case{"SSH_ASKPASS", "SSH_ASKPASS", "/usr/bin/ssh-askpass", true},
                        Case{"empty SSH_ASKPASS", "SSH_ASKPASS", "", false}}) {
    base::Environment with = environment;
    with.set(c.variable, c.value);
    EXPECT_EQ(probe(with), c.expected) << c.name;
  }

  run(repo, {"config", "core.askPass", "/usr/bin/my-askpass"});
  EXPECT_TRUE(probe(environment)) << "core.askPass";
  run(repo, {"config", "--unset", "core.askPass"});

  // A helper in the user's global settings that knows the URL answers.
  temp.write_file(temp.home() / ".gitconfig",
                  temp.read_file(temp.home() / ".gitconfig") +
                      "[credential]\n\thelper = \"!f() { echo username=ada; echo password=pw; }; f\"\n");
  EXPECT_TRUE(probe(environment)) << "an answering credential helper";
  temp.write_file(temp.home() / ".gitconfig",
                  temp.read_file(temp.home() / ".gitconfig") + "[credential]\n\thelper =\n");
  EXPECT_FALSE(probe(environment)) << "the helper list reset";
}

// Which run git gets: a stand-in git records every call, a stand-in
// security holds (or not) the stored login.
class NetworkRunDecision : public GitFixture, public ::testing::Test {
 protected:
  NetworkRunDecision() {
    store(std::string(kStoredJson), 0);
    environment.set("GIT_TRACE", "1").set("GIT_TRACE_PACKET", "1").set("GIT_CURL_VERBOSE", "1").set("GIT_TRACE2_EVENT",
                                                                                                      "/x");
  }

  void store(std::string printed, int exit_code, std::string error = {}) {
    test::StandinReply reply;
    reply.stdout_text = std::move(printed);
    reply.stderr_text = std::move(error);
    reply.exit_code = exit_code;
    test::write_standin(standins, "security", reply);
  }

  Git recording() const {
    Git with = git();
    with.context.tools.git = (standins / "git").string();
    with.context.tools.security = (standins / "security").string();
    with.context.tools.askpass_base = askpass_base.string();
    return with;
  }

  // The network call: the last recorded one.
  test::StandinCall network_call() const {
    auto calls = test::standin_calls(standins, "git");
    EXPECT_FALSE(calls.empty());
    return calls.empty() ? test::StandinCall{} : calls.back();
  }

  RunResult run_for(const std::optional<std::string>& url) {
    test::write_standin(standins, "git", git_reply());
    NetworkOptions options;
    options.github = kHub;
    return git_remote(recording(), {"push", "-u", "origin", "HEAD"}, repo, url, options);
  }
  test::StandinReply git_reply() const {
    test::StandinReply reply;
    reply.script = R"sh(case "$1 $2" in
  "config --get"|"-c credential.interactive=false") exit 1 ;;
esac
printf 'remote said gho_Secret42 twice: gho_Secret42\n' >&2
[ -n "$GIT_ASKPASS" ] && [ -d "$(dirname "$GIT_ASKPASS")" ] && echo "helper folder present"
exit 0
)sh";
    return reply;
  }

  fs::path standins = path("standins");
  fs::path askpass_base = temp.make_dir("ap");
  fs::path repo = temp.make_dir("repo");
};

const std::vector<std::string> kCallerArgs{"push", "-u", "origin", "HEAD"};
const std::vector<std::string> kFedArgs{"-c", "credential.helper=", "-c", "credential.interactive=true",
                                        "push", "-u", "origin", "HEAD"};

TEST_F(NetworkRunDecision, FedOnlyForTheGitHubRemoteWithAMatchingLogin) {
  struct Case {
    std::optional<std::string> url;
    bool fed;
  };
  const std::vector<Case> cases{
      {"https://git.example.test/team/deck.git", true},
      {"https://git.example.test:443/team/deck.git", true},
      {"HTTPS://git.example.test/team/deck.git", true},
      {"https://ada@git.example.test/team/deck.git", true},
      {"https://bob@git.example.test/team/deck.git", false},
      {"https://Ada@git.example.test/team/deck.git", false},
      {std::nullopt, false},
      {"ssh://git@git.example.test/team/deck.git", false},
      {"git@git.example.test:team/deck.git", false},
      {"http://git.example.test/team/deck.git", false},
      {"https://git.example.test:8443/team/deck.git", false},
      {"https://git.example.test/team/deck.git?x=1", false},
      {"https://git.example.test/team/deck.git#top", false},
      {"https://sub.git.example.test/team/deck.git", false},
      {"https://ada:pw@git.example.test/team/deck.git", false},
  };
  for (const auto& c : cases) {
    auto ran = run_for(c.url);
    const std::string name = c.url.value_or("<none>");
    ASSERT_TRUE(ran.has_value()) << name;
    const test::StandinCall call = network_call();
    if (c.fed) {
      EXPECT_EQ(call.argv, kFedArgs) << name;
      EXPECT_EQ(call.env_value("GIT_TERMINAL_PROMPT"), "0") << name;
      EXPECT_EQ(call.env_value("LC_ALL"), "C") << name;
      auto script = call.env_value("GIT_ASKPASS");
      auto socket = call.env_value("VEXA_GITHUB_ASKPASS_SOCKET");
      ASSERT_TRUE(script && socket) << name;
      EXPECT_EQ(fs::path(*script).parent_path().parent_path(), askpass_base);
      EXPECT_EQ(fs::path(*socket), fs::path(*script).parent_path() / "request");
      for (const char* trace : {"GIT_TRACE", "GIT_TRACE_PACKET", "GIT_CURL_VERBOSE", "GIT_TRACE2_EVENT"}) {
        EXPECT_FALSE(call.env_value(trace)) << name << " " << trace;
      }
      EXPECT_EQ(ran->out, "helper folder present\n") << "the helper lives while git runs";
      EXPECT_EQ(ran->err, "remote said [redacted] twice: [redacted]\n") << name;
    } else {
      EXPECT_EQ(call.argv, kCallerArgs) << name;
      EXPECT_FALSE(call.env_value("GIT_ASKPASS")) << name;
      EXPECT_FALSE(call.env_value("VEXA_GITHUB_ASKPASS_SOCKET")) << name;
      EXPECT_EQ(call.env_value("GIT_TRACE"), "1") << "environment unchanged: " << name;
      EXPECT_EQ(ran->err, "remote said gho_Secret42 twice: gho_Secret42\n") << name;
    }
    for (const auto& [variable, value] : call.env) {
      EXPECT_EQ(value.find("gho_Secret42"), std::string::npos) << variable;
    }
    for (const auto& arg : call.argv) EXPECT_EQ(arg.find("gho_Secret42"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(askpass_base)) << "no folder left: " << name;
  }
}

TEST_F(NetworkRunDecision, NoUsableLoginOrTheUsersOwnAskPassGivesAPlainRun) {
  const std::string url = "https://git.example.test/team/deck.git";
  store("", 44, "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain.");
  ASSERT_TRUE(run_for(url));
  EXPECT_EQ(network_call().argv, kCallerArgs) << "nothing stored";

  store("", 1, "security: the keychain is locked");
  ASSERT_TRUE(run_for(url));
  EXPECT_EQ(network_call().argv, kCallerArgs) << "an unreadable store";

  store(std::string(kStoredJson), 0);
  environment.set("GIT_ASKPASS", "/usr/bin/my-askpass");
  ASSERT_TRUE(run_for(url));
  EXPECT_EQ(network_call().argv, kCallerArgs) << "the user's own askpass";
  EXPECT_EQ(network_call().env_value("GIT_ASKPASS"), "/usr/bin/my-askpass");
}

TEST_F(NetworkRunDecision, AHelperThatCannotStartFailsTheRunBeforeGit) {
  NetworkOptions options;
  options.github = kHub;
  options.askpass = askpass::Settings::from(recording().context.tools, kHub);
  options.askpass->start_thread = [](std::function<void()>) -> std::expected<std::thread, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  };
  auto ran = git_remote(recording(), {"push"}, repo, "https://git.example.test/team/deck.git", options);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().text, "Resource temporarily unavailable");
  for (const auto& call : test::standin_calls(standins, "git")) EXPECT_NE(call.argv.back(), "push");
  EXPECT_TRUE(fs::is_empty(askpass_base));
}

}  // namespace
}  // namespace quillora::git::remote
