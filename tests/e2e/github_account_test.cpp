// The GitHub account commands in the real application under Xvfb. The
// application's curl is the fixed system one, so no test ever lets it start
// a sign-in: "connect" is sent only without a client identifier or with an
// account already stored, and every proxy variable points at a closed
// loopback port as a guard.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/hex.h"
#include "base/process.h"
#include "base/tools.h"
#include "support/app_fixture.h"
#include "support/http_server.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;

// Run inside the keyring wrapper, before the application: gives it the
// display back, tells the test the private bus, and stores an account
// through the Keychain adapter the application itself uses.
constexpr const char* kStoreAccount = R"(
export DISPLAY="$QUILLORA_TEST_DISPLAY"
printf '%s' "$DBUS_SESSION_BUS_ADDRESS" > "$QUILLORA_TEST_BUS_FILE" || exit 1
printf 'add-generic-password -U -s "com.quillora.desktop.github" -a "device-flow" -X "%s"\n' "$QUILLORA_TEST_ITEM" \
  | "$QUILLORA_TEST_ADAPTER" -i || exit 1
unset QUILLORA_TEST_ITEM
exec "$@"
)";

const std::string kInvalidAction = "invalid args `action` for command `github_account`: ";

class GitHubAccount : public AppUnderXvfb {
 protected:
  Env guarded(Env env) const {
    std::uint16_t closed = 0;
    {
      test::LoopbackHttpServer gone;
      closed = gone.port();
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closed);
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) env.emplace_back(name, proxy);
    // The page itself is served on loopback.
    env.emplace_back("NO_PROXY", "127.0.0.1,localhost");
    env.emplace_back("no_proxy", "127.0.0.1,localhost");
    return env;
  }
};

TEST_F(GitHubAccount, WithoutAClientIdentifierNothingStarts) {
  home_.write_file(home_.home() / ".gitconfig", "[user]\n\tname =  Ada Author \n");
  home_.write_file(home_.home() / ".ssh/id_rsa.pub", "ssh-rsa AAAA test\n");
  launch({deck("talk.vexa")}, "github-account.html", "[]", guarded({{"VEXA_GITHUB_CLIENT_ID", ""}}));
  auto report = this->report("github-account.json", [](const base::json& r) { return r.contains("done"); });
  if (!report) report = last_report("github-account.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  ASSERT_TRUE(report->contains("done")) << report->dump();
  const auto& r = *report;
  EXPECT_EQ(r["status"]["resolved"]["available"], false) << r.dump();
  EXPECT_EQ(r["status"]["resolved"]["device"], nullptr) << r.dump();
  EXPECT_EQ(r["connect"], base::json({{"rejected", "unavailable"}})) << r.dump();
  EXPECT_EQ(r["local"]["resolved"]["configured"], false) << r.dump();
  EXPECT_EQ(r["local"]["resolved"]["gitUserName"], "Ada Author") << r.dump();
  EXPECT_EQ(r["local"]["resolved"]["hasSshKey"], true) << r.dump();
  EXPECT_TRUE(r["unknownAction"]["rejected"].get<std::string>().starts_with(kInvalidAction)) << r.dump();
  EXPECT_EQ(r["missingAction"]["rejected"],
            kInvalidAction + "command github_account missing required key action") << r.dump();
}

TEST_F(GitHubAccount, AStoredAccountIsShownAndDisconnectedInAPrivateKeyring) {
  auto wrapper = base::find_program("dbus-run-session", base::Environment::process());
  auto secret_tool = base::find_program("secret-tool", base::Environment::process());
  if (!wrapper || !secret_tool || !base::find_program("gnome-keyring-daemon", base::Environment::process())) {
    GTEST_SKIP() << "needs dbus-run-session, secret-tool and gnome-keyring-daemon (scripts/install-deps)";
  }
  const fs::path adapter = fs::path(QUILLORA_E2E_APP).parent_path() / base::kSecurityAdapterName;
  const fs::path bus_file = home_.path("bus");
  launcher_ = {wrapper->string(), "--", std::string(QUILLORA_SOURCE_DIR "/tests/support/with-private-keyring"),
               "/bin/sh", "-c", kStoreAccount, "sh"};
  launch({deck("talk.vexa")}, "github-account.html", "[]",
         guarded({{"VEXA_GITHUB_CLIENT_ID", "Iv1testclient"},
                  {"QUILLORA_TEST_DISPLAY", xvfb_->display()},
                  {"QUILLORA_TEST_BUS_FILE", bus_file.string()},
                  {"QUILLORA_TEST_ADAPTER", adapter.string()},
                  {"QUILLORA_TEST_ITEM", base::hex_encode(R"({"login":"ada","token":"gho_e2e"})")}}));
  auto report = this->report("github-account.json", [](const base::json& r) { return r.contains("done"); });
  if (!report) report = last_report("github-account.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  ASSERT_TRUE(report->contains("done")) << report->dump();
  const auto& r = *report;
  const base::json ada = {{"available", true}, {"login", "ada"}, {"device", nullptr}, {"error", nullptr}};
  EXPECT_EQ(r["status"]["resolved"], ada) << r.dump();
  EXPECT_EQ(r["connect"]["resolved"], ada) << r.dump();
  EXPECT_EQ(r["local"]["resolved"]["login"], "ada") << r.dump();
  EXPECT_EQ(r["local"]["resolved"]["configured"], true) << r.dump();
  EXPECT_EQ(r["otherLogin"], base::json({{"rejected", "changed"}})) << r.dump();
  EXPECT_EQ(r["rightLogin"]["resolved"]["login"], nullptr) << r.dump();
  EXPECT_EQ(r["after"]["resolved"]["login"], nullptr) << r.dump();

  // The keyring, still running with the application, holds nothing.
  auto bus = base::read_file(bus_file);
  ASSERT_TRUE(bus.has_value());
  base::Command search(secret_tool->string(), {"search", "--all", "service", "com.quillora.desktop.github"});
  search.env_base(base::Environment::process()).env_set("DBUS_SESSION_BUS_ADDRESS", *bus);
  search.in = base::Stdio::null();
  auto found = base::run(search);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->out, "") << found->err;
}

}  // namespace
}  // namespace quillora::e2e

#endif
