// Sign-in, refresh and sign-out on the real Keychain adapter over a private
// Secret Service, with the real curl against a loopback token server.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "chatgpt/crypto/keychain_store.h"
#include "chatgpt/oauth/refresh.h"
#include "chatgpt/oauth/sign_in.h"
#include "chatgpt/oauth/sign_out.h"
#include "support/http_server.h"
#include "unit/chatgpt/test_browser.h"

namespace quillora::chatgpt::oauth {
namespace {

using namespace std::chrono_literals;

TEST(AccountOnKeyring, SignInRefreshAndSignOut) {
  base::Environment environment = base::Environment::capture();
  if (!environment.get_non_empty("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "needs a private keyring: run through ctest (dbus-run-session -- with-private-keyring)";
  }
  AccountContext account;
  account.context.tools.security_on_path = QUILLORA_SECURITY_ADAPTER;
  account.context.environment = environment;
  crypto::KeychainStore store(account.context);
  // Comes before the endpoints, which are built from the address this server listens on.
  test::LoopbackHttpServer server;
  const ChatGptEndpoints endpoints(server.base_url() + "/authorize", server.base_url() + "/token",
                                   server.base_url() + "/revoke", server.base_url() + "/v1/responses");
  // The two answers to /token are used in order: the first for the sign-in's code, the second for
  // the refresh. The second has no refresh_token, so the refresh has to keep the old one.
  server.on("POST", "/token", test::HttpReply::json(R"({"access_token":"access-1","refresh_token":"refresh-1"})"));
  server.on("POST", "/token", test::HttpReply::json(R"({"access_token":"access-2","expires_in":60})"));
  server.on("POST", "/revoke", test::HttpReply::json("{}"));

  // {state} is filled in with the state of the running sign-in; the listener finishes on no other
  // value.
  testing::TestBrowser browser({testing::Visit::get("/callback?code=c&state={state}")});
  CallbackLimits limits;
  limits.wait = 10s;
  auto status = sign_in_with(account, store, endpoints, "client-1", limits, browser.opener());
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(status->signed_in);
  EXPECT_TRUE(status->configured);
  auto stored = store.load();
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->access_token, "access-1");

  // Starts from the record read back from the keyring, so it also depends on the sign-in having
  // stored the refresh token.
  auto renewed = refresh_tokens_with(account, store, endpoints, **stored);
  ASSERT_TRUE(renewed.has_value()) << renewed.error();
  EXPECT_EQ(renewed->refresh_token, "refresh-1");
  // The refresh itself writes the new tokens; the test does not save them.
  EXPECT_EQ(store.load().value()->access_token, "access-2");

  auto signed_out = sign_out_with(account, store, endpoints);
  ASSERT_TRUE(signed_out.has_value()) << signed_out.error();
  EXPECT_TRUE(signed_out->remote_revoked);
  EXPECT_FALSE(store.load().value().has_value());
  // The revocation is the last request and names refresh-1, the token from the first answer, which
  // outlived the refresh in the keyring.
  EXPECT_EQ(server.requests().back().body, "token=refresh-1&client_id=client-1");
}

}  // namespace
}  // namespace quillora::chatgpt::oauth
