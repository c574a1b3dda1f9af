#include "git/github_account/keychain.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/hex.h"
#include "support/standin.h"
#include "support/temp_home.h"
#include "fake_keychain.h"

namespace quillora::git::github_account::keychain {
namespace {

using Loaded = Result<std::optional<Credential>>;
const Loaded kAbsent{std::nullopt};
const std::unexpected<AccountError> kFailed{AccountError::kKeychain};

namespace fs = std::filesystem;
using testing_support::FakeKeychain;
using testing_support::kNotFoundError;

const Credential kAda{"ada-lovelace_1", "gho_Token123"};
const std::string kAdaJson = R"({"login":"ada-lovelace_1","token":"gho_Token123"})";


class KeychainTest : public ::testing::Test {
 protected:
  Keychain keychain() const { return Keychain(fake_.context(temp_)); }

  test::TempHome temp_;
  FakeKeychain fake_{temp_};
};

TEST(CredentialTest, ReadsThePrintedPasswordAsJsonOrHex) {
  struct Case {
    std::string name;
    std::string printed;
    std::optional<Credential> expected;
  };
  const std::string login64(64, 'a');
  const std::string token512(512, 'T');
  auto json = [](std::string_view login, std::string_view token) {
    return fmt::format(R"({{"login":"{}","token":"{}"}})", login, token);
  };
  const std::vector<Case> cases{
      {"json text", kAdaJson + "\n", kAda},
      {"lower-case hex", base::hex_encode(kAdaJson) + "\n", kAda},
      {"upper-case hex", base::hex_encode(kAdaJson, base::HexCase::kUpper), kAda},
      {"white space around", " \t\n" + kAdaJson + "\r\n", kAda},
      {"other members ignored", R"({"token":"gho_Token123","extra":[1],"login":"ada-lovelace_1"})", kAda},
      {"longest login and token", json(login64, token512), Credential{login64, token512}},
      {"odd-length hex", base::hex_encode(kAdaJson).substr(1), std::nullopt},
      {"empty password", "\n", std::nullopt},
      {"not a hex pair", "7g" + base::hex_encode(kAdaJson).substr(2), std::nullopt},
      {"login of 65 bytes", json(std::string(65, 'a'), "t"), std::nullopt},
      {"login with a dot", json("ada.l", "t"), std::nullopt},
      {"token with a dash", json("ada", "gho-x"), std::nullopt},
      {"token of 513 bytes", json("ada", std::string(513, 'T')), std::nullopt},
      {"empty login", json("", "t"), std::nullopt},
      {"missing token", R"({"login":"ada"})", std::nullopt},
      {"number for a login", R"({"login":7,"token":"t"})", std::nullopt},
      {"text after the object", kAdaJson + " x", std::nullopt},
      {"an array", "[1]", std::nullopt},
      {"not UTF-8", "{\"login\":\"a\xff\",\"token\":\"t\"}", std::nullopt},
      {"hex of text that is not UTF-8", base::hex_encode(std::string("{\"login\":\"\xff\",\"token\":\"t\"}")),
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_password(c.printed);
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << c.name;
      EXPECT_EQ(*read, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error(), AccountError::kKeychain) << c.name;
    }
  }
}

TEST(CredentialTest, ErrorNamesFollowTheirNumbers) {
  const std::vector<std::string> names{"unavailable", "busy",      "network", "invalidResponse",
                                       "authorization", "expired", "denied",  "cancelled",
                                       "browser",   "keychain",    "changed"};
  for (std::size_t value = 0; value < names.size(); ++value) {
    EXPECT_EQ(to_json(static_cast<AccountError>(value)), names[value]);
  }
  EXPECT_EQ(to_json(std::optional<AccountError>()), nullptr);
  EXPECT_EQ(credential_json(kAda), kAdaJson);
}

TEST_F(KeychainTest, LoadTellsNotFoundFromALockedKeychain) {
  EXPECT_EQ(keychain().load_from(kService), kAbsent);
  auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"find-generic-password", "-s", std::string(kService), "-a", "device-flow", "-w"}));
  EXPECT_EQ(calls[0].env_value("LC_ALL"), "C");

  fake_.put(kService, base::hex_encode(kAdaJson) + "\n");
  EXPECT_EQ(keychain().load_from(kService), Loaded(kAda));

  fake_.flag("locked");
  EXPECT_EQ(keychain().load_from(kService), kFailed);
  EXPECT_EQ(keychain().load(), kFailed);

  base::Context missing = fake_.context(temp_);
  missing.tools.security = temp_.path("no-such-tool").string();
  EXPECT_EQ(Keychain(missing).load(), kFailed);
  EXPECT_EQ(Keychain(missing).save(kAda), kFailed);
  EXPECT_EQ(Keychain(missing).clear(), kFailed);
}

