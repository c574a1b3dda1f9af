/*
 * Builds the JSON-RPC messages for a coding agent and turns what the agent sends into typed
 * values, keeping no state between calls. A params or result value is built first and then wrapped
 * by request, notification or reply. Reading is tolerant: the lookup helpers give null for a
 * missing or wrongly typed member, and their callers turn that into an empty string, a default or
 * no event. Titles, statuses and ids pass through detail, while message text stays as it came;
 * to_json then shapes the events for the page.
 */
#include "acp/protocol.h"

#include <array>
#include <initializer_list>

#include "base/text.h"

namespace quillora::acp::protocol {

namespace {

// Counts Unicode scalar values, not bytes: 240 kanji of three UTF-8 bytes each fit, though they
// take 720 bytes.
constexpr std::size_t kDetailScalars = 240;

// The member `key` of `object` when `object` is an object that has it.
const json* member(const json* object, std::string_view key) {
  // Null is accepted so that lookups chain without checks in between, as with "content" and then
  // its "text". The pointer returned points into the object and is valid only while that value
  // lives unchanged.
  if (object == nullptr || !object->is_object()) return nullptr;
  auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

const std::string* string_member(const json* object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// The "optionId" of the first option of the first wanted kind that has one.
std::optional<std::string> option_of(const json* options, std::initializer_list<std::string_view> kinds) {
  if (options == nullptr) return std::nullopt;
  // The order of kinds outranks the order of the options: for {"reject_once", "reject_always"}, a
  // reject_once option listed last still wins over a reject_always listed first. The caller must
  // pass an array or null.
  for (std::string_view kind : kinds) {
    for (const json& option : *options) {
      const std::string* option_kind = string_member(&option, "kind");
      const std::string* id = string_member(&option, "optionId");
      if (option_kind != nullptr && *option_kind == kind && id != nullptr) return *id;
    }
  }
  return std::nullopt;
}

}  // namespace

ordered_json to_json(const AcpEvent& event) {
  // std::visit needs an overload for every alternative, so a type added to AcpEvent without one
  // here does not compile.
  struct Visitor {
    ordered_json operator()(const TextEvent& e) const { return {{"kind", "text"}, {"text", e.text}}; }
    ordered_json operator()(const ToolEvent& e) const {
      return {{"kind", "tool"}, {"id", e.id}, {"title", e.title}, {"status", e.status}};
    }
    ordered_json operator()(const PermissionEvent& e) const {
      return {{"kind", "permission"},
              {"ticket", e.ticket},
              {"title", e.title},
              {"toolKind", e.tool_kind},
              {"canAllow", e.can_allow}};
    }
    ordered_json operator()(const RefusedEvent& e) const { return {{"kind", "refused"}, {"title", e.title}}; }
    ordered_json operator()(const ExitEvent& e) const {
      // "code" is present even when unknown, as null, while "reason" appears only when set. A
      // death by signal with no reason reads {"kind": "exit", "code": null}.
      ordered_json out = {{"kind", "exit"}, {"code", e.code ? ordered_json(*e.code) : ordered_json(nullptr)}};
      if (e.reason) out["reason"] = *e.reason;
      return out;
    }
  };
  return std::visit(Visitor{}, event);
}

json initialize_params(std::string_view client_version) {
  // Declares no file methods and no terminal, so the agent has to use its own means for both.
  // Version 1 is also the only one the session's handshake accepts.
  return {
      {"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
      {"clientInfo", {{"name", "quillora"}, {"title", "Quillora"}, {"version", client_version}}},
      {"protocolVersion", 1},
  };
}

json new_session_params(const std::filesystem::path& folder, const std::optional<McpServer>& server) {
  // Stays an empty array without a server, so "mcpServers" is sent either way.
  json servers = json::array();
  if (server) {
    servers.push_back({{"args", server->args},
                       {"command", server->command},
                       {"env", json::array()},
                       {"name", "quillora"}});
  }
  return {{"cwd", base::decode_lossy(folder.native())}, {"mcpServers", std::move(servers)}};
}

json prompt_params(std::string_view session_id, std::string_view text) {
  // The prompt is a list of content blocks even when it holds one. json::array says so outright,
  // because nested braces holding key and value pairs are read as an object.
  return {{"prompt", json::array({{{"text", text}, {"type", "text"}}})}, {"sessionId", session_id}};
}

json notification(std::string_view method, json params) {
  // Carries no "id", which in JSON-RPC means that no response will come.
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

json request(std::uint64_t id, std::string_view method, json params) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// An empty option becomes "cancelled", so an ask without a fitting option still gets an answer and
// does not leave the agent waiting.
json permission_outcome(const std::optional<std::string>& option_id) {
  if (option_id) return {{"outcome", {{"optionId", *option_id}, {"outcome", "selected"}}}};
  return {{"outcome", {{"outcome", "cancelled"}}}};
}

json reply(json request_id, json result) {
  // The id is kept as JSON because an agent may use a number or a string, and it must get back
  // exactly what it sent.
  return {{"id", std::move(request_id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json method_not_offered(json request_id) {
  // The JSON-RPC code for a method that was not found.
  return {{"error", {{"code", -32601}, {"message", "Quillora does not offer this method"}}},
          {"id", std::move(request_id)},
          {"jsonrpc", "2.0"}};
}

std::string detail(std::string_view text) { return base::display_line(text, kDetailScalars); }

std::string text_of(const json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return detail(value->get_ref<const std::string&>());
}

std::optional<AcpEvent> update_event(const json& update) {
  const std::string* kind = string_member(&update, "sessionUpdate");
  if (kind == nullptr) return std::nullopt;
  if (*kind == "agent_message_chunk") {
    const json* content = member(&update, "content");
    const std::string* type = string_member(content, "type");
    const std::string* text = string_member(content, "text");
    // Content of another type and empty chunks give no event.
    if (type == nullptr || *type != "text" || text == nullptr || text->empty()) return std::nullopt;
    // Not passed through detail: chunks are pieces of one message, so their line breaks and outer
    // spaces belong to it.
    return TextEvent{*text};
  }
  if (*kind == "tool_call" || *kind == "tool_call_update") {
    const json* status = member(&update, "status");
    // A new call without a string status counts as "pending". An update without one gives an empty
    // string, so it is not mistaken for a return to pending.
    std::string status_text = status != nullptr && status->is_string() ? text_of(status)
                              : *kind == "tool_call"                   ? std::string("pending")
                                                                       : std::string();
    return ToolEvent{text_of(member(&update, "toolCallId")), text_of(member(&update, "title")),
                     std::move(status_text)};
  }
  return std::nullopt;
}

PermissionReading permission(const json& params) {
  static constexpr std::array<std::string_view, 4> kRefusedKinds{"execute", "delete", "edit", "move"};
  const json* tool_call = member(&params, "toolCall");
  const std::string* kind_member = string_member(tool_call, "kind");
  std::string kind = kind_member != nullptr ? *kind_member : std::string("other");
  const json* options = member(&params, "options");
  // option_of walks its argument as a list, so anything but an array is treated as if no options
  // were given.
  if (options != nullptr && !options->is_array()) options = nullptr;

  PermissionReading reading;
  // Compares the full kind, before detail may shorten it. With "edit", refused becomes true and
  // allow stays empty, but a reject option is still looked up for the answer.
  for (std::string_view refused : kRefusedKinds) reading.refused = reading.refused || kind == refused;
  reading.title = text_of(member(tool_call, "title"));
  reading.tool_kind = detail(kind);
  // Only a one-time permission is picked: an ask that offers just "allow_always" leaves allow
  // empty.
  if (!reading.refused) reading.allow = option_of(options, {"allow_once"});
  reading.reject = option_of(options, {"reject_once", "reject_always"});
  return reading;
}

}  // namespace quillora::acp::protocol
