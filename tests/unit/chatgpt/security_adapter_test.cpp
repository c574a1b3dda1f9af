// The Keychain adapter program against a stand-in secret-tool: what it asks
// secret-tool to do, and what it answers its own callers.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/process.h"
#include "support/standin.h"
#include "support/temp_home.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;

// Goes with exit code 44 and no other, so that a caller can tell an absent item from one that
// could not be read.
constexpr std::string_view kNotFound =
    "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain.";

// An exit code of -1 means that the adapter did not run or ended without a code; no test expects
// it.
struct AdapterRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class SecurityAdapterTest : public ::testing::Test {
 protected:
  AdapterRun adapter(std::vector<std::string> args, std::string input = {}) const {
    base::Command command(QUILLORA_SECURITY_ADAPTER, std::move(args));
    command.env_base(environment_);
    command.in = base::Stdio::from_bytes(std::move(input));
    auto output = base::run(command);
    EXPECT_TRUE(output.has_value());
    // EXPECT_TRUE does not leave the function, so this keeps a failed start from being
    // dereferenced below.
    if (!output) return {};
    return AdapterRun{output->status.code().value_or(-1), output->out, output->err};
  }

  // secret-tool answering by its first argument: `per_command` holds sh
  // case branches such as `lookup) printf x; exit 1 ;;`.
  void secret_tool(const std::string& per_command) {
    test::StandinReply reply;
    reply.script = "case \"$1\" in\n" + per_command + "\nesac";
    test::write_standin(standins_, "secret-tool", reply);
  }
  std::vector<test::StandinCall> calls() const { return test::standin_calls(standins_, "secret-tool"); }

  // The order of these three members matters: the path and the environment are built from temp_,
  // and the environment also from standins_.
  test::TempHome temp_;
  fs::path standins_ = temp_.path("standins");
  base::Environment environment_ = temp_.environment({standins_});
};

TEST_F(SecurityAdapterTest, FindPrintsTheSecretAndALineFeed) {
  secret_tool("lookup) printf '{\"a\":1}' ;;");
  auto run = adapter({"find-generic-password", "-s", "svc", "-a", "acct", "-w"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"a\":1}\n");
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].argv, (std::vector<std::string>{"lookup", "service", "svc", "account", "acct"}));

  // Options in another order mean the same.
  adapter({"find-generic-password", "-w", "-a", "acct", "-s", "svc"});
  // The record still holds the first run's call, hence back().
  EXPECT_EQ(calls().back().argv, (std::vector<std::string>{"lookup", "service", "svc", "account", "acct"}));
}

// When lookup or clear fails, the adapter runs `search --all` to learn why. A search that succeeds
// and prints nothing means that there is no such item, exit code 44; a listed item or a failed
// search means that the store could not be used, exit code 1.
TEST_F(SecurityAdapterTest, FailedLookupOrClearIsToldApartBySearching) {
  struct Case {
    std::string name;
    std::string search;
    int exit_code;
  };
  const std::vector<Case> cases{
      {"nothing listed", "search) exit 0 ;;", 44},
      {"listed but locked", "search) printf '[/org/freedesktop/secrets/collection/login/1]\\n'; exit 0 ;;", 1},
      {"no secret service", "search) echo 'Cannot autolaunch D-Bus' >&2; exit 1 ;;", 1},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"find-generic-password", "-s", "svc", "-a", "acct", "-w"},
          std::vector<std::string>{"delete-generic-password", "-s", "svc", "-a", "acct"}}) {
      // Written anew for every run, and the check for two calls below relies on the record
      // starting afresh with it.
      secret_tool("lookup|clear) echo 'secret-tool: failed' >&2; exit 1 ;;\n" + c.search);
      auto run = adapter(args);
      EXPECT_EQ(run.exit_code, c.exit_code) << c.name << " " << args[0] << ": " << run.err;
      // Holds in both directions: the message must be there with 44 and must be missing with 1.
      EXPECT_EQ(run.err.find(kNotFound) != std::string::npos, c.exit_code == 44) << c.name << ": " << run.err;
      EXPECT_EQ(run.out, "") << c.name;
      const auto recorded = calls();
      ASSERT_EQ(recorded.size(), 2u) << c.name;
      EXPECT_EQ(recorded[1].argv, (std::vector<std::string>{"search", "--all", "service", "svc", "account", "acct"}));
    }
  }
}

TEST_F(SecurityAdapterTest, DeleteClearsTheItem) {
  secret_tool("clear) exit 0 ;;");
  auto run = adapter({"delete-generic-password", "-s", "svc", "-a", "acct"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // One call only: a clear that succeeds is not followed by a search.
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].argv, (std::vector<std::string>{"clear", "service", "svc", "account", "acct"}));
}

TEST_F(SecurityAdapterTest, InteractiveAddStoresTheDecodedBytes) {
  secret_tool("store) exit 0 ;;");
  // Quotes, a backslash-free escape level and a two-byte character show why the value travels as
  // hex: `{"` becomes 7b22, and nothing in the line needs escaping.
  const std::string secret = "{\"access_token\":\"t \\\"q\\\" \xc3\xa9\"}";
  const std::string line =
      "add-generic-password -U -s \"vexa.desktop.chatgpt\" -a \"chatgpt-oauth\" -X \"" + base::hex_encode(secret) + "\"\n";
  // The empty line between the two commands is skipped, so two stores are recorded.
  auto run = adapter({"-i"}, line + "\n" + line);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 2u);
  for (const auto& call : recorded) {
    EXPECT_EQ(call.argv, (std::vector<std::string>{"store", "--label=Quillora: vexa.desktop.chatgpt", "service",
                                                   "vexa.desktop.chatgpt", "account", "chatgpt-oauth"}));
    EXPECT_EQ(call.stdin_text, secret);
    // The secret may reach secret-tool on its standard input only. The comparison of argv above
    // rules out the arguments, and this loop the environment.
    for (const auto& [name, value] : call.env) EXPECT_EQ(value.find("access_token"), std::string::npos) << name;
  }
  // Upper-case hex and a line without a final line feed.
  adapter({"-i"}, "add-generic-password -U -s \"s\" -a \"a\" -X \"" + base::hex_encode(secret, base::HexCase::kUpper) +
                      "\"");
  EXPECT_EQ(calls().back().stdin_text, secret);
}

