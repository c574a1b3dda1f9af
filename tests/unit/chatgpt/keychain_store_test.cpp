/*
 * Runs the Keychain store against a fake `security` program and checks both sides of the exchange:
 * what the store makes of the tool's output and exit code, and which arguments and standard input
 * it sends. A test writes the fake's reply into a temporary home, builds a store on a context that
 * points there, calls it and reads back the recorded calls. Loading has three outcomes: tokens,
 * signed out (a value holding an empty optional) or an error text. Saving passes failures on,
 * while clearing succeeds even when the tool fails or cannot start.
 */
#include "chatgpt/crypto/keychain_store.h"

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "support/eventually.h"
#include "support/standin.h"
#include "support/temp_home.h"
#include "unit/chatgpt/own_children.h"

namespace quillora::chatgpt::crypto {
namespace {

namespace fs = std::filesystem;

const StoredTokens kFull{"access-A1", "refresh-R1", "id.token.x", "client-1", "ada@example.com", "gpt-5",
                         1'700'000'000};
const std::string kFullJson =
    R"({"access_token":"access-A1","refresh_token":"refresh-R1","id_token":"id.token.x","client_id":"client-1",)"
    R"("email":"ada@example.com","model":"gpt-5","expires_at":1700000000})";
// Only the three required fields are set; the four empty optionals are written as null and read
// back from null or from a missing key.
const StoredTokens kMinimal{"access-A1", std::nullopt, std::nullopt, "client-1", std::nullopt, "gpt-5", std::nullopt};

class KeychainStoreTest : public ::testing::Test {
 protected:
  base::Context context() const {
    base::Context context;
    context.tools = base::ToolPaths::standins(standins_);
    context.environment = temp_.environment();
    return context;
  }

  // A new reply also starts a new record of calls: the loops that answer once per case still
  // expect exactly one call after each.
  void answer(const test::StandinReply& reply) { test::write_standin(standins_, "security", reply); }
  void answer_with(std::string printed, int exit_code = 0) {
    test::StandinReply reply;
    reply.stdout_text = std::move(printed);
    reply.exit_code = exit_code;
    answer(reply);
  }
  std::vector<test::StandinCall> calls() const { return test::standin_calls(standins_, "security"); }

  // Declared before standins_, whose initialiser calls temp_.path(). Members are initialised in
  // declaration order, so swapping the two would use temp_ before it exists.
  test::TempHome temp_;
  fs::path standins_ = temp_.path("standins");
};

TEST_F(KeychainStoreTest, WrittenFormIsCompactOrderedJson) {
  EXPECT_EQ(to_json(kFull), kFullJson);
  EXPECT_EQ(to_json(kMinimal),
            R"({"access_token":"access-A1","refresh_token":null,"id_token":null,"client_id":"client-1",)"
            R"("email":null,"model":"gpt-5","expires_at":null})");
  // A quote, a backslash and a line feed need escapes in JSON, and the last two bytes are one
  // UTF-8 letter; the record must survive writing and parsing.
  StoredTokens quoted = kMinimal;
  quoted.access_token = "a\"b\\c\n\xc3\xa9";
  EXPECT_EQ(parse_stored_tokens(to_json(quoted)), quoted);
}

TEST_F(KeychainStoreTest, LoadsWhatTheToolPrints) {
  struct Case {
    std::string name;
    std::string printed;
    StoredTokens expected;
  };
  // The same record may arrive as plain JSON or as hex digits in either case, with or without
  // white space around it. Keys come in any order, unknown ones are skipped even when nested, and
  // a missing optional counts as null.
  const std::vector<Case> cases{
      {"json with line feed", kFullJson + "\n", kFull},
      {"lower-case hex", base::hex_encode(kFullJson) + "\n", kFull},
      {"upper-case hex", base::hex_encode(kFullJson, base::HexCase::kUpper), kFull},
      {"white space around", " \t\n" + kFullJson + "\r\n ", kFull},
      {"nulls", R"({"access_token":"access-A1","refresh_token":null,"id_token":null,"client_id":"client-1",)"
                R"("email":null,"model":"gpt-5","expires_at":null})",
       kMinimal},
      {"missing optionals and unknown keys",
       R"({"model":"gpt-5","extra":{"deep":[1,2]},"client_id":"client-1","access_token":"access-A1"})", kMinimal},
  };
  for (const auto& c : cases) {
    answer_with(c.printed);
    KeychainStore store(context());
    auto loaded = store.load();
    // The first check rules out an error, the second signed out; only then can the record be read
    // through two dereferences.
    ASSERT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error();
    ASSERT_TRUE(loaded->has_value()) << c.name;
    EXPECT_EQ(**loaded, c.expected) << c.name;
  }
  const auto recorded = calls();
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back().argv, (std::vector<std::string>{"find-generic-password", "-s", "vexa.desktop.chatgpt",
                                                            "-a", "chatgpt-oauth", "-w"}));
}

TEST_F(KeychainStoreTest, SignedOutWhenTheToolFindsNothingOrFails) {
  struct Case {
    std::string printed;
    int exit_code;
  };
  // Valid tokens printed with exit code 44 or 1 must be ignored, so the exit code counts before
  // the text. Blank output with exit code 0 means signed out, not a broken payload.
  for (const Case& c : {Case{"", 0}, Case{" \n\t ", 0}, Case{kFullJson, 44}, Case{kFullJson, 1}, Case{"", 36}}) {
    answer_with(c.printed, c.exit_code);
    KeychainStore store(context());
    auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_FALSE(loaded->has_value()) << c.printed << " / " << c.exit_code;
  }
}

TEST_F(KeychainStoreTest, UnreadablePayloadsFailAndStayInTheKeychain) {
  struct Case {
    std::string printed;
    std::string error;
  };
  const std::string no_model = R"({"access_token":"a","client_id":"c"})";
  // An odd number of digits (abc, 7b7), a letter outside hex (7g) and JSON that is no object ([1])
  // give the bare message without a detail. Hex is decoded before the fields are checked, so
  // no_model fails alike in both forms. In the UTF-8 case the five characters {"a": and the
  // opening quote take indexes 0 to 5, which puts the byte 0xff at index 6.
  const std::vector<Case> cases{
      {"abc", "Invalid Keychain payload"},
      {"7b7", "Invalid Keychain payload"},
      {"7g", "Invalid Keychain payload"},
      {"[1]", "Invalid Keychain payload"},
      {no_model, "Invalid Keychain payload: missing field `model`"},
      {base::hex_encode(no_model), "Invalid Keychain payload: missing field `model`"},
      {base::hex_encode(std::string("{\"a\":\"\xff\"}")),
       "Invalid UTF-8 Keychain payload: invalid utf-8 sequence of 1 bytes from index 6"},
      {R"({"access_token":"a","client_id":"c","model":1})",
       "Invalid Keychain payload: invalid type: integer `1`, expected a string"},
      {R"({"access_token":"a","client_id":"c","model":"m","expires_at":-1})",
       "Invalid Keychain payload: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    answer_with(c.printed);
    KeychainStore store(context());
    auto loaded = store.load();
    ASSERT_FALSE(loaded.has_value()) << c.printed;
    EXPECT_EQ(loaded.error(), c.error) << c.printed;
    // Only the read ran: a load never deletes.
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].argv[0], "find-generic-password");
  }

