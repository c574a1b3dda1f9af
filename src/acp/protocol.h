#pragma once

// What the client says to a coding agent and how it reads what the agent
// says: pure functions over JSON values. Objects built here use `base::json`,
// so their members go out in ascending byte order of the keys.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace quillora::acp::protocol {

using base::json;
using base::ordered_json;

// One event for the page.
struct TextEvent {
  std::string text;  // exactly as the agent sent it
  bool operator==(const TextEvent&) const = default;
};
struct ToolEvent {
  std::string id, title, status;
  bool operator==(const ToolEvent&) const = default;
};
struct PermissionEvent {
  std::uint32_t ticket = 0;
  std::string title, tool_kind;
  bool can_allow = false;
  bool operator==(const PermissionEvent&) const = default;
};
struct RefusedEvent {
  std::string title;
  bool operator==(const RefusedEvent&) const = default;
};
struct ExitEvent {
  std::optional<int> code;  // none after death by a signal, or when unknown
  // Why this side ended a session the agent had not ended (a code of
  // error_codes.h); none when the agent's output ended by itself.
  std::optional<std::string> reason{};
  bool operator==(const ExitEvent&) const = default;
};
using AcpEvent = std::variant<TextEvent, ToolEvent, PermissionEvent, RefusedEvent, ExitEvent>;

// The event as the page reads it: "kind" first, then the variant's members.
ordered_json to_json(const AcpEvent& event);

// The MCP server offered to the agent.
struct McpServer {
  std::string command;
  std::vector<std::string> args;
};

// The error of a failed response; `message` has passed through `detail`.
struct RpcError {
  std::int64_t code = 0;
  std::string message;
  bool operator==(const RpcError&) const = default;
};

// How a permission request of the agent reads.
struct PermissionReading {
  std::string title;
  std::string tool_kind;
  bool refused = false;
  std::optional<std::string> allow;
  std::optional<std::string> reject;
  bool operator==(const PermissionReading&) const = default;
};

json initialize_params(std::string_view client_version);
// The folder is sent as text; bytes that are not UTF-8 become U+FFFD.
json new_session_params(const std::filesystem::path& folder, const std::optional<McpServer>& server);
json prompt_params(std::string_view session_id, std::string_view text);
json notification(std::string_view method, json params);
json request(std::uint64_t id, std::string_view method, json params);
json permission_outcome(const std::optional<std::string>& option_id);
json reply(json request_id, json result);
// The answer to a request whose method this client does not offer.
json method_not_offered(json request_id);

// `base::display_line` at 240 scalar values.
std::string detail(std::string_view text);
// `detail` of a string; empty for anything else.
std::string text_of(const json* value);

// The event of the "update" member of a session update, if any.
std::optional<AcpEvent> update_event(const json& update);
PermissionReading permission(const json& params);

}  // namespace quillora::acp::protocol
