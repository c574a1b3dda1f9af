// Bridge setup end to end: the real application under Xvfb registers its
// MCP server in a Claude Code and a Codex configuration of a temporary
// home, from a scenario page in a document window; the test then starts
// the server exactly as the registered entry says and talks to it over the
// real bridge socket; the page removes both entries again.
#ifdef QUILLORA_E2E_APP
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/tools.h"
#include "support/app_fixture.h"
#include "support/stdio_peer.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;

const std::string kClaude =
    "{\n  \"numStartups\": 3,\n  \"mcpServers\": {\n    \"notes\": {\n      \"command\": \"notes-server\",\n"
    "      \"args\": []\n    }\n  }\n}\n";
const std::string kCodex =
    "# My Codex settings\nmodel = \"o3\"\n\n[mcp_servers]\n# the notes server\nnotes = { command = \"notes-server\", "
    "args = [\n  \"--quiet\", # keep it short\n] }\n\n# end\n";

class BridgeSetupEndToEnd : public AppUnderXvfb {
 protected:
  mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
};

TEST_F(BridgeSetupEndToEnd, RegistersRunsAndRemovesTheServer) {
  const fs::path claude = home_.write_file("home/.claude.json", kClaude);
  const fs::path codex = home_.write_file("home/.codex/config.toml", kCodex);
  launch({deck("talk.vexa")}, "bridge-setup.html");

  auto info = result("setup-info.json");
  ASSERT_TRUE(info.has_value()) << "the page never asked for the command line";
  ASSERT_EQ((*info)["ok"], true) << info->dump();
  const base::json& server = (*info)["value"];
  EXPECT_EQ(server["bundled"], true);
  const std::string node = server["command"];
  EXPECT_TRUE(base::is_executable_file(node)) << node;
  const std::string cli = (fs::path(QUILLORA_SOURCE_DIR) / "standin/cli/bin/quillora").string();
  EXPECT_EQ(server["args"], (base::json{cli, "mcp"}));

  auto listed = result("setup-list.json");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, base::json::parse(R"({"ok":true,"value":[
      {"id":"claudeCode","registered":false,"managed":false,"invalid":false},
      {"id":"codex","registered":false,"managed":false,"invalid":false}]})"));

  auto registered = result("setup-registered.json");
  ASSERT_TRUE(registered.has_value());
  const auto both = base::json::parse(R"({"ok":true,"value":[
      {"id":"claudeCode","registered":true,"managed":true,"invalid":false},
      {"id":"codex","registered":true,"managed":true,"invalid":false}]})");
  EXPECT_EQ((*registered)["codex"], both) << registered->dump();
  EXPECT_EQ((*registered)["claude"]["ok"], true) << registered->dump();

  base::ordered_json entry;
  entry["command"] = node;
  entry["args"] = {cli, "mcp"};
  const std::string compact = entry.dump();
  EXPECT_EQ(base::read_file(claude).value_or(""),
            "{\n  \"numStartups\": 3,\n  \"mcpServers\": {\n    \"notes\": {\n      \"command\": \"notes-server\",\n"
            "      \"args\": []\n    }, \"quillora\": " +
                compact + "\n  }\n}\n");
  EXPECT_EQ(base::read_file(codex).value_or(""),
            "# My Codex settings\nmodel = \"o3\"\n\n[mcp_servers]\n# the notes server\nnotes = { command = "
            "\"notes-server\", args = [\n  \"--quiet\", # keep it short\n] }\nquillora = { command = \"" +
                node + "\", args = [\"" + cli + "\", \"mcp\"] }\n\n# end\n");
  // The applications' files hold their credentials: private once registered,
  // whatever mode they were written with.
  EXPECT_EQ(mode_of(claude), 0600u);
  EXPECT_EQ(mode_of(codex), 0600u);
  EXPECT_EQ(base::read_file(claude.string() + ".quillora-mcp").value_or(""), compact);
  EXPECT_EQ(base::read_file(codex.string() + ".quillora-mcp").value_or(""), compact);

  // The server as Claude Code would start it: the entry's command and
  // arguments exactly as the file holds them.
  auto written = base::parse_strict(base::read_file(claude).value_or(""));
  ASSERT_TRUE(written.has_value());
  const base::json& registered_entry = (*written)["mcpServers"]["quillora"];
  base::Command command(registered_entry["command"].get<std::string>(),
                        registered_entry["args"].get<std::vector<std::string>>());
  command.env_base(base::Environment::process()).env_set("HOME", home_.home().string()).env_remove("VEXA_APP_MCP_DIR");
  command.in = base::Stdio::pipe();
  command.err = base::Stdio::inherit();
  auto child = base::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  StdioPeer agent(std::move(*child));
  auto initialized = agent.call(1, "initialize",
                                {{"protocolVersion", "2024-11-05"},
                                 {"capabilities", base::json::object()},
                                 {"clientInfo", {{"name", "Claude Code"}, {"version", "1"}}}});
  ASSERT_TRUE(initialized.has_value());
  EXPECT_TRUE((*initialized)["result"]["capabilities"].contains("tools")) << initialized->dump();
  // tools/list goes through the bridge socket: an error here means the
  // server did not reach the application.
  auto tools = agent.call(2, "tools/list");
  ASSERT_TRUE(tools.has_value());
  EXPECT_EQ((*tools)["result"]["tools"].size(), 2u) << tools->dump();
  EXPECT_TRUE(agent.finish().has_value());

  home_.write_file(pages_ / "remove-now", "go");
  auto removed = result("setup-removed.json");
  ASSERT_TRUE(removed.has_value()) << "the page never removed the entries";
  const auto none = base::json::parse(R"({"ok":true,"value":[
      {"id":"claudeCode","registered":false,"managed":false,"invalid":false},
      {"id":"codex","registered":false,"managed":false,"invalid":false}]})");
  EXPECT_EQ((*removed)["codex"], none) << removed->dump();
  EXPECT_EQ(base::read_file(claude).value_or(""), kClaude);
  EXPECT_EQ(base::read_file(codex).value_or(""), kCodex);
  EXPECT_FALSE(fs::exists(claude.string() + ".quillora-mcp"));
  EXPECT_FALSE(fs::exists(codex.string() + ".quillora-mcp"));
  for (const auto& file : fs::recursive_directory_iterator(home_.home())) {
    EXPECT_FALSE(file.path().filename().string().starts_with(".quillora-mcp-")) << file.path();
  }
}

}  // namespace
}  // namespace quillora::e2e
#endif