  // A repeated key, text after the closing brace and an object cut short; only the prefix of the
  // error is fixed here.
  for (const std::string& broken : std::vector<std::string>{R"({"model":"m","model":"m","access_token":"a","client_id":"c"})",
                                    kFullJson + "{}", std::string(R"({"access_token":)")}) {
    answer_with(broken);
    KeychainStore store(context());
    auto loaded = store.load();
    ASSERT_FALSE(loaded.has_value()) << broken;
    EXPECT_TRUE(loaded.error().starts_with("Invalid Keychain payload: ")) << loaded.error();
  }
}

TEST_F(KeychainStoreTest, SaveWritesOneHexLineOnStandardInput) {
  answer({});
  KeychainStore store(context());
  auto saved = store.save(kFull);
  ASSERT_TRUE(saved.has_value()) << saved.error();

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].argv, std::vector<std::string>{"-i"});
  // The whole command travels on standard input, since arguments show in the process list. Hex
  // digits need no escaping inside the quotes, and the line feed ends the command.
  EXPECT_EQ(recorded[0].stdin_text, "add-generic-password -U -s \"vexa.desktop.chatgpt\" -a \"chatgpt-oauth\" -X \"" +
                                        base::hex_encode(kFullJson) + "\"\n");
  // The tokens reach the tool only as hex on its standard input.
  for (const auto& [name, value] : recorded[0].env) {
    EXPECT_EQ(value.find("access-A1"), std::string::npos) << name;
  }
  EXPECT_EQ(recorded[0].stdin_text.find("access-A1"), std::string::npos);
}

