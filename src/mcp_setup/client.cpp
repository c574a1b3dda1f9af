/*
 * Holds the table of supported applications and turns the setup types into JSON. An edit request
 * is passed on here to the TOML or the JSON editor according to the application. The names, the
 * candidate paths and the reader at the end all depend on the same ClientId values, so a new
 * application has to be added to each of them.
 */
#include "mcp_setup/client.h"

#include "mcp_setup/json.h"
#include "mcp_setup/toml.h"

namespace quillora::mcp_setup {

std::string_view client_name(ClientId id) {
  switch (id) {
    case ClientId::kClaudeDesktop: return "claudeDesktop";
    case ClientId::kClaudeCode: return "claudeCode";
    case ClientId::kCodex: return "codex";
    case ClientId::kCursor: return "cursor";
    case ClientId::kAntigravity: return "antigravity";
  }
  // Reached only by a value outside the enumeration.
  return "claudeDesktop";
}

std::vector<std::filesystem::path> client_candidates(ClientId id) {
  switch (id) {
    case ClientId::kClaudeDesktop: return {"Library/Application Support/Claude/claude_desktop_config.json"};
    case ClientId::kClaudeCode: return {".claude.json"};
    case ClientId::kCodex: return {".codex/config.toml"};
    case ClientId::kCursor: return {".cursor/mcp.json"};
    case ClientId::kAntigravity: return {".gemini/config/mcp_config.json", ".gemini/antigravity/mcp_config.json"};
  }
  return {};
}

// The ordered object keeps "command" before "args"; value() uses the plain type, which sorts its
// keys and would write "args" first.
std::string ServerCommand::compact() const {
  base::ordered_json out;
  out["command"] = command;
  out["args"] = args;
  return base::dump_lossy(out);
}

base::json ServerCommand::value() const { return base::json{{"command", command}, {"args", args}}; }

base::ordered_json to_record(const AgentMcpInfo& info) {
  base::ordered_json out;
  out["command"] = info.command;
  out["args"] = info.args;
  out["bundled"] = info.bundled;
  return out;
}

base::ordered_json to_record(const Status& status) {
  base::ordered_json out;
  out["id"] = client_name(status.id);
  out["registered"] = status.registered;
  out["managed"] = status.managed;
  out["invalid"] = status.invalid;
  return out;
}

base::ordered_json to_records(const std::vector<Status>& statuses) {
  base::ordered_json out = base::ordered_json::array();
  for (const auto& status : statuses) out.push_back(to_record(status));
  return out;
}

// Both editors take the same Change and give the same EditResult, so callers need not know the
// file's format.
std::expected<EditResult, std::string> edit(ClientId id, std::string_view text, const Change& change) {
  if (id == ClientId::kCodex) return toml::edit(text, change);
  return json::edit(text, change);
}

}  // namespace quillora::mcp_setup

std::expected<quillora::mcp_setup::ClientId, std::string>
quillora::base::ValueReader<quillora::mcp_setup::ClientId>::read(const nlohmann::json& value) {
  using quillora::mcp_setup::ClientId;
  // The index found becomes the enum value, so this list must keep the order of ClientId: "codex"
  // is at index 2, which is kCodex. The spellings must also match client_name.
  auto index = base::read_variant(value, {"claudeDesktop", "claudeCode", "codex", "cursor", "antigravity"});
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<ClientId>(*index);
}
