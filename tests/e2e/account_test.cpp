// The ChatGPT account in the real application under Xvfb, inside a private
// keyring: the sign-in goes through the real xdg-open to a stand-in browser
// registered as the desktop's https handler, and every request of the
// application goes through the real curl, which a stand-in first on PATH
// points at this test's loopback server. Nothing leaves the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "base/base64url.h"
#include "base/files.h"
#include "base/hex.h"
#include "base/tools.h"
#include "base/json.h"
#include "support/app_fixture.h"
#include "support/http_server.h"
#include "support/x11_input.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Run inside the keyring wrapper, before the application: gives it the
// display back (the wrapper drops it), registers the stand-in browser and,
// when asked, stores an account through the built adapter.
constexpr const char* kRegisterBrowser = R"(
export DISPLAY="$QUILLORA_TEST_DISPLAY"
if [ -n "${QUILLORA_TEST_SEED:-}" ]; then
  printf 'add-generic-password -U -s "vexa.desktop.chatgpt" -a "chatgpt-oauth" -X "%s"\n' "$QUILLORA_TEST_SEED" |
    "$QUILLORA_TEST_ADAPTER" -i || exit 1
  unset QUILLORA_TEST_SEED
fi
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
mkdir -p "$applications" "$config" || exit 1
printf '[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\nMimeType=x-scheme-handler/https;\n' \
  "$QUILLORA_TEST_BROWSER" > "$applications/quillora-test-browser.desktop" || exit 1
printf '[Default Applications]\nx-scheme-handler/https=quillora-test-browser.desktop\n' > "$config/mimeapps.list" || exit 1
exec "$@"
)";

