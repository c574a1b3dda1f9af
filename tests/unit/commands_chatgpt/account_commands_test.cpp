// The account's three commands through the dispatcher, with a stand-in
// `security` tool holding the account.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/ipc/command_bodies.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "base/hex.h"
#include "base/runtime.h"
#include "base/tools.h"
#include "commands_chatgpt/register.h"
#include "framework/headless/harness.h"
#include "support/standin.h"
#include "support/temp_home.h"

namespace quillora::commands_chatgpt {
namespace {

using framework::IpcAnswer;
using framework::WindowUrl;
using framework::headless::Harness;
using framework::headless::PendingCall;
using nlohmann::json;

// The adjacent literals join into one JSON text without a line break between them.
constexpr std::string_view kRecord =
    R"({"access_token":"a","refresh_token":null,"id_token":null,"client_id":"c","email":"ada@example.com",)"
    R"("model":"gpt-5","expires_at":null})";

// Each test must call start() before call(), because harness_ is empty until then. The arguments
// of start() choose what the keychain holds and whether a client id is set.
class AccountCommandsTest : public ::testing::Test {
 protected:
  // `printed`: what the stand-in prints for a read; none: no item.
  void start(std::optional<std::string> printed, bool configured) {
    test::StandinReply reply;
    if (printed) {
      reply.stdout_text = *printed;
    } else {
      reply.exit_code = 44;
    }
    test::write_standin(standins_, "security", reply);
    base::Context context;
    context.tools.security_on_path = (standins_ / "security").string();
    context.environment = temp_.environment();
    // The client id reaches the commands only through the environment; the client_id inside a
    // stored record does not count as configured.
    if (configured) context.environment.set("VEXA_CHATGPT_CLIENT_ID", "test-client");

    auto bodies = std::make_shared<app::CommandBodies>();
    EXPECT_TRUE(register_commands(*bodies));
    framework::AppBuilder builder(framework::AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    builder.manage(context);
    builder.manage(app::AppRuntime{runtime_});
    builder.invoke_handler(app::command_handler(bodies, runtime_));
    harness_.emplace(std::move(builder));
    harness_->start();
    // call() sends from the window labelled main, so it has to exist before the first command.
    EXPECT_TRUE(harness_->app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")}));
  }

  IpcAnswer call(const std::string& command) {
    PendingCall pending = harness_->invoke("main", command, json::object());
    EXPECT_TRUE(harness_->run_until([&] { return pending.settled(); })) << command << " never answered";
    return pending.answer();
  }

  // Members are built in this order and destroyed in reverse: standins_ needs temp_ first, and
  // harness_ goes away while the runtime and the temporary home still exist.
  test::TempHome temp_;
  std::filesystem::path standins_ = temp_.path("standins");
  std::shared_ptr<base::Runtime> runtime_ = std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 2});
  std::optional<Harness> harness_;
};

TEST_F(AccountCommandsTest, StatusAnswersTheStoredAccountInOrder) {
  // The record is printed in hex, the form the commands decode. No client id is set, so the
  // account shows as signed in yet not configured.
  start(base::hex_encode(kRecord), false);
  IpcAnswer status = call("chatgpt_status");
  ASSERT_TRUE(status.ok) << status.value.dump();
  // Comparing the dumped text also fixes the order of the keys, which comparing plain json values
  // would not.
  EXPECT_EQ(status.value.dump(),
            R"({"configured":false,"signedIn":true,"email":"ada@example.com","model":"gpt-5",)"
            R"("notice":"This conversation is sent to OpenAI and counts toward your ChatGPT plan usage.",)"
            R"("manageUsageUrl":"https://chatgpt.com/#settings/ConnectedApps"})");
}

// A missing item is not an error: status answers with a null email, and signing out succeeds
// without a warning.
TEST_F(AccountCommandsTest, SignedOutAndConfigured) {
  start(std::nullopt, true);
  IpcAnswer status = call("chatgpt_status");
  ASSERT_TRUE(status.ok) << status.value.dump();
  EXPECT_EQ(status.value["configured"], true);
  EXPECT_EQ(status.value["signedIn"], false);
  EXPECT_TRUE(status.value["email"].is_null());

  IpcAnswer signed_out = call("chatgpt_sign_out");
  ASSERT_TRUE(signed_out.ok) << signed_out.value.dump();
  EXPECT_EQ(signed_out.value.dump(), R"({"signedOut":true,"remoteRevoked":true,"warning":null})");
}

// Nothing is stored and no client id is set, so sign-in fails with a plain message.
TEST_F(AccountCommandsTest, SignInWithoutAClientIdIsRefusedAtOnce) {
  start(std::nullopt, false);
  IpcAnswer signed_in = call("chatgpt_sign_in");
  EXPECT_FALSE(signed_in.ok);
  EXPECT_EQ(signed_in.value, "ChatGPT sign-in is not configured.");
}

TEST_F(AccountCommandsTest, AnUnreadableRecordIsAnErrorAndStays) {
  // The text has an odd length and letters outside the hex digits, so it cannot be decoded.
  start("xyz", false);
  IpcAnswer status = call("chatgpt_status");
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.value, "Invalid Keychain payload");
  IpcAnswer signed_out = call("chatgpt_sign_out");
  EXPECT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.value, "Invalid Keychain payload");
  // Signing out must not discard a record it could not read, so no recorded call may be a delete.
  // Inside the loop the variable hides the fixture's call method.
  for (const auto& call : test::standin_calls(standins_, "security")) {
    EXPECT_NE(call.argv.front(), "delete-generic-password");
  }
}

}  // namespace
}  // namespace quillora::commands_chatgpt
