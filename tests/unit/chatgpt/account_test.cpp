// Status, refresh and sign-out of the stored account, with an in-memory
// store and the real curl against a loopback token and revoke server.

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64url.h"
#include "base/clock.h"
#include "base/json.h"
#include "chatgpt/desktop.h"
#include "chatgpt/oauth/refresh.h"
#include "chatgpt/oauth/sign_out.h"
#include "chatgpt/oauth/status.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "unit/chatgpt/account_time.h"
#include "unit/chatgpt/memory_store.h"

namespace quillora::chatgpt::oauth {
namespace {

using namespace std::chrono_literals;
using crypto::StoredTokens;
using testing::MemoryStore;

using testing::clock_at_now;
using testing::id_token_with;
using testing::kNow;

const StoredTokens kStored{"access-1", "refresh-1", std::nullopt, "client-1", "ada@example.com", "gpt-5", kNow + 5};

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() {
    account_.context.environment = temp_.environment();
    account_.context.clock = clock_at_now();
  }

  ChatGptEndpoints endpoints() const {
    return ChatGptEndpoints(server_.base_url() + "/api/accounts/authorize", server_.base_url() + "/oauth/token",
                            server_.base_url() + "/oauth/revoke", server_.base_url() + "/v1/responses");
  }

  // `path` answers `reply` from now on, whatever was scripted before.
  void answer(const std::string& path, const test::HttpReply& reply) {
    server_.on("POST", path, [reply](const test::HttpRequest&) { return reply; });
  }

