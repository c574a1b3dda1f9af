/*
 * Converts the bridge's records to JSON and reads permissions back from the page. The base::json
 * forms go into events and socket replies, and the base::ordered_json forms keep the order in
 * which their keys are assigned. In both, a client's conversion nests the one for its permissions,
 * so a change to the permission keys reaches every record that carries them.
 */
#include "mcp/records.h"

namespace quillora::mcp {

base::json to_json(const AgentPermissions& permissions) {
  return {{"propose", permissions.propose}, {"read", permissions.read}, {"selection", permissions.selection}};
}

base::json to_json(const ClientRecord& client) {
  return {{"approved", client.approved},
          {"clientName", client.client_name},
          {"connectedAt", client.connected_at},
          {"id", client.id},
          {"permissions", to_json(client.permissions)},
          {"readOnly", client.read_only},
          {"remembered", client.remembered}};
}

base::json to_json(const McpDispatchRequest& request) {
  base::json out = {{"requestId", request.request_id},   {"connectionId", request.connection_id},
                    {"clientName", request.client_name}, {"permissions", to_json(request.permissions)},
                    {"readOnly", request.read_only},     {"method", request.method},
                    {"params", request.params}};
  // The key is left out, not sent as null, when there is no expiry.
  if (request.expires_at) out["expiresAt"] = *request.expires_at;
  return out;
}

base::json listed(const ExposedDocument& document) {
  return {{"digest", document.digest},
          {"dirty", document.dirty},
          {"document", document.document},
          {"pageCount", document.page_count},
          {"title", document.title}};
}

base::ordered_json to_record(const AgentPermissions& permissions) {
  base::ordered_json out = base::ordered_json::object();
  // The order of these assignments is the order of the keys in the output, so moving a line
  // changes what the page receives.
  out["read"] = permissions.read;
  out["selection"] = permissions.selection;
  out["propose"] = permissions.propose;
  return out;
}

base::ordered_json to_record(const ClientRecord& client) {
  base::ordered_json out = base::ordered_json::object();
  out["id"] = client.id;
  out["clientName"] = client.client_name;
  out["connectedAt"] = client.connected_at;
  out["permissions"] = to_record(client.permissions);
  out["readOnly"] = client.read_only;
  out["remembered"] = client.remembered;
  out["approved"] = client.approved;
  return out;
}

}  // namespace quillora::mcp

std::expected<quillora::mcp::AgentPermissions, std::string>
quillora::base::ValueReader<quillora::mcp::AgentPermissions>::read(const nlohmann::json& value) {
  mcp::AgentPermissions permissions;
  // The names stand in declaration order because the array form is matched by position: [true,
  // false, true] means read and propose without selection.
  base::RecordReader record(value, "struct AgentPermissions", {"read", "selection", "propose"});
  record.field("read", permissions.read);
  record.field("selection", permissions.selection);
  record.field("propose", permissions.propose);
  // Failures of the three fields are asked for once, here, so the permissions must not be used
  // before finish() succeeds.
  if (auto done = record.finish(); !done) return std::unexpected(done.error());
  return permissions;
}
