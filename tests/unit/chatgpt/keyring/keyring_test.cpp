// The Keychain store and its adapter against a real Secret Service: a
// gnome-keyring of this test process alone, on a private session bus (the
// test runs under tests/support/with-private-keyring).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/hex.h"
#include "base/process.h"
#include "base/tools.h"
#include "chatgpt/crypto/keychain_store.h"

namespace quillora::chatgpt::crypto {
namespace {

constexpr std::string_view kNotFound =
    "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain.";

const StoredTokens kTokens{"access-A1", "refresh-R1", "id.token.x", "client-1", "ada@example.com", "gpt-5",
                           1'700'000'000};

// The store and the direct adapter calls both use environment_, so they reach the same keyring;
// items that a test leaves behind stay there.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!environment_.get_non_empty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "needs a private keyring: run through ctest (dbus-run-session -- with-private-keyring)";
    }
    // Nothing can unlock it again without a person at a prompt; ctest gives
    // every test a keyring of its own.
    if (keyring_locked_) GTEST_SKIP() << "an earlier test of this process locked the keyring: run one test per process";
  }

  base::Context context() const {
    base::Context context;
    context.tools.security_on_path = QUILLORA_SECURITY_ADAPTER;
    context.environment = environment_;
    return context;
  }

  // Runs a command to its end with `input` on standard input. If it cannot be started, the test is
  // marked failed and an empty Output comes back, so callers can go on without a check of their
  // own.
  base::Output run(std::vector<std::string> argv, std::string input = {}) const {
    auto command = base::Command::from_argv(std::move(argv));
    command.env_base(environment_);
    command.in = base::Stdio::from_bytes(std::move(input));
    auto output = base::run(command);
    EXPECT_TRUE(output.has_value()) << output.error().text;
    return output ? std::move(*output) : base::Output{};
  }

  base::Output adapter(std::vector<std::string> args, std::string input = {}) const {
    args.insert(args.begin(), QUILLORA_SECURITY_ADAPTER);
    return run(std::move(args), std::move(input));
  }

  // Items listed for the store's service and account, locked ones included.
  std::size_t items_listed() const {
    auto output = run({"secret-tool", "search", "--all", "service", std::string(kKeychainService), "account",
                       std::string(kKeychainAccount)});
    std::size_t items = 0;
    // Each item in the listing opens with a bracketed line. The first bracket may stand at the
    // very start; later ones count only right after a line feed, so brackets inside later values
    // are passed over. For "[/1]\nlabel = x\n[/2]\n" the matches are at 0 and 14, which gives 2;
    // empty output gives 0.
    for (std::size_t at = output.out.find('['); at != std::string::npos; at = output.out.find("\n[", at + 1)) ++items;
    return items;
  }

  void lock_keyring() const {
    auto output = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                       "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                       "array:objpath:/org/freedesktop/secrets/aliases/default"});
    // A failed assertion leaves only this function, so the flag is set just when the lock call
    // succeeded, and the calling test runs on.
    ASSERT_TRUE(output.status.success()) << output.err;
    keyring_locked_ = true;
  }

  base::Environment environment_ = base::Environment::capture();
  // Static because gtest builds a new fixture for every test, while the keyring stays locked for
  // the rest of the process.
  static inline bool keyring_locked_ = false;
};

TEST_F(KeyringTest, SaveThenLoadGivesTheSameRecord) {
  KeychainStore store(context());
  auto before = store.load();
  ASSERT_TRUE(before.has_value()) << before.error();
  // Holds only in a fresh keyring: an item saved by an earlier test in the same keyring would be
  // found here.
  EXPECT_FALSE(before->has_value());

  ASSERT_TRUE(store.save(kTokens).has_value());
  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, kTokens);
}

TEST_F(KeyringTest, ASecondSaveReplacesTheFirst) {
  KeychainStore store(context());
  ASSERT_TRUE(store.save(kTokens).has_value());
  StoredTokens renewed = kTokens;
  renewed.access_token = "access-A2";
  // The second record lacks a field that the first one had, so the save must replace the stored
  // payload whole and not merge into it. The e-mail adds a letter outside ASCII.
  renewed.refresh_token.reset();
  renewed.email = "caf\xc3\xa9@example.com";
  ASSERT_TRUE(store.save(renewed).has_value());

  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, renewed);
  // The load could look right with two items stored; the count shows that the old one is gone.
  EXPECT_EQ(items_listed(), 1u);
}

TEST_F(KeyringTest, ClearForgetsTheItemAndClearingNothingSucceeds) {
  KeychainStore store(context());
  ASSERT_TRUE(store.save(kTokens).has_value());
  EXPECT_TRUE(store.clear().has_value());
  EXPECT_EQ(items_listed(), 0u);
  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(store.clear().has_value());
}