  test::TempHome temp_;
  test::LoopbackHttpServer server_;
  AccountContext account_;
};

// ---- Status ----

TEST_F(AccountTest, StatusShowsTheStoredAccountAndTheConfiguration) {
  MemoryStore empty;
  auto none = status_with(empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(to_json(*none).dump(),
            R"({"configured":false,"signedIn":false,"email":null,"model":"gpt-5",)"
            R"("notice":"This conversation is sent to OpenAI and counts toward your ChatGPT plan usage.",)"
            R"("manageUsageUrl":"https://chatgpt.com/#settings/ConnectedApps"})");

  StoredTokens expired = kStored;
  expired.expires_at = 1;
  expired.model = "gpt-other";
  MemoryStore stored(expired);
  auto signed_in = status_with(stored);
  ASSERT_TRUE(signed_in.has_value());
  EXPECT_EQ(*signed_in, (ChatGptStatus{false, true, "ada@example.com", "gpt-other"}));

  MemoryStore broken;
  broken.fail_loads_with("Invalid Keychain payload");
  EXPECT_EQ(status_with(broken).error(), "Invalid Keychain payload");
}

// ---- Refresh ----

TEST_F(AccountTest, RefreshWithoutARefreshTokenSendsNothingAndSignsOut) {
  for (std::optional<std::string> refresh : {std::optional<std::string>(), std::optional<std::string>("")}) {
    StoredTokens record = kStored;
    record.refresh_token = refresh;
    MemoryStore store(record);
    auto renewed = refresh_tokens_with(account_, store, endpoints(), record);
    ASSERT_FALSE(renewed.has_value());
    EXPECT_EQ(renewed.error(), kSessionExpired);
    EXPECT_FALSE(store.record().has_value());
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AccountTest, RefreshRefusalsDeleteTheAccountAndOtherFailuresKeepIt) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // none: the session-expired text, account deleted
  };
  const std::vector<Case> cases{
      {400, R"({"error":"invalid_grant"})", std::nullopt},
      {401, "", std::nullopt},
      {403, "", std::nullopt},
      {404, "", std::nullopt},
      {408, "", "ChatGPT token refresh failed (HTTP 408)."},
      {429, "", "ChatGPT token refresh failed (HTTP 429)."},
      {500, "", "ChatGPT token refresh failed (HTTP 500)."},
      {503, "", "ChatGPT token refresh failed (HTTP 503)."},
      {302, "", "ChatGPT token refresh failed (HTTP 302)."},
      {200, "not json", std::nullopt},
      {200, R"({"access_token":""})", std::nullopt},
      {200, R"({"access_token":7})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    answer("/oauth/token", test::HttpReply::json(c.body, c.status));
    MemoryStore store(kStored);
    auto renewed = refresh_tokens_with(account_, store, endpoints(), kStored);
    ASSERT_FALSE(renewed.has_value());
    EXPECT_EQ(renewed.error(), c.error.value_or(std::string(kSessionExpired)));
    EXPECT_EQ(store.record().has_value(), c.error.has_value());
  }
  const auto last = server_.requests().back();
  EXPECT_EQ(last.body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=client-1");
  EXPECT_EQ(last.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(last.header("Authorization").has_value());
}

TEST_F(AccountTest, RefreshThatCannotReachTheServiceKeepsTheAccount) {
  ChatGptEndpoints nowhere = endpoints();
  nowhere.token_url = "http://127.0.0.1:1/oauth/token";
  MemoryStore store(kStored);
  auto renewed = refresh_tokens_with(account_, store, nowhere, kStored);
  ASSERT_FALSE(renewed.has_value());
  EXPECT_EQ(renewed.error().substr(0, 49), "ChatGPT token refresh failed: HTTP request failed");
  EXPECT_EQ(store.record(), kStored);
}

TEST_F(AccountTest, RefreshBuildsTheNewRecordFromWhatTheReplyHolds) {
  const std::string new_id = id_token_with({{"email", "new@example.com"}, {"nonce", "unchecked"}});
  StoredTokens with_id = kStored;
  with_id.id_token = id_token_with({{"email", "old-token@example.com"}});
  struct Case {
    const char* name;
    StoredTokens current;
    std::string reply;
    StoredTokens expected;
  };
  const std::vector<Case> cases{
      {"everything new", kStored,
       R"({"access_token":"access-2","refresh_token":"refresh-2","id_token":")" + new_id + R"(","expires_in":60})",
       {"access-2", "refresh-2", new_id, "client-1", "new@example.com", "gpt-5", kNow + 60}},
      {"only an access token: the rest kept, no expiry", kStored, R"({"access_token":"access-2"})",
       {"access-2", "refresh-1", std::nullopt, "client-1", "ada@example.com", "gpt-5", std::nullopt}},
      {"the kept ID token gives the email", with_id, R"({"access_token":"access-2","refresh_token":""})",
       {"access-2", "refresh-1", with_id.id_token, "client-1", "old-token@example.com", "gpt-5", std::nullopt}},
      {"a negative expiry is none", kStored, R"({"access_token":"access-2","expires_in":-5})",
       {"access-2", "refresh-1", std::nullopt, "client-1", "ada@example.com", "gpt-5", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("/oauth/token", test::HttpReply::json(c.reply));
    MemoryStore store(c.current);
    auto renewed = refresh_tokens_with(account_, store, endpoints(), c.current);
    ASSERT_TRUE(renewed.has_value()) << renewed.error();
    EXPECT_EQ(*renewed, c.expected);
    EXPECT_EQ(store.record(), c.expected);
  }
}

// Two asks find the token expired at once. The service rotates refresh
// tokens and refuses a used one: without the lock the second refresh would
// be refused and delete the record the first had just saved.
TEST_F(AccountTest, TwoRefreshesAtOnceSpendTheRefreshTokenOnce) {
  std::mutex mutex;
  std::set<std::string> used;
  server_.on("POST", "/oauth/token", [&](const test::HttpRequest& request) {
    std::lock_guard hold(mutex);
    if (!used.insert(request.body).second) return test::HttpReply::json(R"({"error":"invalid_grant"})", 400);
    test::HttpReply reply = test::HttpReply::json(R"({"access_token":"access-2","refresh_token":"refresh-2"})");
    reply.delay = 200ms;
    return reply;
  });
  MemoryStore store(kStored);
  auto refresh = [&] { return refresh_tokens_with(account_, store, endpoints(), kStored); };
  auto first = std::async(std::launch::async, refresh);
  auto second = std::async(std::launch::async, refresh);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(a->access_token, "access-2");
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(store.record(), *a);
  EXPECT_EQ(store.saves(), 1);
}

TEST_F(AccountTest, ARefusalDeletesOnlyTheRefusedAccount) {
  // The store was signed out, or signed in anew, before this refresh ran.
  MemoryStore empty;
  auto gone = refresh_tokens_with(account_, empty, endpoints(), kStored);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), kSessionExpired);
  StoredTokens other = kStored;
  other.access_token = "signed-in-anew";
  MemoryStore replaced(other);
  auto theirs = refresh_tokens_with(account_, replaced, endpoints(), kStored);
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(*theirs, other);
  EXPECT_EQ(replaced.clears(), 0);
  EXPECT_TRUE(server_.requests().empty());
}

// ---- Sign-out ----

TEST_F(AccountTest, SignOutRevokesTheRightTokenAndAlwaysClears) {
  struct Case {
    const char* name;
    std::optional<StoredTokens> stored;
    int status;
    std::optional<std::string> revoked_form;  // none: no request
    ChatGptSignOutResult expected;
  };
  StoredTokens no_refresh = kStored;
  no_refresh.refresh_token.reset();
  StoredTokens empty_refresh = kStored;
  empty_refresh.refresh_token = "";
  const ChatGptSignOutResult kConfirmed{true, true, std::nullopt};
  const ChatGptSignOutResult kUnconfirmed{true, false, std::string(kRevocationWarning)};
  const std::vector<Case> cases{
      {"nothing stored", std::nullopt, 200, std::nullopt, kConfirmed},
      {"confirmed", kStored, 200, "token=refresh-1&client_id=client-1", kConfirmed},
      {"refused", kStored, 400, "token=refresh-1&client_id=client-1", kUnconfirmed},
      {"no refresh token: the access token", no_refresh, 200, "token=access-1&client_id=client-1", kConfirmed},
      {"an empty refresh token is still the one", empty_refresh, 200, "token=&client_id=client-1", kConfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("/oauth/revoke", test::HttpReply::json("{}", c.status));
    const std::size_t before = server_.requests().size();
    MemoryStore store;
    if (c.stored) store.save(*c.stored).value();
    auto result = sign_out_with(account_, store, endpoints());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
    EXPECT_FALSE(store.record().has_value());
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + (c.revoked_form ? 1 : 0));
    if (c.revoked_form) {
      EXPECT_EQ(requests.back().body, *c.revoked_form);
    }
  }
}

TEST_F(AccountTest, SignOutWhenTheServiceCannotBeReached) {
  ChatGptEndpoints nowhere = endpoints();
  nowhere.revoke_url = "http://127.0.0.1:1/oauth/revoke";
  MemoryStore store(kStored);
  auto result = sign_out_with(account_, store, nowhere);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(to_json(*result).dump(),
            R"({"signedOut":true,"remoteRevoked":false,"warning":"Could not confirm revocation on OpenAI's side. )"
            R"(You can remove the app from ChatGPT settings."})");
  EXPECT_FALSE(store.record().has_value());

  MemoryStore broken;
  broken.fail_loads_with("Invalid Keychain payload");
  EXPECT_EQ(sign_out_with(account_, broken, endpoints()).error(), "Invalid Keychain payload");
  EXPECT_EQ(broken.clears(), 0);
  ChatGptEndpoints bad = endpoints();
  bad.revoke_url = "http://localhost:1/revoke";
  EXPECT_EQ(sign_out_with(account_, store, bad).error(), "Disallowed ChatGPT endpoint: http://localhost:1/revoke");
}

}  // namespace
}  // namespace quillora::chatgpt::oauth