TEST_F(KeychainTest, SaveSendsOneHexLineOnStandardInputAndReadsItBack) {
  ASSERT_TRUE(keychain().save(kAda).has_value());
  auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"-i"});
  EXPECT_EQ(calls[0].stdin_text, "add-generic-password -U -s \"com.quillora.desktop.github\" -a \"device-flow\" -X \"" +
                                     base::hex_encode(kAdaJson) + "\"\n");
  EXPECT_EQ(calls[1].argv[0], "find-generic-password");
  for (const auto& call : calls) {
    for (const auto& arg : call.argv) EXPECT_EQ(arg.find(kAda.token), std::string::npos);
    for (const auto& [name, value] : call.env) EXPECT_EQ(value.find(kAda.token), std::string::npos) << name;
    EXPECT_EQ(call.stdin_text.find(kAda.token), std::string::npos);
  }
  EXPECT_EQ(keychain().load(), Loaded(kAda));
}

TEST_F(KeychainTest, SaveFailsWhenTheToolOrTheReadBackDisagrees) {
  fake_.flag("refuse-save");
  EXPECT_EQ(keychain().save(kAda), kFailed);
  EXPECT_EQ(fake_.calls().size(), 1u) << "no read-back after a failed write";

  std::filesystem::remove(temp_.path("items/refuse-save"));
  fake_.flag("tamper");
  EXPECT_EQ(keychain().save(kAda), kFailed);
}

TEST_F(KeychainTest, LoadCopiesTheLegacyItemForward) {
  const std::string legacy = base::hex_encode(kAdaJson) + "\n";
  fake_.put(kLegacyService, legacy);
  EXPECT_EQ(keychain().load(), Loaded(kAda));
  EXPECT_EQ(fake_.item(kService), legacy);
  EXPECT_EQ(fake_.item(kLegacyService), legacy) << "the legacy item stays";

  // A current item wins and the legacy one is not read.
  fake_.put(kService, R"({"login":"grace","token":"t2"})");
  const std::size_t before = fake_.calls().size();
  EXPECT_EQ(keychain().load(), Loaded(Credential{"grace", "t2"}));
  EXPECT_EQ(fake_.calls().size(), before + 1);

  // An unreadable legacy item is an error, not an absent account.
  std::filesystem::remove(temp_.path(fs::path("items") / std::string(kService)));
  fake_.put(kLegacyService, "{");
  EXPECT_EQ(keychain().load(), kFailed);
}

TEST_F(KeychainTest, ClearDeletesBothItemsAndChecks) {
  EXPECT_TRUE(keychain().clear().has_value()) << "nothing to delete is no failure";

  fake_.put(kService, kAdaJson);
  fake_.put(kLegacyService, kAdaJson);
  EXPECT_TRUE(keychain().clear().has_value());
  EXPECT_FALSE(fake_.item(kService));
  EXPECT_FALSE(fake_.item(kLegacyService));

  // A legacy item that survives its delete is copied back by the check.
  fake_.put(kLegacyService, kAdaJson);
  fake_.flag(fmt::format("sticky-{}", kLegacyService));
  EXPECT_EQ(keychain().clear(), kFailed);
  EXPECT_TRUE(fake_.item(kService));
}

}  // namespace
}  // namespace quillora::git::github_account::keychain