TEST_F(KeychainStoreTest, FailedSaveReportsTheToolsError) {
  test::StandinReply reply;
  // White space at both ends is trimmed, and the byte 0xff, which is not valid UTF-8, comes out as
  // the replacement character (ef bf bd).
  reply.stderr_text = "  security: SecKeychainItemCreateFromContent: \xff denied\n";
  reply.exit_code = 45;
  answer(reply);
  KeychainStore store(context());
  auto saved = store.save(kMinimal);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            "Failed to save credentials to macOS Keychain: security: SecKeychainItemCreateFromContent: \xef\xbf\xbd "
            "denied");
}

TEST_F(KeychainStoreTest, ClearDeletesTheItemAndNeverFails) {
  for (int exit_code : {0, 44, 1}) {
    answer_with("", exit_code);
    KeychainStore store(context());
    EXPECT_TRUE(store.clear().has_value());
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].argv,
              (std::vector<std::string>{"delete-generic-password", "-s", "vexa.desktop.chatgpt", "-a", "chatgpt-oauth"}));
  }
}

TEST_F(KeychainStoreTest, AToolThatCannotStart) {
  // No stand-in written: nothing of that name exists.
  KeychainStore store(context());
  // A tool that cannot be started is an error for load, unlike one that runs and exits with a
  // failure, which reads as signed out.
  auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Failed to read macOS Keychain: No such file or directory");
  auto saved = store.save(kMinimal);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to invoke macOS Keychain: No such file or directory");
  EXPECT_TRUE(store.clear().has_value());
}

TEST_F(KeychainStoreTest, TheToolIsFoundByBareNameOnTheSearchPath) {
  answer_with(kFullJson);
  base::Context bare = context();
  // A name without a slash is looked up in the search path of the context's environment, so the
  // outcome changes with that environment alone.
  bare.tools.security_on_path = "security";
  bare.environment = temp_.environment({standins_});
  auto loaded = KeychainStore(bare).load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, kFull);

  bare.environment = temp_.environment();
  auto missing = KeychainStore(bare).load();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to read macOS Keychain: No such file or directory");
}

TEST_F(KeychainStoreTest, AToolThatExitsWithoutReadingLeavesNoChild) {
  struct Case {
    int exit_code;
    std::string error;
  };
  StoredTokens big = kMinimal;
  // The token becomes 2,097,152 hex digits, so the write cannot finish before the tool exits, and
  // then it fails.
  big.access_token.assign(1 << 20, 'a');  // more than a pipe holds
  // With exit code 0 the failed write is all there is to report; with exit code 3 the tool's own
  // message wins over the broken pipe.
  for (const Case& c : {Case{0, "Broken pipe"}, Case{3, "Failed to save credentials to macOS Keychain: gone"}}) {
    test::StandinReply reply;
    reply.read_stdin = false;
    reply.exit_code = c.exit_code;
    reply.stderr_text = c.exit_code == 0 ? "" : "gone\n";
    answer(reply);
    KeychainStore store(context());
    auto saved = store.save(big);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_TRUE(testing::own_children().empty());
  }
}

TEST_F(KeychainStoreTest, AStopEndsAToolThatHangs) {
  test::StandinReply reply;
  reply.stdout_text = kFullJson;
  reply.sleep_seconds = 60;
  answer(reply);
  std::stop_source quit;
  // Waits for the recorded call so that the stop hits a running tool and not one yet to start. If
  // that wait times out, the stop is still requested, so load does not sit out the full sleep.
  std::jthread quitter([&] {
    EXPECT_TRUE(test::eventually([&] { return !calls().empty(); })) << "the tool never started";
    quit.request_stop();
  });
  KeychainStore store(context(), quit.get_token());
  // Ended by the stop, the tool reads as signed out.
  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(testing::own_children().empty());
}

}  // namespace
}  // namespace quillora::chatgpt::crypto
