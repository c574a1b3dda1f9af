// The agent bridge end to end: the real application under Xvfb shares a
// deck from a scenario page, and the stand-in MCP server of the
// command-line tool, driven over its standard streams as an agent would,
// reaches it through the bridge socket.
#ifdef QUILLORA_E2E_APP
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/app_fixture.h"
#include "support/stdio_peer.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BridgeClients : public AppUnderXvfb {
 protected:
  fs::path bridge_folder() const { return home_.home() / "Library/Application Support/com.quillora.desktop/mcp"; }

  // The stand-in tool's MCP server, as an agent application starts it.
  std::optional<StdioPeer> start_mcp() {
    base::Command command("node", {(fs::path(QUILLORA_SOURCE_DIR) / "standin/cli/bin/quillora").string(), "mcp"});
    command.env_base(base::Environment::process()).env_set("HOME", home_.home().string()).env_remove("VEXA_APP_MCP_DIR");
    command.in = base::Stdio::pipe();
    command.err = base::Stdio::inherit();
    auto child = base::spawn(command);
    EXPECT_TRUE(child.has_value()) << child.error().text;
    if (!child) return std::nullopt;
    return StdioPeer(std::move(*child));
  }

};

TEST_F(BridgeClients, AClientReadsTheSharedDeckUntilThePageTurnsReadingOff) {
  const std::string text = "===\ntitle: Talk\n===\n[title: Bridged talk]\n";
  launch({home_.write_file("decks/talk.vexa", text)}, "bridge-clients.html");
  ASSERT_TRUE(report("bridge-shared.json", [](const base::json&) { return true; })) << "the page never shared";

  auto client = start_mcp();
  ASSERT_TRUE(client.has_value());
  auto initialized = client->call(1, "initialize",
                                 {{"protocolVersion", "2024-11-05"},
                                  {"capabilities", base::json::object()},
                                  {"clientInfo", {{"name", "E2E agent"}, {"version", "1"}}}});
  ASSERT_TRUE(initialized.has_value());
  EXPECT_TRUE((*initialized)["result"]["capabilities"].contains("tools")) << initialized->dump();

  auto tools = client->call(2, "tools/list");
  ASSERT_TRUE(tools.has_value());
  std::vector<std::string> names;
  for (const auto& tool : (*tools)["result"]["tools"]) names.push_back(tool["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"vexa_list_documents", "vexa_get_document"})) << tools->dump();

  // The page approves the client it is told about, with remember.
  auto approved = report("bridge-state.json", [](const base::json& state) {
    const auto& clients = state["clients"];
    return clients.size() == 1 && clients[0]["approved"] == true && clients[0]["remembered"] == true;
  });
  ASSERT_TRUE(approved.has_value()) << "the page never approved the client";
  EXPECT_EQ(approved->at("clients")[0]["clientName"], "E2E agent");

  auto [listed, listed_failed] = client->tool(3, "vexa_list_documents");
  EXPECT_FALSE(listed_failed) << listed;
  auto documents = base::parse_strict(listed);
  ASSERT_TRUE(documents.has_value()) << listed;
  ASSERT_EQ((*documents)["documents"].size(), 1u);
  EXPECT_EQ((*documents)["documents"][0]["document"], "talk.vexa");
  EXPECT_EQ((*documents)["documents"][0]["title"], "Talk");

  auto [read, read_failed] = client->tool(4, "vexa_get_document", {{"document", "talk.vexa"}});
  EXPECT_FALSE(read_failed) << read;
  auto source = base::parse_strict(read);
  ASSERT_TRUE(source.has_value()) << read;
  EXPECT_EQ((*source)["source"], text);

  // Having answered once, the page turned "read" off.
  auto [refused, refused_failed] = client->tool(5, "vexa_list_documents");
  EXPECT_TRUE(refused_failed);
  EXPECT_NE(refused.find("read permission is disabled"), std::string::npos) << refused;

  // The end of the client's input ends the server, and the client goes.
  auto ended = client->finish();
  ASSERT_TRUE(ended.has_value()) << "the MCP server did not end at the end of its input";
  EXPECT_TRUE(report("bridge-state.json", [](const base::json& state) {
    return state["clients"].empty() && state["answered"] == 1;
  }));
  const fs::path remembered = bridge_folder() / "remembered.json";
  EXPECT_EQ(base::read_file(remembered).value_or(""), "{\n  \"names\": [\n    \"E2E agent\"\n  ]\n}");
  struct stat st {};
  ASSERT_EQ(::stat(remembered.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace quillora::e2e
#endif
