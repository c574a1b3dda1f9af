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
// display back (the wrapper drops it) and registers the stand-in browser.
constexpr const char* kRegisterBrowser = R"(
export DISPLAY="$QUILLORA_TEST_DISPLAY"
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
mkdir -p "$applications" "$config" || exit 1
printf '[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\nMimeType=x-scheme-handler/https;\n' \
  "$QUILLORA_TEST_BROWSER" > "$applications/quillora-test-browser.desktop" || exit 1
printf '[Default Applications]\nx-scheme-handler/https=quillora-test-browser.desktop\n' > "$config/mimeapps.list" || exit 1
exec "$@"
)";

std::map<std::string, std::string> form_of(const std::string& body) {
  std::map<std::string, std::string> form;
  std::size_t at = 0;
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
    if (IsSkipped() || HasFatalFailure()) return;
    auto wrapper = base::find_program("dbus-run-session", base::Environment::process());
    if (!wrapper || !base::find_program("gnome-keyring-daemon", base::Environment::process())) {
      GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon (scripts/install-deps)";
    }
    bin_ = home_.make_dir("bin");
    fs::create_symlink(fs::path(QUILLORA_STANDINS_DIR) / "curl-to-loopback", bin_ / "curl");
    curl_calls_ = home_.make_dir("curl-calls");
    browser_ = home_.make_dir("browser");
    launcher_ = {wrapper->string(), "--", std::string(QUILLORA_SOURCE_DIR "/tests/support/with-private-keyring"),
                 "/bin/sh", "-c", kRegisterBrowser, "sh"};

    server_.on("POST", "/api/accounts/oauth/token", [this](const test::HttpRequest&) {
      // The ID token carries the nonce the browser was sent.
      std::string url = base::read_file(browser_ / "url").value_or("");
      auto at = url.find("&nonce=");
      std::string nonce = at == std::string::npos ? "" : url.substr(at + 7, url.find('&', at + 7) - at - 7);
      base::json claims = {{"email", "ada@example.com"}, {"nonce", nonce}};
      base::json reply = {{"access_token", "e2e-access-token"},
                          {"refresh_token", "e2e-refresh-token"},
                          {"id_token", "e30." + base::base64url_encode(claims.dump()) + ".sig"},
                          {"expires_in", 3600}};
      return test::HttpReply::json(reply.dump());
    });
    server_.on("POST", "/oauth/revoke", test::HttpReply::json("{}"));
  }

  Env environment(bool browser_comes_back) const {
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
    std::sort(runs.begin(), runs.end());
    return runs;
  }

  fs::path bin_;
  fs::path curl_calls_;
  fs::path browser_;
  test::LoopbackHttpServer server_;
};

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
  EXPECT_EQ(authorize.rfind("https://auth.openai.com/api/accounts/authorize?response_type=code&client_id=test-client&", 0),
            0u)
      << authorize;

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto exchange = form_of(requests[0].body);
  EXPECT_EQ(requests[0].path, "/api/accounts/oauth/token");
  EXPECT_EQ(exchange["grant_type"], "authorization_code");
  EXPECT_EQ(exchange["code"], "browser-code");
  EXPECT_EQ(exchange["client_id"], "test-client");
  EXPECT_EQ(exchange["resource"], "https%3A%2F%2Fapi.openai.com%2Fv1");
  EXPECT_EQ(exchange["code_verifier"].size(), 43u);
  EXPECT_EQ(requests[1].path, "/oauth/revoke");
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
      for (const std::string& secret : {std::string("e2e-refresh-token"), std::string("browser-code"),
                                        exchange["code_verifier"]}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << (run / file);
      }
    }
  }
}

TEST_F(Account, QuittingDuringASignInEndsTheApplication) {
  launch({deck("talk.vexa")}, "account-quit.html", "[]", environment(false));
  ASSERT_TRUE(result("account-quit.json").has_value()) << "the page never reported";
  // The browser was shown the page: the sign-in now waits for it.
  const auto shown_by = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(browser_ / "url") && std::chrono::steady_clock::now() < shown_by) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(browser_ / "url")) << "the browser was never opened";

  ASSERT_TRUE(press_quit_shortcut(xvfb_->display())) << "no window to press Quit in";
  const auto limit = std::chrono::steady_clock::now() + 20s;
  std::optional<base::ExitStatus> ended;
  while (!(ended = app_->try_wait()) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ended.has_value()) << "the application still runs, held by the sign-in";
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quillora::e2e

#endif
