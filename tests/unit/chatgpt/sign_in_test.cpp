// The sign-in against a browser of the test over real TCP and a loopback
// token server reached through the real curl.

#include "chatgpt/oauth/sign_in.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64url.h"
#include "base/clock.h"
#include "base/hash.h"
#include "base/json.h"
#include "chatgpt/crypto/encoding.h"
#include "chatgpt/desktop.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "unit/chatgpt/account_time.h"
#include "unit/chatgpt/memory_store.h"
#include "unit/chatgpt/own_children.h"
#include "unit/chatgpt/test_browser.h"

namespace quillora::chatgpt::oauth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using crypto::StoredTokens;
using testing::MemoryStore;
using testing::TestBrowser;
using testing::Visit;

using testing::clock_at_now;
using testing::id_token_with;
using testing::kNow;

// The account already in the store when a sign-in starts. Failing sign-ins must leave it exactly
// as it is here, so tests compare the whole record with it. The token replies name no model, and a
// successful sign-in is still expected to end with this record's "gpt-5".
const StoredTokens kEarlier{"old-access", "old-refresh", std::nullopt, "client-1", "old@example.com", "gpt-5",
                            std::nullopt};

// Leaves {state} in the target for TestBrowser to fill in, since the state exists only once the
// sign-in has built its authorize URL. The code goes into the query as given, so a caller has to
// pass it already percent-encoded.
Visit good_callback(const std::string& code = "the-code") {
  return Visit::get("/callback?code=" + code + "&state={state}");
}

// Joins the three sides of a sign-in: TestBrowser plays the user's browser, server_ plays the
// token endpoint, and store_ receives the result. sign_in() blocks on the test's thread while the
// browser makes its visits on a thread of its own, so the token reply has to be registered before
// the call. GoogleTest builds a new fixture for each test, so nothing carries over between tests,
// though cases looped inside one test do share it.
class SignInTest : public ::testing::Test {
 protected:
  SignInTest() {
    // The account gets the temporary home's environment and a manual clock, so an expiry can be
    // checked exactly: expires_in 3600 must give kNow + 3600, however long the test runs.
    account_.context.environment = temp_.environment();
    account_.context.clock = clock_;
  }

  ChatGptEndpoints endpoints() const {
    return ChatGptEndpoints(server_.base_url() + "/api/accounts/authorize", server_.base_url() + "/oauth/token",
                            server_.base_url() + "/oauth/revoke", server_.base_url() + "/v1/responses");
  }

  // The token endpoint answers `status` with `reply`, where {nonce} stands
  // for the nonce the browser was sent.
  void token_reply(TestBrowser& browser, std::string reply, int status = 200) {
    // The body is built when the request arrives, not here, because the nonce is unknown until the
    // opener has received the authorize URL. The reply and the status are copied, but the browser
    // is captured by reference and must outlive the exchange. The table test registers this route
    // again for each case and counts on the newest handler answering.
    server_.on("POST", "/oauth/token", [&browser, reply, status](const test::HttpRequest&) {
      std::string body = reply;
      const std::string id_token =
          id_token_with({{"email", "ada@example.com"}, {"nonce", browser.param("nonce")}});
      // 10 is the length of "{id_token}". Each search starts again from the front, and the loop
      // ends because an encoded token does not contain the placeholder. Replies without it, such
      // as "<html>", go out unchanged.
      for (auto at = body.find("{id_token}"); at != std::string::npos; at = body.find("{id_token}")) {
        body.replace(at, 10, id_token);
      }
      return test::HttpReply::json(body, status);
    });
  }

  // Returns once the sign-in has succeeded, failed or run out of time. The browser may still be
  // reading its last reply by then, so check the visits through replies(), which joins its thread
  // first.
  std::expected<ChatGptStatus, std::string> sign_in(TestBrowser& browser, CallbackLimits limits = fast_limits()) {
    return sign_in_with(account_, store_, endpoints(), "client-1", limits, browser.opener());
  }

  static CallbackLimits fast_limits() {
    CallbackLimits limits;
    // Bounds the whole wait for a callback. It has to leave room for several connections that each
    // use up the 2 s below: the slow case has a trickle and a silent visit, about 4 s together,
    // before the good callback comes.
    limits.wait = 10s;
    // A browser's request comes at once, but a busy machine may hold the
    // sending thread back: long for that, short beside a trickle that takes
    // several times as long.
    limits.per_connection = 2s;
    return limits;
  }

