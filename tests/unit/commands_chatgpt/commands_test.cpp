/*
 * Drives the assistant commands through the real dispatcher, with a loopback HTTP server in the
 * place of a local model. The fixture builds and starts the app in its constructor. A test then
 * sets the server's replies, sends a command from the main window and waits for it to settle. It
 * checks the answer and, where it matters, the requests the server recorded. The ChatGPT command
 * is tried only with a malformed request.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/ipc/command_bodies.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/tools.h"
#include "commands_chatgpt/register.h"
#include "framework/headless/harness.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace quillora::commands_chatgpt {
namespace {

using framework::IpcAnswer;
using framework::WindowUrl;
using framework::headless::Harness;
using framework::headless::PendingCall;
using nlohmann::json;

class AssistantCommandsTest : public ::testing::Test {
 protected:
  // make_builder() runs while members are still being initialised and reads temp_ and runtime_, so
  // both must stay declared above harness_.
  AssistantCommandsTest() : harness_(make_builder()) {
    harness_.start();
    EXPECT_TRUE(harness_.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")}));
  }

  framework::AppBuilder make_builder() {
    auto bodies = std::make_shared<app::CommandBodies>();
    EXPECT_TRUE(register_commands(*bodies));
    framework::AppBuilder builder(framework::AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    base::Context context;
    context.environment = temp_.environment();
    builder.manage(context);
    builder.manage(app::AppRuntime{runtime_});
    builder.invoke_handler(app::command_handler(bodies, runtime_));
    return builder;
  }

  IpcAnswer call(const std::string& command, json payload) {
    PendingCall pending = harness_.invoke("main", command, std::move(payload));
    EXPECT_TRUE(harness_.run_until([&] { return pending.settled(); })) << command << " never answered";
    return pending.answer();
  }

  // A complete request that tests copy and then spoil or enlarge, so each one shows only what it
  // changes.
  static json request() {
    return json{{"prompt", "Hello"}, {"documentSource", "# A"}, {"digest", "d"}, {"aiExposed", false},
                {"model", "m"}};
  }

  test::TempHome temp_;
  std::shared_ptr<base::Runtime> runtime_ = std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 2});
  test::LoopbackHttpServer server_;
  // Declared last, the harness is destroyed first, while the server and the runtime it uses are
  // still alive.
  Harness harness_;
};

TEST_F(AssistantCommandsTest, UnreadableRequestIsRefusedBeforeTheBodyRuns) {
  json missing = request();
  missing.erase("digest");
  for (const char* command : {"agent_local_ask", "chatgpt_ask"}) {
    SCOPED_TRACE(command);
    // Both commands get the same payload, and the expected error names the request argument, so
    // baseUrl is not what fails.
    json payload = {{"baseUrl", server_.base_url()}, {"request", missing}};
    IpcAnswer answer = call(command, payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, fmt::format("invalid args `request` for command `{}`: missing field `digest`", command));
  }
  // No recorded request means the refusal came before any contact with the model server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AssistantCommandsTest, ModelsAndAskAnswerTheirRecords) {
  // The server lists z, a:cloud and b; the answer drops a:cloud and sorts the rest, giving b and
  // z.
  server_.on("GET", "/v1/models", test::HttpReply::json(R"({"data":[{"id":"z"},{"id":"a:cloud"},{"id":"b"}]})"));
  server_.on("POST", "/v1/chat/completions",
             test::HttpReply::json(R"({"choices":[{"message":{"role":"assistant","content":"Hi there"}}]})"));

  IpcAnswer models = call("agent_local_models", json{{"baseUrl", server_.base_url()}});
  ASSERT_TRUE(models.ok) << models.value.dump();
  EXPECT_EQ(models.value.dump(), R"(["b","z"])");

  // The assistant's message text becomes the reply, and plain text like this yields a null
  // proposal.
  IpcAnswer asked = call("agent_local_ask", json{{"baseUrl", server_.base_url()}, {"request", request()}});
  ASSERT_TRUE(asked.ok) << asked.value.dump();
  EXPECT_EQ(asked.value.dump(), R"({"reply":"Hi there","proposal":null})");

  IpcAnswer refused = call("agent_local_models", json{{"baseUrl", "http://10.0.0.1/v1"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "local-model-url");
}

TEST_F(AssistantCommandsTest, LargestSharedDeckWithHistoryGetsThrough) {
  server_.on("POST", "/v1/chat/completions",
             test::HttpReply::json(R"({"choices":[{"message":{"content":"Read it"}}]})"));
  // Every character of the deck needs escaping, so the page's message is
  // twice its size, and the body the server gets is larger still.
  json shared = request();
  shared["aiExposed"] = true;
  // These are 2,097,152 quotation marks, each sent in JSON as a backslash and a quote, so the deck
  // alone takes 4,194,304 bytes.
  shared["documentSource"] = std::string(2'097'152, '"');
  shared["history"] = json::array();
  // Twenty turns of 4096 backslashes add 81,920 characters, which escaping doubles to 163,840.
  for (int i = 0; i < 20; ++i) shared["history"].push_back(json::array({"user", std::string(4096, '\\')}));
  IpcAnswer asked = call("agent_local_ask", json{{"baseUrl", server_.base_url()}, {"request", shared}});
  // The failure text is cut to 200 characters so that a huge answer cannot flood the log.
  ASSERT_TRUE(asked.ok) << asked.value.dump().substr(0, 200);
  EXPECT_EQ(asked.value["reply"], "Read it");
  ASSERT_EQ(server_.requests().size(), 1u);
  // The body must exceed the escaped deck's own size, which a deck cut short on the way would not
  // reach.
  EXPECT_GT(server_.requests()[0].body.size(), 2u * 2'097'152);
}

}  // namespace
}  // namespace quillora::commands_chatgpt
