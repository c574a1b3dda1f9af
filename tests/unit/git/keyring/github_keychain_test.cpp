// The GitHub account store against a real Secret Service through the
// Keychain adapter: a gnome-keyring of this test process alone, on a private
// session bus (the test runs under tests/support/with-private-keyring).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/hex.h"
#include "base/process.h"
#include "fmt/format.h"
#include "git/github_account/keychain.h"

namespace quillora::git::github_account::keychain {
namespace {

using Loaded = Result<std::optional<Credential>>;
const Loaded kAbsent{std::nullopt};
const std::unexpected<AccountError> kFailed{AccountError::kKeychain};

const Credential kAda{"ada-lovelace", "gho_Secret123"};

class GitHubKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!environment_.get_non_empty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "needs a private keyring: run through ctest (dbus-run-session -- with-private-keyring)";
    }
  }

  Keychain keychain() const {
    base::Context context;
    context.tools.security = QUILLORA_SECURITY_ADAPTER;
    context.environment = environment_;
    return Keychain(context);
  }

  // Stores `printed` under `service` as an earlier version would have.
  void put(std::string_view service, std::string_view json) const {
    base::Command command(QUILLORA_SECURITY_ADAPTER, {"-i"});
    command.env_base(environment_);
    command.in = base::Stdio::from_bytes(fmt::format("add-generic-password -U -s \"{}\" -a \"device-flow\" -X \"{}\"\n",
                                                     service, base::hex_encode(json)));
    auto ran = base::run(command);
    ASSERT_TRUE(ran && ran->status.success());
  }

  base::Environment environment_ = base::Environment::capture();
};

TEST_F(GitHubKeyringTest, SaveLoadAndClear) {
  EXPECT_EQ(keychain().load(), kAbsent);
  ASSERT_TRUE(keychain().save(kAda).has_value());
  EXPECT_EQ(keychain().load(), Loaded(kAda));

  const Credential grace{"grace", "gho_Other"};
  ASSERT_TRUE(keychain().save(grace).has_value()) << "a save replaces the item";
  EXPECT_EQ(keychain().load_from(kService), Loaded(grace));

  ASSERT_TRUE(keychain().clear().has_value());
  EXPECT_EQ(keychain().load(), kAbsent);
}

TEST_F(GitHubKeyringTest, LegacyItemIsCopiedForwardAndClearedWithTheCurrentOne) {
  put(kLegacyService, R"({"login":"ada-lovelace","token":"gho_Secret123"})");
  EXPECT_EQ(keychain().load_from(kService), kAbsent);
  EXPECT_EQ(keychain().load(), Loaded(kAda));
  EXPECT_EQ(keychain().load_from(kService), Loaded(kAda));
  EXPECT_EQ(keychain().load_from(kLegacyService), Loaded(kAda));

  ASSERT_TRUE(keychain().clear().has_value());
  EXPECT_EQ(keychain().load_from(kService), kAbsent);
  EXPECT_EQ(keychain().load_from(kLegacyService), kAbsent);
}

}  // namespace
}  // namespace quillora::git::github_account::keychain