// Splits a form body into its fields without percent-decoding, so tests compare values as they
// were sent: "a=1&b=x%2Fy" gives a as "1" and b as "x%2Fy". A part without "=" is dropped, and a
// repeated key keeps its last value.
std::map<std::string, std::string> form_of(const std::string& body) {
  std::map<std::string, std::string> form;
  std::size_t at = 0;
  // The bound includes the end: after a trailing "&" the position equals the size, the part is
  // empty and the loop breaks.
  while (at <= body.size()) {
    auto amp = body.find('&', at);
    std::string part = body.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    auto equals = part.find('=');
    if (equals != std::string::npos) form[part.substr(0, equals)] = part.substr(equals + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return form;
}

class Account : public AppUnderXvfb {
 protected:
  void SetUp() override {
    AppUnderXvfb::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before its members are used.
    if (IsSkipped() || HasFatalFailure()) return;
    auto wrapper = base::find_program("dbus-run-session", base::Environment::process());
    if (!wrapper || !base::find_program("gnome-keyring-daemon", base::Environment::process())) {
      GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon (scripts/install-deps)";
    }
    bin_ = home_.make_dir("bin");
    fs::create_symlink(fs::path(QUILLORA_STANDINS_DIR) / "curl-to-loopback", bin_ / "curl");
    curl_calls_ = home_.make_dir("curl-calls");
    browser_ = home_.make_dir("browser");
    // The last "sh" becomes $0 of the script, so the words that follow it are "$@", which the
    // script runs with exec in its last line.
    launcher_ = {wrapper->string(), "--", std::string(QUILLORA_SOURCE_DIR "/tests/support/with-private-keyring"),
                 "/bin/sh", "-c", kRegisterBrowser, "sh"};

    // The address is read when the request arrives, not when the route is set, because the nonce
    // exists only after the application has opened the browser.
    server_.on("POST", "/api/accounts/oauth/token", [this](const test::HttpRequest&) {
      // The ID token carries the nonce the browser was sent.
      std::string url = base::read_file(browser_ / "url").value_or("");
      auto at = url.find("&nonce=");
      // "&nonce=" is 7 characters long. When the nonce is the last parameter, the second find
      // gives npos, the count stays larger than what is left, and substr takes the rest of the
      // address.
      std::string nonce = at == std::string::npos ? "" : url.substr(at + 7, url.find('&', at + 7) - at - 7);
      base::json claims = {{"email", "ada@example.com"}, {"nonce", nonce}};
      // The ID token has the three dotted parts of a JWT, with the claims in the middle and a
      // fixed word in the place of the signature.
      base::json reply = {{"access_token", "e2e-access-token"},
                          {"refresh_token", "e2e-refresh-token"},
                          {"id_token", "e30." + base::base64url_encode(claims.dump()) + ".sig"},
                          {"expires_in", 3600}};
      return test::HttpReply::json(reply.dump());
    });
    server_.on("POST", "/oauth/revoke", test::HttpReply::json("{}"));
  }

  Env environment(bool browser_comes_back) const {
    // The folder with the curl link comes first so that it wins the lookup; the process's own PATH
    // follows, so the other programs are still found.
    Env env{{"PATH", bin_.string() + ":" + base::Environment::process().get("PATH").value_or("/usr/bin:/bin")},
            {"VEXA_CHATGPT_CLIENT_ID", "test-client"},
            {"QUILLORA_LOOPBACK_BASE", server_.base_url()},
            {"QUILLORA_LOOPBACK_RECORD", curl_calls_.string()},
            {"QUILLORA_TEST_BROWSER", QUILLORA_STANDINS_DIR "/browser"},
            {"QUILLORA_TEST_DISPLAY", xvfb_->display()},
            {"QUILLORA_BROWSER_RECORD", browser_.string()},
            // xdg-open's generic path: the registered handler, no desktop's
            // own opener and no BROWSER list.
            {"XDG_CURRENT_DESKTOP", ""},
            {"DESKTOP_SESSION", ""},
            {"GNOME_DESKTOP_SESSION_ID", ""},
            {"KDE_FULL_SESSION", ""},
            {"BROWSER", ""}};
    if (!browser_comes_back) env.emplace_back("QUILLORA_BROWSER_AWAY", "1");
    return env;
  }

  // Every curl run: its folder of records.
  std::vector<fs::path> curl_runs() const {
    std::vector<fs::path> runs;
    for (const auto& entry : fs::directory_iterator(curl_calls_)) runs.push_back(entry.path());
    // A directory iterator gives entries in no particular order, so sorting makes the result
    // repeatable.
    std::sort(runs.begin(), runs.end());
    return runs;
  }

  // Holds the link named curl that shadows the real program.
  fs::path bin_;
  // Gets one folder of records for each curl run.
  fs::path curl_calls_;
  fs::path browser_;
  // Takes the place of the service and keeps the requests it received, in order, for the checks at
  // the end of a test.
  test::LoopbackHttpServer server_;
};

// Follows one account from signed out to signed in and back. The page performs the steps and
// reports each answer under its own key; the test then compares that report with what the browser,
// the server and curl recorded.
TEST_F(Account, SignsInThroughTheBrowserAndOutAgain) {
  launch({deck("talk.vexa")}, "account.html", "[]", environment(true));
  auto report = result("account.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";

  const auto& before = (*report)["before"]["resolved"];
  ASSERT_TRUE(before.is_object()) << report->dump();
  EXPECT_EQ(before["configured"], true);
  EXPECT_EQ(before["signedIn"], false);
  const auto& signed_in = (*report)["signIn"]["resolved"];
  ASSERT_TRUE(signed_in.is_object()) << report->dump();
  // What the sign-in answered must equal the status the page reports afterwards, so the two cannot
  // drift apart.
  EXPECT_EQ(signed_in.dump(), (*report)["signedIn"]["resolved"].dump());
  EXPECT_EQ(signed_in["configured"], true);
  EXPECT_EQ(signed_in["signedIn"], true);
  EXPECT_EQ(signed_in["email"], "ada@example.com");
  EXPECT_EQ(signed_in["model"], "gpt-5");
  EXPECT_EQ((*report)["signOut"]["resolved"],
            base::json({{"signedOut", true}, {"remoteRevoked", true}, {"warning", nullptr}}))
      << report->dump();
  EXPECT_EQ((*report)["after"]["resolved"]["signedIn"], false) << "the keyring still holds the account";

  EXPECT_EQ(base::read_file(browser_ / "reply").value_or(""), "Signed in to Quillora. You may close tab.");
  const std::string authorize = base::read_file(browser_ / "url").value_or("");
  // rfind with position 0 can match only at the start, so a result of 0 means the address begins
  // with this text.
  EXPECT_EQ(authorize.rfind("https://auth.openai.com/api/accounts/authorize?response_type=code&client_id=test-client&", 0),
            0u)
      << authorize;

  const auto requests = server_.requests();
  // One request exchanges the code and one revokes the token. This is an assertion because both
  // entries are indexed below.
  ASSERT_EQ(requests.size(), 2u);
  auto exchange = form_of(requests[0].body);
  EXPECT_EQ(requests[0].path, "/api/accounts/oauth/token");
  EXPECT_EQ(exchange["grant_type"], "authorization_code");
  EXPECT_EQ(exchange["code"], "browser-code");
  EXPECT_EQ(exchange["client_id"], "test-client");
  // Still percent-encoded, since form_of does not decode.
  EXPECT_EQ(exchange["resource"], "https%3A%2F%2Fapi.openai.com%2Fv1");
  // 43 characters is the shortest verifier PKCE allows, and the length of 32 bytes in base64url
  // without padding.
  EXPECT_EQ(exchange["code_verifier"].size(), 43u);
  EXPECT_EQ(requests[1].path, "/oauth/revoke");
  // The refresh token is the one revoked. The whole body is compared, so the order of the fields
  // counts too.
  EXPECT_EQ(requests[1].body, "token=e2e-refresh-token&client_id=test-client");

  // Both requests went through the stand-in, to the service's host, and no
  // secret stood in curl's arguments or environment.
  const auto runs = curl_runs();
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) {
    EXPECT_FALSE(fs::exists(run / "refused")) << run;
    EXPECT_EQ(base::read_file(run / "url").value_or("").rfind("https://auth.openai.com/", 0), 0u) << run;
    for (const char* file : {"argv", "env", "fd3"}) {
      const std::string text = base::read_file(run / file).value_or("");
      // The verifier is not known beforehand, so it is taken from the exchange request the server
      // received.
      for (const std::string& secret : {std::string("e2e-refresh-token"), std::string("browser-code"),
                                        exchange["code_verifier"]}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << (run / file);
      }
    }
  }
}

// Quits while a sign-in is waiting for a browser that never returns. The application has to end by
// itself within the test's patience, which shows that the wait does not keep the process alive.
TEST_F(Account, QuittingDuringASignInEndsTheApplication) {
  launch({deck("talk.vexa")}, "account-quit.html", "[]", environment(false));
  // This report has to arrive while the sign-in is still open, because nothing in this test
  // completes it.
  ASSERT_TRUE(result("account-quit.json").has_value()) << "the page never reported";
  // The browser was shown the page: the sign-in now waits for it.
  const auto shown_by = std::chrono::steady_clock::now() + test::kPatience;
  while (!fs::exists(browser_ / "url") && std::chrono::steady_clock::now() < shown_by) std::this_thread::sleep_for(50ms);
  // The loop above also ends when time runs out, so the file is checked again before Quit is
  // pressed; otherwise the test might quit before the sign-in had begun to wait.
  ASSERT_TRUE(fs::exists(browser_ / "url")) << "the browser was never opened";

  ASSERT_TRUE(press_quit_shortcut(xvfb_->display())) << "no window to press Quit in";
  const auto limit = std::chrono::steady_clock::now() + test::kPatience;
  std::optional<base::ExitStatus> ended;
  while (!(ended = app_->try_wait()) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ended.has_value()) << "the application still runs, held by the sign-in";
  // No code ever came back from the browser, so there was nothing to exchange with the service.
  EXPECT_TRUE(server_.requests().empty());
}

// ---- The ask ----

// The service's side of the asks in assistant-account.html, chosen by the
// prompt: "edit" reads the document, then proposes, then answers; "expired"
// refuses the seeded token; "fail" fails with secrets in its message.
test::HttpReply responses(const test::HttpRequest& request) {
  const base::json body = base::json::parse(request.body);
  std::string prompt;
  // Counts the tool results sent back so far, which tells how far the conversation has come
  // without keeping state between requests. For "edit", 0 asks for the document, 1 proposes the
  // change, and 2 passes both cases and reaches the final answer.
  std::size_t outputs = 0;
  for (const auto& item : body["input"]) {
    // Later items overwrite earlier ones, so the last user message decides the case.
    if (item.value("role", "") == "user") prompt = item.value("content", "");
    outputs += item.value("type", "") == "function_call_output";
  }
  const std::string bearer = request.header("Authorization").value_or("");
  // Builds a reply whose output is a single function call. The arguments are a string that
  // contains JSON, not a nested object.
  auto call = [](const std::string& id, const std::string& name, const std::string& arguments) {
    return base::json{{"output", {{{"type", "function_call"}, {"call_id", id}, {"name", name}, {"arguments", arguments}}}}};
  };
  if (prompt == "edit" && outputs == 0) return test::HttpReply::json(call("c1", "vexa_get_document", "{}").dump());
  if (prompt == "edit" && outputs == 1) {
    return test::HttpReply::json(
        call("c2", "vexa_propose_edit", R"({"summary":"Retitle","edits":[{"old":"===","new":"+++"}]})").dump());
  }
  // Only the seeded token is refused, so the same prompt sent again with a renewed token reaches
  // the final answer.
  if (prompt == "expired" && bearer == "Bearer seeded-access") return test::HttpReply::json("{}", 401);
  if (prompt == "fail") {
    // "Bearer " is 7 characters long, so this leaves the bare token.
    const std::string token = bearer.substr(7);
    // The message mixes the live token, an authorization header, cookies and a string shaped like
    // a JWT, so the application's redaction meets several forms at once.
    const base::json error = {{"error",
                               {{"message", "refused " + token + " Authorization: Basic dXNlcjpwYXNz Cookie: sid=1; b=2 "
                                            "eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl"}}}};
    return test::HttpReply::json(error.dump(), 500);
  }
  // The spaces around the text are deliberate: the test expects the reply without them.
  return test::HttpReply::json(base::json{{"output_text", " Done: " + prompt + " "}}.dump());
}

TEST_F(Account, AsksWithTheStoredAccount) {
  const std::string record =
      R"({"access_token":"seeded-access","refresh_token":"seeded-refresh","id_token":null,"client_id":"test-client",)"
      R"("email":"ada@example.com","model":"gpt-5","expires_at":null})";
  server_.on("POST", "/v1/responses", &responses);
  // In this test the token route has to answer a renewal, so it returns a new pair of tokens
  // instead of the sign-in reply from SetUp.
  server_.on("POST", "/api/accounts/oauth/token",
             test::HttpReply::json(R"({"access_token":"renewed-access","refresh_token":"renewed-refresh"})"));
  Env env = environment(true);
  // Hex keeps the record's quotes and braces out of the command line that the start script prints
  // for the adapter.
  env.emplace_back("QUILLORA_TEST_SEED", base::hex_encode(record));
  env.emplace_back("QUILLORA_TEST_ADAPTER", (fs::path(QUILLORA_E2E_APP).parent_path() / "quillora-security").string());
  launch({deck("talk.vexa")}, "assistant-account.html", "[]", env);
  auto report = result("assistant-account.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";

  const auto& edit = (*report)["edit"]["resolved"];
  ASSERT_TRUE(edit.is_object()) << report->dump();
  EXPECT_EQ(edit["reply"], "Done: edit");
  EXPECT_EQ(edit["proposal"], base::json::parse(R"({"summary":"Retitle","edits":[{"old":"===","new":"+++"}]})"));
  // This ask is turned down before it reaches the service: the seven requests counted below all
  // belong to the other asks.
  EXPECT_EQ((*report)["hidden"]["rejected"], "Document is not shared with AI. Turn on 'Share with AI' first.");
  EXPECT_EQ((*report)["expired"]["resolved"]["reply"], "Done: expired") << report->dump();
  EXPECT_EQ((*report)["again"]["resolved"]["reply"], "Done: again") << report->dump();
  const std::string failed = (*report)["fail"]["rejected"].get<std::string>();
  // The first mark replaces the bare token. The second covers everything after "Authorization:",
  // including the cookies and the JWT-shaped text.
  EXPECT_EQ(failed, "OpenAI Responses API failed (500): refused [redacted] Authorization: [redacted]") << failed;

  // Who sent what: the seeded token until the refusal, the renewed one
  // (from the keyring) after it.
  std::vector<std::string> bearers;
  std::vector<base::json> bodies;
  for (const auto& request : server_.requests()) {
    if (request.path != "/v1/responses") continue;
    bearers.push_back(request.header("Authorization").value_or(""));
    bodies.push_back(base::json::parse(request.body));
  }
  // "edit" takes three requests and "expired" one before it is refused, which makes four with the
  // seeded token. The repeat of "expired", then "again" and "fail", make three with the renewed
  // one.
  EXPECT_EQ(bearers, (std::vector<std::string>{"Bearer seeded-access", "Bearer seeded-access", "Bearer seeded-access",
                                               "Bearer seeded-access", "Bearer renewed-access", "Bearer renewed-access",
                                               "Bearer renewed-access"}));
  ASSERT_EQ(bodies.size(), 7u);
  // The deck travels only inside the reading tool's output.
  const std::string first_line = (*report)["firstLine"];
  // The first request of "edit" goes out before any tool has run, so the deck's text must not be
  // in it.
  EXPECT_EQ(bodies[0].dump().find(first_line), std::string::npos);
  const auto& second_input = bodies[1]["input"];
  for (const auto& item : second_input) {
    const bool holds_deck = item.dump().find(first_line) != std::string::npos;
    // The comparison works both ways: the tool output must contain the deck's first line, and no
    // other item may.
    EXPECT_EQ(holds_deck, item.value("type", "") == "function_call_output") << item.dump();
  }
  EXPECT_EQ(bodies[0]["tools"].size(), 2u);
  EXPECT_EQ(bodies[0]["model"], "gpt-5");

  // The tokens stood only in curl's configuration, never in its arguments
  // or environment.
  for (const auto& run : curl_runs()) {
    EXPECT_FALSE(fs::exists(run / "refused")) << run;
    for (const char* file : {"argv", "env"}) {
      const std::string text = base::read_file(run / file).value_or("");
      for (const char* secret : {"seeded-access", "seeded-refresh", "renewed-access", "renewed-refresh"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << (run / file);
      }
    }
  }
}

}  // namespace
}  // namespace quillora::e2e

#endif
