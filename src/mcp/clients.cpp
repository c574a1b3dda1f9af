// Client records, approval, permissions and the remembered names, as the
// page changes them; every change is broadcast to the pages.
#include <fmt/format.h>

#include "mcp/bridge.h"

namespace quillora::mcp {
namespace {

constexpr std::string_view kStateEvent = "vexa-host-agent-state";
constexpr std::string_view kNotSaved = "could not save remembered MCP approvals";

}  // namespace

std::vector<ClientRecord> McpBridge::list_clients() const { return clients_.snapshot(); }

// The whole list goes out each time, not the difference, so a page that missed one event is right
// again after the next. The changing methods call this after their own clients_.with has returned,
// so the list read here already holds their change.
void McpBridge::emit_clients_changed() {
  auto clients = list_clients();
  auto send = dispatcher();
  // Without a dispatcher the event is dropped, but the change itself stands and list_clients still
  // reports it.
  if (!send || !*send) return;
  base::json listed = base::json::array();
  for (const auto& client : clients) listed.push_back(to_json(client));
  (*send)("", kStateEvent, {{"clients", std::move(listed)}});
}

// The returned text is a warning, not a failure: the client is approved for this run even when its
// name could not be saved. A refusal removes the record, so the connection's next request is
// answered as disconnected.
std::optional<std::string> McpBridge::approve_client(std::string_view connection, bool approved, bool remember) {
  if (!approved) {
    disconnect_client(connection);
    return std::nullopt;
  }
  auto client = find_client(connection);
  bool remembered = false;
  std::optional<std::string> warning;
  // A name that valid_name rejects is approved for this run with no warning.
  if (remember && client && remembered::valid_name(client->client_name)) {
    const std::string& name = client->client_name;
    auto turn = remembered_.write();
    // Membership is tested before the limit, so with 64 names stored a client already among them
    // is still remembered, while a 65th name gets the warning.
    if (turn.current().contains(name)) {
      remembered = true;
    } else if (turn.current().size() >= remembered::kMaxNames) {
      warning = "remembered MCP approvals are full; approving for this run only";
      warn("Quillora: " + *warning);
    } else {
      remembered::Names next = turn.current();
      next.insert(name);
      // A default-constructed expected holds success, so a bridge without a folder goes on to
      // publish the name in memory alone.
      std::expected<void, std::string> saved;
      if (folder_) saved = remembered::save(*folder_, next);
      if (saved) {
        // Only a name the file holds counts as remembered: one that is not
        // would be asked about again next run after the page said otherwise.
        turn.publish(std::move(next));
        remembered = true;
      } else {
        warning = fmt::format("{}: {}; approving for this run only", kNotSaved, saved.error());
        warn("Quillora: " + *warning);
      }
    }
  }
  clients_.with([&](auto& clients) {
    for (auto& record : clients) {
      if (record.id != connection) continue;
      record.approved = true;
      record.remembered = remembered;
    }
  });
  emit_clients_changed();
  return warning;
}

void McpBridge::set_permissions(std::string_view connection, const AgentPermissions& permissions, bool read_only) {
  // Both settings are replaced together. A request already forwarded keeps the copies it was sent
  // with; only a successful speech answer is checked against the new values, in
  // authorized_speech_reply.
  clients_.with([&](auto& clients) {
    for (auto& record : clients) {
      if (record.id != connection) continue;
      record.permissions = permissions;
      record.read_only = read_only;
    }
  });
  emit_clients_changed();
}

// Only the record goes; the socket is not closed here. handle_client calls this again when the
// connection ends, and that second call finds nothing to erase and just broadcasts.
void McpBridge::disconnect_client(std::string_view connection) {
  clients_.with(
      [&](auto& clients) { std::erase_if(clients, [&](const auto& record) { return record.id == connection; }); });
  emit_clients_changed();
}

std::expected<void, std::string> McpBridge::forget_remembered(std::string_view name) {
  std::expected<void, std::string> outcome;
  {
    auto turn = remembered_.write();
    if (turn.current().contains(name)) {
      remembered::Names next = turn.current();
      next.erase(next.find(name));
      // Published before the save, the reverse of approve_client: the name must be forgotten for
      // this run even if the file cannot be written.
      turn.publish(std::move(next));
      if (folder_) {
        if (auto saved = remembered::save(*folder_, turn.current()); !saved) {
          warn(fmt::format("Quillora: {}: {}", kNotSaved, saved.error()));
          // Without the file the forgotten name cannot come back next run;
          // the names still remembered are lost with it, which is said.
          std::error_code error;
          std::filesystem::remove(*folder_ / remembered::kFileName, error);
          // A file that is already gone serves as well as a removed one, since neither can bring
          // the name back.
          if (error && error != std::errc::no_such_file_or_directory) {
            warn(fmt::format("Quillora: could not remove remembered MCP approvals: {}", error.message()));
            outcome = std::unexpected(fmt::format("{}: {}; could not remove them either: {}", kNotSaved,
                                                  saved.error(), error.message()));
          } else {
            outcome = std::unexpected(fmt::format("{}: {}; the other remembered clients will be asked again next run",
                                                  kNotSaved, saved.error()));
          }
        }
      }
    }
  }
  // Matched by name and not by id, so every open connection with this name loses the mark. Their
  // approval is left alone and lasts until they disconnect.
  clients_.with([&](auto& clients) {
    for (auto& record : clients) {
      if (record.client_name == name) record.remembered = false;
    }
  });
  emit_clients_changed();
  return outcome;
}

std::vector<std::string> McpBridge::list_remembered() const {
  auto names = remembered_.read();
  return std::vector<std::string>(names->begin(), names->end());
}

// A label holds at most one document: a new one replaces the old, and nullopt withdraws it, which
// does nothing for an unknown label.
void McpBridge::set_exposure(std::string_view label, std::optional<ExposedDocument> document) {
  exposed_.with([&](auto& shared) {
    if (!document) {
      if (auto it = shared.find(label); it != shared.end()) shared.erase(it);
      return;
    }
    // The label overrides whatever window the caller filled in. forward sends to this field and
    // authorized_speech_reply looks the map up by it, so it must equal the key.
    document->window = std::string(label);
    shared.insert_or_assign(std::string(label), std::move(*document));
  });
}

std::vector<ExposedDocument> McpBridge::list_exposed() const {
  return exposed_.with([](const auto& shared) {
    std::vector<ExposedDocument> out;
    out.reserve(shared.size());
    for (const auto& [label, document] : shared) out.push_back(document);
    return out;
  });
}

}  // namespace quillora::mcp