// A line that cannot be understood gives exit code 2; a bad value, an overlong line or a failed
// store gives 1. In each case the error must show neither the hex nor the text it decodes to.
TEST_F(SecurityAdapterTest, InteractiveFailuresNeverRepeatTheSecret) {
  const std::string hex = base::hex_encode(std::string("top-secret-value"));
  struct Case {
    std::string name;
    std::string input;
    std::string store;
    int exit_code;
    std::string message;
  };
  // The 16 bytes of the secret make 32 hex digits. Adding "zz" keeps the count even and fails on
  // the digits themselves, while adding "7" makes 33, which is no whole number of bytes. The
  // 1048576 zeros of the last row fill 1 MiB by themselves, so the command around them takes the
  // line over the limit.
  const std::vector<Case> cases{
      {"store fails", "add-generic-password -U -s \"s\" -a \"a\" -X \"" + hex + "\"\n",
       "store) echo 'Cannot create an item in a locked collection' >&2; exit 1 ;;", 1,
       "Cannot create an item in a locked collection"},
      {"not hex", "add-generic-password -U -s \"s\" -a \"a\" -X \"" + hex + "zz\"\n", "store) exit 0 ;;", 1,
       "not hex"},
      {"odd hex", "add-generic-password -U -s \"s\" -a \"a\" -X \"" + hex + "7\"\n", "store) exit 0 ;;", 1,
       "not hex"},
      {"unknown command", "delete-keychain " + hex + "\n", "store) exit 0 ;;", 2, "usage:"},
      {"unterminated quote", "add-generic-password -s \"s\" -a \"a\" -X \"" + hex + "\n", "store) exit 0 ;;", 2,
       "unterminated quote"},
      {"no account", "add-generic-password -s \"s\" -X \"" + hex + "\"\n", "store) exit 0 ;;", 2, "usage:"},
      {"line over 1 MiB", "add-generic-password -U -s \"s\" -a \"a\" -X \"" + hex + std::string(1 << 20, '0') + "\"\n",
       "store) exit 0 ;;", 1, "longer than 1 MiB"},
  };
  for (const auto& c : cases) {
    secret_tool(c.store);
    auto run = adapter({"-i"}, c.input);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find(hex), std::string::npos) << c.name;
    EXPECT_EQ(run.err.find("top-secret"), std::string::npos) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    // These inputs must be refused before secret-tool is started at all. The overlong line has
    // exit code 1 and is picked by the start of its name, so renaming that row would drop this
    // check.
    if (c.exit_code == 2 || c.name.starts_with("line")) {
      EXPECT_TRUE(calls().empty()) << c.name;
    }
  }
}

TEST_F(SecurityAdapterTest, AnythingElseIsAUsageError) {
  // Succeeds for any subcommand, so an exit code of 2 can only come from the adapter.
  secret_tool("*) exit 0 ;;");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"list-keychains"},
           {"find-generic-password", "-s", "svc", "-a", "acct"},
           {"find-generic-password", "-s", "svc", "-w"},
           {"find-generic-password", "-s", "svc", "-a"},
           {"find-generic-password", "-s", "svc", "-a", "acct", "-w", "-g"},
           {"delete-generic-password", "-a", "acct"},
           {"add-generic-password", "-s", "svc", "-a", "acct", "-w", "secret"},
           {"-i", "extra"},
       }) {
    auto run = adapter(args);
    EXPECT_EQ(run.exit_code, 2) << (args.empty() ? "<none>" : args[0]);
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
    EXPECT_EQ(run.err.find("secret\n"), std::string::npos);
  }
  // Checked once after the loop, since the record gathers the calls of all the runs.
  EXPECT_TRUE(calls().empty());
}

TEST_F(SecurityAdapterTest, MissingSecretToolIsSaidPlainly) {
  // Points the search for programs at a directory without a secret-tool.
  environment_.set("PATH", temp_.path("empty").string());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"find-generic-password", "-s", "svc", "-a", "acct", "-w"},
        std::vector<std::string>{"delete-generic-password", "-s", "svc", "-a", "acct"}}) {
    auto run = adapter(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("cannot run secret-tool (No such file or directory); install libsecret-tools"),
              std::string::npos)
        << run.err;
    // A missing program must not pass for a missing item, or a caller would take the account for
    // signed out.
    EXPECT_EQ(run.err.find(kNotFound), std::string::npos);
  }
  // 7b7d is valid hex for `{}`, so the failure comes from starting secret-tool and not from the
  // value.
  auto saved = adapter({"-i"}, "add-generic-password -U -s \"s\" -a \"a\" -X \"7b7d\"\n");
  EXPECT_EQ(saved.exit_code, 1);
  EXPECT_NE(saved.err.find("cannot run secret-tool"), std::string::npos) << saved.err;
}

}  // namespace
}  // namespace quillora
