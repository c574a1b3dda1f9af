// One connection: the hello with its token check, then one reply per
// request line, in order.
#include <fmt/format.h>

#include "base/text.h"
#include "mcp/bridge.h"
#include "mcp/transport.h"

namespace quillora::mcp {
namespace {

using transport::LineReader;

constexpr std::string_view kUnknownClient = "Unknown AI client";
constexpr std::size_t kClientNameScalars = 240;

// Nesting past the cap is "not JSON", so a deep line cannot exhaust the
// stack of whatever walks the value later. Repeated keys: the last wins.
std::optional<base::json> parse_line(std::string_view line) {
  base::StrictOptions options;
  options.reject_duplicate_keys = false;
  auto value = base::parse_strict(line, options);
  if (!value) return std::nullopt;
  return std::move(*value);
}

const base::json* member(const base::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Compares every byte whatever the first difference, so the time taken
// says nothing about how much of the token was right.
bool same_token(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

const base::json& no_params() {
  static const base::json kNone = base::json::object();
  return kNone;
}

const base::json& usage() {
  static const base::json kUsage = {{"ok", false}, {"reason", "usage"}};
  return kUsage;
}

}  // namespace

void McpBridge::handle_client(base::UniqueFd socket, std::chrono::steady_clock::time_point accepted,
                              std::stop_token stop) {
  const int fd = socket.get();
  LineReader reader(fd);
  std::string line;
  // One deadline for the whole hello: bytes trickled in do not extend it.
  auto status = reader.read_line(line, options_.limits.hello_line, accepted + options_.times.hello);
  waiting_hello_.fetch_sub(1, std::memory_order_acq_rel);
  if (status == LineReader::Status::kTooLong) {
    (void)transport::write_line(fd, usage());
    return;
  }
  if (status != LineReader::Status::kLine || !base::is_valid_utf8(line)) return;
  auto hello = parse_line(line);
  if (!hello) {
    (void)transport::write_line(fd, usage());
    return;
  }
  const base::json* token = member(*hello, "token");
  if (!same_token(token && token->is_string() ? token->get_ref<const std::string&>() : std::string_view(), token_)) {
    (void)transport::write_line(fd, {{"message", "invalid token"}, {"ok", false}, {"reason", "not-allowed"}});
    return;
  }
  const base::json* name = member(*hello, "clientName");
  ClientRecord client;
  // The name is shown in the approval prompt and compared with remembered
  // ones: the agent chooses it, so it is cleaned as every agent text is.
  client.client_name = name && name->is_string()
                           ? base::display_line(name->get_ref<const std::string&>(), kClientNameScalars)
                           : std::string(kUnknownClient);
  client.id = next_id("conn");
  const bool known = remembered_.read()->contains(client.client_name);
  client.connected_at = now_ms();
  client.remembered = known;
  client.approved = known;
  const std::string connection = client.id;
  clients_.lock()->push_back(std::move(client));
  emit_clients_changed();

  if (!transport::write_line(fd, {{"approved", known}, {"connectionId", connection}, {"ok", true}})) {
    disconnect_client(connection);
    return;
  }
  run_requests(reader, fd, connection, stop);
  disconnect_client(connection);
}

void McpBridge::run_requests(transport::LineReader& reader, int fd, std::string_view connection, std::stop_token stop) {
  std::string line;
  for (;;) {
    auto status = reader.read_line(line, options_.limits.request_line);
    if (status == LineReader::Status::kTooLong) {
      (void)transport::write_line(fd, usage());
      return;
    }
    if (status != LineReader::Status::kLine || !base::is_valid_utf8(line)) return;
    auto request = parse_line(line);
    if (!request) {
      (void)transport::write_line(fd, usage());
      continue;
    }
    const base::json* id = member(*request, "id");
    const base::json* method = member(*request, "method");
    const base::json* params = member(*request, "params");
    base::json result =
        handle_rpc(connection, method && method->is_string() ? method->get_ref<const std::string&>() : "",
                   params ? *params : no_params(), stop);
    // Built member by member: an initializer list would copy the result.
    base::json reply = base::json::object();
    reply["id"] = id ? *id : base::json(nullptr);
    reply["result"] = std::move(result);
    if (!transport::write_line(fd, reply)) return;
  }
}

}  // namespace quillora::mcp
