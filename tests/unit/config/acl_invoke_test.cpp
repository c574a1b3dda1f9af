/*
 * Sends commands from windows through the capability check to a recording handler and tells the
 * outcomes apart by the answer: the check's exact refusal text, the handler's "dispatched", or
 * "not found" for a key that passes the check but is served by nobody. What a window may call
 * depends on its label and on the page it shows at that moment, so the tests create windows and
 * fire page loads to vary both. dispatched_ collects the commands that got through, which lets a
 * refusal be proved from both sides.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/acl.h"
#include "config/commands.h"
#include "config/install.h"
#include "framework/core/args.h"
#include "framework/core/request.h"
#include "framework/headless/harness.h"

namespace quillora::config {
namespace {

using framework::AppBuilder;
using framework::AppConfig;
using framework::IpcAnswer;
using framework::PageLoadPhase;
using framework::WindowUrl;
using framework::headless::Harness;
using nlohmann::json;

constexpr std::string_view kSessionPage = "http://127.0.0.1:41873/#vexa-session=00ff";

std::vector<std::string> application_keys() {
  return {application_commands().begin(), application_commands().end()};
}

// The framework keys of the core default sets, plus the three window keys
// granted by name.
std::vector<std::string> framework_keys(const CapabilityTable& table) {
  // The prefix separates the framework's keys from the application's, which have none. A key is
  // listed whatever its grants are, local or remote.
  std::vector<std::string> keys;
  for (const auto& [key, grants] : table.allowed()) {
    if (key.starts_with("plugin:")) keys.push_back(key);
  }
  return keys;
}

// The application with the capability check installed and a dispatcher that
// records what reaches it and answers every application command. One
// "main" window on the embedded interface and one document window on its
// session page.
class AclInvokeTest : public ::testing::Test {
 protected:
  AclInvokeTest()
      : table_(std::make_shared<const CapabilityTable>(*CapabilityTable::built_in())),
        harness_(make_builder()) {
    harness_.start();
    EXPECT_TRUE(harness_.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html?start=home")}));
    EXPECT_TRUE(harness_.app().create_window({.label = "document-1", .url = WindowUrl::external(std::string(kSessionPage))}));
  }

  AppBuilder make_builder() {
    AppBuilder builder(AppConfig{"com.quillora.desktop", "Quillora", "0.1.0", std::nullopt});
    builder.ipc_guard(make_ipc_guard(table_));
    // Runs once the guard has let a call pass. Returning false leaves the request unanswered here,
    // and a key that the framework does not serve either ends as "not found".
    builder.invoke_handler([this](framework::Request& request) {
      const auto commands = application_commands();
      if (std::ranges::find(commands, request.command) == commands.end()) return false;
      // Recorded before the arguments are read, so a terminal_spawn without a channel, as sent by
      // the loops over all keys, still counts as dispatched although it is rejected.
      dispatched_.push_back(request.command);
      if (request.command == "terminal_spawn") {
        framework::ArgsReader args(request.command, request.payload, &request.window);
        auto channel = args.channel("events");
        if (!channel) {
          std::move(request.responder).reject(channel.error());
          return true;
        }
        if (auto sent = channel->send(json{{"output", "hello"}}); !sent) ADD_FAILURE() << sent.error();
        // A terminal keeps its channel for as long as it runs.
        channels_.push_back(*channel);
      }
      std::move(request.responder).resolve("dispatched");
      return true;
    });
    return builder;
  }

  IpcAnswer call(std::string_view label, const std::string& command, json payload = json::object()) {
    auto pending = harness_.invoke(label, command, std::move(payload));
    // One pump must be enough, since the handler answers before it returns. A call left open or
    // answered twice fails here.
    harness_.pump();
    EXPECT_TRUE(pending.settled()) << command;
    EXPECT_EQ(pending.times_settled(), 1) << command;
    return pending.answer();
  }

  static bool refused(const IpcAnswer& answer, const std::string& key) {
    // Compares the whole message, so an error for another reason, such as a missing argument, is
    // not taken for a refusal.
    return !answer.ok && answer.value == "Command " + key + " not allowed by ACL";
  }

  void expect_all_allowed(std::string_view label, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
      const auto answer = call(label, key);
      EXPECT_FALSE(refused(answer, key)) << key << " from " << label << ": " << answer.value;
    }
  }

  void expect_all_refused(std::string_view label, const std::vector<std::string>& keys) {
    // The refusal text shows what the page is told; the unchanged count shows that no application
    // command got past the guard on the way.
    const auto before = dispatched_.size();
    for (const auto& key : keys) {
      EXPECT_TRUE(refused(call(label, key), key)) << key << " from " << label;
    }
    EXPECT_EQ(dispatched_.size(), before) << "a refused call reached the dispatcher";
  }

  std::shared_ptr<const CapabilityTable> table_;
  std::vector<std::string> dispatched_;
  std::vector<framework::Channel> channels_;
  // Declared last, because building it uses table_ and because it is then destroyed before the
  // lists that its handler fills.
  Harness harness_;
};

TEST_F(AclInvokeTest, MainOnTheEmbeddedInterfaceMayCallEveryGrantedKey) {
  const auto app_keys = application_keys();
  expect_all_allowed("main", app_keys);
  // Every application command went through to the dispatcher, terminals too.
  EXPECT_EQ(std::set<std::string>(dispatched_.begin(), dispatched_.end()),
            std::set<std::string>(app_keys.begin(), app_keys.end()));
  const auto keys = framework_keys(*table_);
  EXPECT_EQ(keys.size(), 94u);
  expect_all_allowed("main", keys);
  // Past the check, a framework key the framework does not serve is "not found".
  EXPECT_EQ(call("main", "plugin:window|title").value, "Command plugin:window|title not found");
  // The framework serves start_dragging itself, so the call succeeds although the handler knows no
  // such key.
  EXPECT_TRUE(call("main", "plugin:window|start_dragging").ok);
}

TEST_F(AclInvokeTest, SessionPagesMayCallApplicationAndWindowDragKeysOnly) {
  std::vector<std::string> open = application_keys();
  // 91 application keys and these 3 make 94. Taking the same 3 from the 94 framework keys leaves
  // the 91 local ones below.
  open.insert(open.end(), {"plugin:window|start_dragging", "plugin:window|toggle_maximize",
                           "plugin:window|internal_toggle_maximize"});
  EXPECT_EQ(open.size(), 94u);

  std::vector<std::string> local_only;
  for (const auto& key : framework_keys(*table_)) {
    if (std::ranges::find(open, key) == open.end()) local_only.push_back(key);
  }
  EXPECT_EQ(local_only.size(), 91u);

  expect_all_allowed("document-1", open);
  expect_all_refused("document-1", local_only);
  EXPECT_TRUE(refused(call("document-1", "plugin:window|title"), "plugin:window|title"));
  EXPECT_TRUE(refused(call("document-1", "plugin:event|listen"), "plugin:event|listen"));

  // "main" after navigating to a session page is treated the same way.
  harness_.fire_page_load("main", PageLoadPhase::Started, std::string(kSessionPage));
  harness_.fire_page_load("main", PageLoadPhase::Finished, std::string(kSessionPage));
  // The label is still main, so it is the page now shown that takes the local keys away.
  expect_all_allowed("main", open);
  expect_all_refused("main", local_only);
}

TEST_F(AclInvokeTest, OtherLoopbackNamesSchemesAndWindowsAreRefusedEverything) {
  std::vector<std::string> everything = application_keys();
  const auto keys = framework_keys(*table_);
  everything.insert(everything.end(), keys.begin(), keys.end());

  // Each URL stays on the loopback interface but differs from the granted pattern in host or
  // scheme, and names are not resolved to addresses. Firing Started alone is enough to change what
  // the check sees.
  for (std::string url : {"http://localhost:41873/", "http://[::1]:41873/", "https://127.0.0.1:41873/"}) {
    SCOPED_TRACE(url);
    harness_.fire_page_load("document-1", PageLoadPhase::Started, url);
    expect_all_refused("document-1", everything);
  }

  // Presenter consoles, whatever they show.
  EXPECT_TRUE(harness_.app().create_window({.label = "presenter-main", .url = WindowUrl::embedded("index.html")}));
  expect_all_refused("presenter-main", everything);
  harness_.fire_page_load("presenter-main", PageLoadPhase::Started, std::string(kSessionPage));
  expect_all_refused("presenter-main", everything);

  // Labels that only look like the granted patterns.
  for (std::string label : {"documents", "Main"}) {
    // "documents" lacks the hyphen of the granted pattern and "Main" differs in case, so these
    // windows get nothing even on the embedded page.
    EXPECT_TRUE(harness_.app().create_window({.label = label, .url = WindowUrl::embedded("index.html")}));
    expect_all_refused(label, {"open_document", "plugin:window|title"});
  }
  // "document-" with nothing after the hyphen matches "document-*".
  EXPECT_TRUE(harness_.app().create_window({.label = "document-", .url = WindowUrl::external(std::string(kSessionPage))}));
  EXPECT_EQ(call("document-", "open_document").value, "dispatched");
}

TEST_F(AclInvokeTest, UngrantedFrameworkCommandsAndMisspeltNamesNeverReachTheDispatcher) {
  // Keys match as a whole and by case: a plural, a cut-off name, a trailing space, an empty key
  // and a bare prefix are refused just like framework keys without a grant.
  const std::vector<std::string> never{
      "plugin:dialog|message", "plugin:dialog|save",     "plugin:dialog|open",
      "plugin:updater|check",  "plugin:updater|install", "plugin:updater|download_and_install",
      "plugin:window|close",   "plugin:window|set_title", "plugin:app|exit",
      "open_documents",        "ACP_STOP",                "acp_stop ",
      "acp_sto",               "",                        "plugin:window|",
  };
  for (std::string_view label : {"main", "document-1"}) {
    expect_all_refused(label, never);
  }
  EXPECT_TRUE(dispatched_.empty());
}

TEST_F(AclInvokeTest, ChannelMessagesReachASessionPage) {
  // The channel is created for the same window that makes the call. The handler sends one message
  // on it before it resolves, so exactly one is expected.
  const std::string id = harness_.create_channel("document-1");
  const auto answer = call("document-1", "terminal_spawn", json{{"columns", 80}, {"rows", 24}, {"events", id}});
  EXPECT_TRUE(answer.ok) << answer.value;
  harness_.pump();
  const auto messages = harness_.channel_messages("document-1", id);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].dump(), R"({"output":"hello"})");
}

}  // namespace
}  // namespace quillora::config
