#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

// The agent applications whose configuration files can hold the bridge's
// MCP server, what is written there, and what the page is told.
namespace quillora::mcp_setup {

// The name of the application's own entry in every file.
inline constexpr std::string_view kEntryName = "quillora";

enum class ClientId { kClaudeDesktop, kClaudeCode, kCodex, kCursor, kAntigravity };

inline constexpr std::array<ClientId, 5> kClients = {ClientId::kClaudeDesktop, ClientId::kClaudeCode, ClientId::kCodex,
                                                     ClientId::kCursor, ClientId::kAntigravity};

// "claudeDesktop", "claudeCode", "codex", "cursor", "antigravity".
std::string_view client_name(ClientId id);

// Where the file may lie, relative to the home folder, in the order tried.
std::vector<std::filesystem::path> client_candidates(ClientId id);

// The server entry that is registered.
struct ServerCommand {
  std::string command;
  std::vector<std::string> args;

  // {"command":…,"args":[…]} without whitespace.
  [[nodiscard]] std::string compact() const;
  // The same members as an object value (compared by key, in any order).
  [[nodiscard]] base::json value() const;
  bool operator==(const ServerCommand&) const = default;
};

// How agents start the application's MCP server.
struct AgentMcpInfo {
  std::string command;
  std::vector<std::string> args;
  bool bundled = false;
};
base::ordered_json to_record(const AgentMcpInfo& info);

// One application's state as the page sees it.
struct Status {
  ClientId id = ClientId::kClaudeDesktop;
  bool registered = false;
  bool managed = false;
  bool invalid = false;
  bool operator==(const Status&) const = default;
};
base::ordered_json to_record(const Status& status);
base::ordered_json to_records(const std::vector<Status>& statuses);

// What an edit of a configuration text is asked to do.
struct Query {};
struct Remove {};
using Change = std::variant<Query, Remove, ServerCommand>;

// What an edit gives: the entry as the text was, and the changed text
// (none for a query, and none when a JSON removal finds nothing).
struct EditResult {
  std::optional<base::json> entry;
  std::optional<std::string> text;
};

// The edit of the application's file kind: the JSON splice for four of
// them, the TOML edit for "codex". Fails with "invalid-config".
std::expected<EditResult, std::string> edit(ClientId id, std::string_view text, const Change& change);

// The setup error codes.
inline constexpr std::string_view kInvalidConfig = "invalid-config";
inline constexpr std::string_view kNotAvailable = "not-available";
inline constexpr std::string_view kConfigChanged = "config-changed";
inline constexpr std::string_view kConfigWrite = "config-write";

}  // namespace quillora::mcp_setup

// The page names an application by its JSON string.
template <>
struct quillora::base::ValueReader<quillora::mcp_setup::ClientId> {
  static std::expected<quillora::mcp_setup::ClientId, std::string> read(const nlohmann::json& value);
};
