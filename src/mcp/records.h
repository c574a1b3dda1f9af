#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"

// The bridge's records: what it knows of each client, what a window shares
// and what a forwarded request tells the page.
namespace quillora::mcp {

// What a client may do. Only "read" is enforced here; the other two are
// carried to the page with every forwarded request.
struct AgentPermissions {
  bool read = true;
  bool selection = true;
  bool propose = true;

  bool operator==(const AgentPermissions&) const = default;
};

// One connection that passed the hello.
struct ClientRecord {
  std::string id;
  std::string client_name;
  std::uint64_t connected_at = 0;  // milliseconds since the Unix epoch
  AgentPermissions permissions;
  bool read_only = false;
  bool remembered = false;
  bool approved = false;
};

// A document a window shares with outside agents.
struct ExposedDocument {
  std::string window;
  std::string document;
  std::string title = "Untitled";
  std::string digest;
  std::uint64_t page_count = 1;
  bool dirty = false;
};

// The detail of "vexa-host-mcp-request".
struct McpDispatchRequest {
  std::string request_id;
  std::string connection_id;
  std::string client_name;
  AgentPermissions permissions;
  bool read_only = false;
  std::string method;
  base::json params;
  std::optional<std::uint64_t> expires_at;  // only for the speech methods
};

// Values built for the socket and for events: keys sorted.
base::json to_json(const AgentPermissions& permissions);
base::json to_json(const ClientRecord& client);
base::json to_json(const McpDispatchRequest& request);
// One entry of "vexa_list_documents" (the window label is not listed).
base::json listed(const ExposedDocument& document);

// Records answered to the page: keys in declaration order.
base::ordered_json to_record(const AgentPermissions& permissions);
base::ordered_json to_record(const ClientRecord& client);

}  // namespace quillora::mcp

// The page sends permissions as an object with the three booleans, or as an
// array of three booleans in declaration order.
template <>
struct quillora::base::ValueReader<quillora::mcp::AgentPermissions> {
  static std::expected<quillora::mcp::AgentPermissions, std::string> read(const nlohmann::json& value);
};