  test::TempHome temp_;
  test::LoopbackHttpServer server_;
  // Shared with the account's context, so the sign-in and the test read the same fixed time.
  std::shared_ptr<base::ManualClock> clock_ = clock_at_now();
  AccountContext account_;
  MemoryStore store_{kEarlier};
};

// Runs each script of visits through a complete sign-in and checks three results: what the browser
// was sent, the returned status or error, and the stored record. The success page is sent before
// the code is exchanged, so cases that fail at the token endpoint still expect kSignedIn in the
// browser.
TEST_F(SignInTest, TheBrowsersVisitsAndTheTokenReplies) {
  const std::string kGood = R"({"access_token":"at-1","refresh_token":"rt-1","id_token":"{id_token}","expires_in":3600})";
  const std::string kNotFound(kNotFoundReply);
  const std::string kSignedIn(kSignedInReply);
  const std::string kMismatch(kStateMismatchReply);
  // Filled by position, so a case that sets a late field must spell out those before it: the ones
  // with their own expiry pass std::nullopt as the error first. Fields left off keep the defaults
  // of a good sign-in.
  struct Case {
    const char* name;
    std::vector<Visit> visits;
    std::string token_reply = R"({"access_token":"at-1","refresh_token":"rt-1","id_token":"{id_token}","expires_in":3600})";
    int token_status = 200;
    // One entry per visit, in order, holding everything received until the listener closed the
    // connection.
    std::vector<std::string> replies;
    // The error text; none for a sign-in that succeeds.
    std::optional<std::string> error = std::nullopt;
    // The clock's time plus expires_in. No expiry is stored when expires_in is absent, a string or
    // a fraction, and a sum too large for 64 bits stops at the largest value instead of wrapping
    // round to a time in the past.
    std::optional<std::uint64_t> expires_at = kNow + 3600;
    std::optional<std::string> email = "ada@example.com";
  };
  // Carries the right state and a code, so a listener that accepted the overlong line would show
  // up as a success page in place of the expected kNotFound. No line end is ever sent.
  const std::string long_line = "GET /callback?code=x&state={state}&pad=" + std::string(10'000, 'a');
  // Some numbers worth knowing when editing: the reply cut inside a token is 49 characters long,
  // so the parser reports column 50, just past its end. The visit sent a byte at a time is 72
  // bytes once the 32-character state is in, about 7 s at 100 ms a byte, well over the 2 s allowed
  // to one connection.
  const std::vector<Case> cases{
      {"favicon and root first", {Visit::get("/favicon.ico"), Visit::get("/"), good_callback()}, kGood, 200,
       {kNotFound, kNotFound, kSignedIn}},
      {"silence, then the callback", {Visit{""}, good_callback()}, kGood, 200, {kNotFound, kSignedIn}},
      {"a connection closed at once, a line cut short by the end", 
       {Visit{"", 0, 0ms, true}, Visit{"GET /favicon.ico", 0, 0ms, true}, good_callback()}, kGood, 200,
       {kNotFound, kNotFound, kSignedIn}},
      {"denied", {Visit::get("/callback?error=access_denied&state={state}")}, kGood, 200,
       {std::string(kDeniedReply)}, "ChatGPT sign-in failed: access_denied"},
      {"an error without the state is a state mismatch, and the wait goes on",
       {Visit::get("/callback?error=access_denied&state=guess"), Visit::get("/callback?code=c&state=guess"),
        good_callback()},
       kGood, 200, {kMismatch, kMismatch, kSignedIn}},
      {"an empty error is ignored", {Visit::get("/callback?code=c&error=&state={state}")}, kGood, 200, {kSignedIn}},
      {"the later state counts", {Visit::get("/callback?state=wrong&code=c&state={state}")}, kGood, 200,
       {kSignedIn}},
      {"no code", {Visit::get("/callback?state={state}")}, kGood, 200, {std::string(kMissingCodeReply)},
       "ChatGPT sign-in failed: missing authorization code."},
      {"400 after the success page", {good_callback()}, R"({"error":"invalid_grant"})", 400, {kSignedIn},
       "ChatGPT token exchange failed (400)."},
      {"a reply that is not JSON", {good_callback()}, "<html>", 200, {kSignedIn}, "Invalid token JSON: "},
      {"a reply cut inside a token: the error keeps the place, not the bytes", {good_callback()},
       R"({"access_token":"at-1","refresh_token":"rt-LEAKED)", 200, {kSignedIn},
       "Invalid token JSON: syntax error while parsing value - invalid string: missing closing quote at line 1 "
       "column 50"},
      {"no access token", {good_callback()}, R"({"refresh_token":"rt"})", 200, {kSignedIn},
       "ChatGPT token exchange returned no access token."},
      {"no id_token: no nonce check, the reply's email", {good_callback()},
       R"({"access_token":"at-1","email":"top@example.com","expires_in":3600})", 200, {kSignedIn}, std::nullopt,
       kNow + 3600, "top@example.com"},
      {"another nonce", {good_callback()},
       R"({"access_token":"at-1","id_token":")" + id_token_with({{"nonce", "not-ours"}}) + R"("})", 200,
       {kSignedIn}, "ChatGPT sign-in rejected: OAuth nonce mismatch."},
      {"expires_in as a string", {good_callback()},
       R"({"access_token":"at-1","id_token":"{id_token}","expires_in":"3600"})", 200, {kSignedIn}, std::nullopt,
       std::nullopt},
      {"expires_in as a fraction", {good_callback()},
       R"({"access_token":"at-1","id_token":"{id_token}","expires_in":3600.5})", 200, {kSignedIn}, std::nullopt,
       std::nullopt},
      {"expires_in past the largest time", {good_callback()},
       R"({"access_token":"at-1","id_token":"{id_token}","expires_in":18446744073709551615})", 200, {kSignedIn},
       std::nullopt, std::numeric_limits<std::uint64_t>::max()},
      {"an empty access token is taken", {good_callback()}, R"({"access_token":"","id_token":"{id_token}"})", 200,
       {kSignedIn}, std::nullopt, std::nullopt},
      {"a line past 8192 bytes, one a byte at a time, silence; then the callback",
       {Visit{long_line}, Visit{"GET /callback?code=x&state={state} HTTP/1.1\r\n\r\n", 1, 100ms}, Visit{""},
        good_callback()},
       kGood, 200, {kNotFound, kNotFound, kNotFound, kSignedIn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have replaced the record with its own, so each case starts again from
    // the known account.
    store_.save(kEarlier).value();
    TestBrowser browser(c.visits);
    token_reply(browser, c.token_reply, c.token_status);
    auto status = sign_in(browser);
    // Compared before the branches below, so the visits are checked for failing sign-ins too. The
    // call also waits for the browser's thread, which may store its last reply after sign_in() has
    // returned.
    EXPECT_EQ(browser.replies(), c.replies);
    if (c.error) {
      ASSERT_FALSE(status.has_value());
      // Compares only as many characters as the case gives, so "Invalid token JSON: " matches
      // whatever detail the parser adds after it.
      EXPECT_EQ(status.error().substr(0, c.error->size()), *c.error);
      EXPECT_EQ(store_.record(), kEarlier) << "a failed sign-in keeps the earlier account";
      continue;
    }
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(*status, (ChatGptStatus{true, true, c.email, "gpt-5"}));
    auto stored = store_.record();
    ASSERT_TRUE(stored.has_value());
    // The token reply carries neither of these two: the client id is the one passed to
    // sign_in_with, and the model matches the earlier account's.
    EXPECT_EQ(stored->client_id, "client-1");
    EXPECT_EQ(stored->model, "gpt-5");
    EXPECT_EQ(stored->expires_at, c.expires_at);
    EXPECT_EQ(stored->email, c.email);
  }
}

TEST_F(SignInTest, TheAuthorizeUrlAndTheExchangeFormCarryTheRightValues) {
  // Decodes to "a/b c+d", with the bare plus read as a space. The exchange must encode it afresh,
  // which gives a%2Fb%20c%2Bd in the form below: a space as %20 and a real plus as %2B.
  TestBrowser browser({good_callback("a%2Fb+c%2Bd")});
  token_reply(browser, R"({"access_token":"at-1","refresh_token":"","id_token":"{id_token}"})");
  auto status = sign_in(browser);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(browser.replies(), std::vector<std::string>{std::string(kSignedInReply)});

  const std::string url = browser.authorize_url();
  const std::string verifier_free_prefix = endpoints().authorize_url + "?response_type=code&client_id=client-1&redirect_uri=";
  EXPECT_EQ(url.substr(0, verifier_free_prefix.size()), verifier_free_prefix);
  const std::string redirect = browser.param("redirect_uri");
  // The port, challenge, state and nonce are read back from the URL under test, as they are not
  // known beforehand. What this comparison pins is the order of the parameters, their encoding and
  // the fixed values; the lengths and the verifier are checked separately.
  const std::string expected =
      verifier_free_prefix + crypto::url_encode(redirect) +
      "&scope=openid%20profile%20email%20offline_access%20resource.invoke%20chatgpt.tokens.use.direct"
      "&code_challenge=" + browser.param("code_challenge") + "&code_challenge_method=S256&state=" +
      browser.param("state") + "&nonce=" + browser.param("nonce") + "&resource=https%3A%2F%2Fapi.openai.com%2Fv1";
  EXPECT_EQ(url, expected);
  EXPECT_EQ(redirect.substr(0, 17), "http://127.0.0.1:");
  EXPECT_EQ(redirect.substr(redirect.size() - 9), "/callback");
  // A SHA-256 digest is 32 bytes, which makes 43 base64url characters without padding.
  EXPECT_EQ(browser.param("code_challenge").size(), 43u);
  EXPECT_EQ(browser.param("state").size(), 32u);
  EXPECT_EQ(browser.param("nonce").size(), 32u);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
  // query_of() starts reading after a question mark, so one is put in front to let it parse the
  // form body.
  const auto form = TestBrowser::query_of("?" + requests[0].body);
  const std::string verifier = form.at("code_verifier");
  // Ties the two halves of PKCE together: the verifier sent to the token endpoint must hash to the
  // challenge that the browser carried in the authorize URL.
  EXPECT_EQ(base::base64url_encode(base::sha256(verifier)), browser.param("code_challenge"));
  EXPECT_EQ(requests[0].body, "grant_type=authorization_code&code=a%2Fb%20c%2Bd&redirect_uri=" +
                                  crypto::url_encode(redirect) + "&client_id=client-1&code_verifier=" + verifier +
                                  "&resource=https%3A%2F%2Fapi.openai.com%2Fv1");
  // Empty strings are kept as they came.
  EXPECT_EQ(store_.record()->refresh_token, "");
}

TEST_F(SignInTest, NoVisitTimesOutAndTheListenerIsGone) {
  // Without visits the opener still reports success, so the sign-in goes on to wait for a callback
  // that does not come.
  TestBrowser browser({});
  CallbackLimits limits = fast_limits();
  limits.wait = 200ms;
  auto status = sign_in(browser, limits);
  ASSERT_FALSE(status.has_value());
  // The text is fixed: it says 5 minutes although this test waits 200 ms.
  EXPECT_EQ(status.error(), "ChatGPT sign-in timed out after 5 minutes.");
  EXPECT_EQ(store_.record(), kEarlier);
  EXPECT_TRUE(server_.requests().empty());
  // The page that comes back later finds nothing listening.
  TestBrowser late({good_callback()});
  (void)late.opener()(browser.authorize_url());
  EXPECT_EQ(late.replies(), std::vector<std::string>{"<refused>"});
}

// The limit is 60 s and the check allows 30 s, so a pass means that the stop ended the wait, not
// the timeout. The gap leaves a slow machine plenty of room.
TEST_F(SignInTest, AStopEndsTheWaitLongBeforeItsLimit) {
  std::stop_source stop;
  // Has to be set before the sign-in starts. The source is declared ahead of the jthread, so the
  // thread is joined before the source it uses goes away.
  account_.stop = stop.get_token();
  TestBrowser browser({});
  CallbackLimits limits = fast_limits();
  limits.wait = 60s;
  // The pause is deliberate: on most runs the stop comes while the sign-in
  // waits; one that comes first must end it just the same.
  std::jthread quit([&stop] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto status = sign_in(browser, limits);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), kStopped);
  // Visits the same authorize URL again, and with it the old port. "<refused>" is what TestBrowser
  // records when the connect fails, which shows that the listener was closed.
  TestBrowser late({good_callback()});
  (void)late.opener()(browser.authorize_url());
  EXPECT_EQ(late.replies(), std::vector<std::string>{"<refused>"});
}

TEST_F(SignInTest, BadEndpointsOrAFailingOpenerEndItBeforeAnyWait) {
  TestBrowser browser({good_callback()});
  ChatGptEndpoints elsewhere = endpoints();
  // One foreign URL among loopback ones is enough for a refusal. The browser's authorize URL stays
  // empty because the opener is not called at all.
  elsewhere.token_url = "https://example.com/token";
  auto refused = sign_in_with(account_, store_, elsewhere, "client-1", fast_limits(), browser.opener());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Disallowed ChatGPT endpoint: https://example.com/token");
  EXPECT_TRUE(browser.authorize_url().empty());

  auto failed = sign_in_with(account_, store_, endpoints(), "client-1", fast_limits(),
                             [](const std::string&) -> std::expected<void, std::string> {
                               return std::unexpected("Failed to open browser: No such file or directory");
                             });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to open browser: No such file or directory");
  EXPECT_EQ(store_.record(), kEarlier);
}

// The desktop's opener may wait for the browser it started; the sign-in
// goes on once the bounded wait for it ends, and the opener is reaped when
// it finally exits.
TEST_F(SignInTest, AnOpenerThatWaitsForItsBrowserDoesNotHoldTheSignIn) {
  // Acts as a desktop opener: it notes its pid, takes the redirect URI and the state out of the
  // URL, undoes the two escapes the redirect contains, and makes the callback with curl. The final
  // exec keeps the same pid, so the recorded one belongs to the sleeping process that the test
  // ends later.
  const fs::path opener = temp_.write_file("standins/open",
                                           "#!/bin/sh\n"
                                           "echo $$ > \"$0.pid\"\n"
                                           "redirect=$(printf '%s' \"$1\" | sed -n 's/.*redirect_uri=\\([^&]*\\).*/\\1/p' | "
                                           "sed 's/%3A/:/g; s/%2F/\\//g')\n"
                                           "state=$(printf '%s' \"$1\" | sed -n 's/.*&state=\\([^&]*\\).*/\\1/p')\n"
                                           "/usr/bin/curl -s \"$redirect?code=c1&state=$state\" > \"$0.reply\"\n"
                                           "exec sleep 120\n",
                                           0755);
  account_.context.tools.open = base::ToolCommand{opener.string(), {}};
  // Without an id_token there is no nonce to match, so a fixed reply will do here.
  server_.on("POST", "/oauth/token", test::HttpReply::json(R"({"access_token":"at-2"})"));
  const auto started = std::chrono::steady_clock::now();
  // The last argument bounds the wait for the opener at 300 ms, while the script stays alive for
  // 120 s after its callback. Finishing in under 30 s shows that the sign-in did not wait for it
  // to exit.
  auto status = sign_in_with(account_, store_, endpoints(), "client-1", fast_limits(), [this](const std::string& url) {
    return open_browser(account_.context, url, account_.stop, 300ms);
  });
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(store_.record()->access_token, "at-2");
  // The shell creates this file before curl has written to it, hence the check for a size above
  // zero. curl prints the body alone, so the text is compared without the response headers.
  const fs::path reply = opener.string() + ".reply";
  (void)test::eventually([&] { return fs::exists(reply) && fs::file_size(reply) > 0; });
  EXPECT_EQ(temp_.read_file(reply), "Signed in to Quillora. You may close tab.");

  const pid_t pid = std::stoi(temp_.read_file(opener.string() + ".pid"));
  ASSERT_EQ(::kill(pid, SIGTERM), 0) << "the opener should still be running";
  // A child that has exited keeps its /proc entry until its parent waits for it, so the entry
  // disappearing proves the reaping and not just the exit.
  EXPECT_TRUE(test::eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
      << "the opener was not reaped";
}

TEST_F(SignInTest, NotConfiguredOpensNoBrowser) {
  const fs::path opener = temp_.write_file("standins/open", "#!/bin/sh\ntouch \"$0.called\"\n", 0755);
  account_.context.tools.open = base::ToolCommand{opener.string(), {}};
  for (const char* value : {"", "  ", "quillora-desktop", "abc def"}) {
    // Starts from a fresh environment each time so that the previous value does not linger. The
    // empty string stands for a variable that is not set.
    account_.context.environment = temp_.environment();
    if (*value != '\0') account_.context.environment.set("VEXA_CHATGPT_CLIENT_ID", value);
    auto status = desktop_sign_in(account_);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), "ChatGPT sign-in is not configured.");
  }
  EXPECT_FALSE(fs::exists(opener.string() + ".called"));
}

}  // namespace
}  // namespace quillora::chatgpt::oauth