TEST_F(KeyringTest, LockedKeyringReadsAsSignedOut) {
  KeychainStore store(context());
  ASSERT_TRUE(store.save(kTokens).has_value());
  // The adapter exits with a failure when the keyring is locked, and load turns a failing exit
  // code into signed out.
  lock_keyring();
  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  // Still there, only out of reach.
  EXPECT_EQ(items_listed(), 1u);
}

TEST_F(KeyringTest, NoSecretServiceReadsAsSignedOutAndFailsASave) {
  base::Context without = context();
  // A bus address where nothing listens: secret-tool finds no service.
  without.environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillora-test-bus");
  KeychainStore store(without);
  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  // The failure that load hid is reported by save, with the adapter's own message after the
  // prefix.
  auto saved = store.save(kTokens);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("Failed to save credentials to macOS Keychain: quillora-security: "))
      << saved.error();
  EXPECT_EQ(saved.error().find("access-A1"), std::string::npos);
}

// ---- The adapter as the GitHub account's store uses it ----

TEST_F(KeyringTest, AdapterTellsMissingFromLocked) {
  const std::vector<std::string> find{"find-generic-password", "-s", "com.quillora.desktop.github", "-a",
                                      "device-flow", "-w"};
  auto missing = adapter(find);
  EXPECT_EQ(missing.status.code(), 44);
  EXPECT_NE(missing.err.find(kNotFound), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("could not be found in the keychain"), std::string::npos);

  const std::string login = R"({"login":"ada","token":"gho_abc"})";
  auto added = adapter({"-i"}, "add-generic-password -U -s \"com.quillora.desktop.github\" -a \"device-flow\" -X \"" +
                                   base::hex_encode(login) + "\"\n");
  ASSERT_EQ(added.status.code(), 0) << added.err;
  auto found = adapter(find);
  EXPECT_EQ(found.status.code(), 0) << found.err;
  // The password went in as hex and comes out as plain text with a line feed added.
  EXPECT_EQ(found.out, login + "\n");

  lock_keyring();
  auto locked = adapter(find);
  // A missing item gives 44 and the not-found text. A locked one must give neither, so that a
  // caller looking at the code or at the text can tell the two apart.
  EXPECT_NE(locked.status.code(), 0);
  EXPECT_NE(locked.status.code(), 44);
  EXPECT_EQ(locked.err.find("could not be found in the keychain"), std::string::npos) << locked.err;
  EXPECT_EQ(locked.out, "");
}

TEST_F(KeyringTest, AdapterStoresLongLinesWholeOrNotAtAll) {
  const std::vector<std::string> find{"find-generic-password", "-s", "com.quillora.desktop.github", "-a",
                                      "device-flow", "-w"};
  auto line_for = [](const std::string& json) {
    return "add-generic-password -U -s \"com.quillora.desktop.github\" -a \"device-flow\" -X \"" +
           base::hex_encode(json) + "\"\n";
  };
  // The text before the token has 24 characters and the closing quote and brace are 2 more, so a
  // size of 8192 gives 8166 times x. A size below 26 would wrap around in the unsigned
  // subtraction.
  auto login_of_size = [](std::size_t size) {
    std::string json = R"({"login":"ada","token":")";
    json += std::string(size - json.size() - 2, 'x');
    return json + "\"}";
  };

  // The longest password secret-tool keeps whole.
  const std::string largest = login_of_size(8192);
  auto added = adapter({"-i"}, line_for(largest));
  ASSERT_EQ(added.status.code(), 0) << added.err;
  auto found = adapter(find);
  // EXPECT_TRUE on the comparison prints only the size on failure, where EXPECT_EQ would print two
  // texts of 8 KB.
  EXPECT_TRUE(found.out == largest + "\n") << found.out.size();

  // A 20 KB line: refused, and the stored item is left as it was instead of
  // being replaced by a cut-off copy.
  const std::string too_long = login_of_size(10'000);
  // 10,000 bytes make 20,000 hex digits, and the rest of the command comes on top.
  ASSERT_GT(line_for(too_long).size(), 20'000u);
  auto refused = adapter({"-i"}, line_for(too_long));
  EXPECT_EQ(refused.status.code(), 1);
  EXPECT_NE(refused.err.find("at most 8192"), std::string::npos) << refused.err;
  found = adapter(find);
  EXPECT_TRUE(found.out == largest + "\n") << found.out.size();

  auto deleted = adapter({"delete-generic-password", "-s", "com.quillora.desktop.github", "-a", "device-flow"});
  EXPECT_EQ(deleted.status.code(), 0) << deleted.err;
  // With the item gone, a delete gives the same code and text as a search that finds nothing.
  auto deleted_again = adapter({"delete-generic-password", "-s", "com.quillora.desktop.github", "-a", "device-flow"});
  EXPECT_EQ(deleted_again.status.code(), 44);
  EXPECT_NE(deleted_again.err.find(kNotFound), std::string::npos) << deleted_again.err;
}

}  // namespace
}  // namespace quillora::chatgpt::crypto
