// Client records, approval, permissions and the remembered names, as the
// page changes them; every change is broadcast to the pages.
#include <fmt/format.h>

#include "mcp/bridge.h"

namespace quillora::mcp {
namespace {

constexpr std::string_view kStateEvent = "vexa-host-agent-state";

}  // namespace

std::vector<ClientRecord> McpBridge::list_clients() const { return clients_.snapshot(); }

void McpBridge::emit_clients_changed() {
  auto clients = list_clients();
  auto send = dispatcher();
  if (!send || !*send) return;
  base::json listed = base::json::array();
  for (const auto& client : clients) listed.push_back(to_json(client));
  (*send)("", kStateEvent, {{"clients", std::move(listed)}});
}

void McpBridge::approve_client(std::string_view connection, bool approved, bool remember) {
  if (!approved) {
    disconnect_client(connection);
    return;
  }
  auto client = find_client(connection);
  bool remembered = false;
  if (remember && client) {
    auto names = remembered_.lock();
    const std::string& name = client->client_name;
    if (!remembered::valid_name(name)) {
      remembered = false;
    } else if (names->contains(name)) {
      remembered = true;
    } else if (names->size() >= remembered::kMaxNames) {
      warn("Quillora: remembered MCP approvals are full; approving for this run only");
    } else {
      names->insert(name);
      if (folder_) {
        if (auto saved = remembered::save(*folder_, *names); !saved) {
          warn(fmt::format("Quillora: could not save remembered MCP approvals: {}", saved.error()));
        }
      }
      remembered = true;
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
}

void McpBridge::set_permissions(std::string_view connection, const AgentPermissions& permissions, bool read_only) {
  clients_.with([&](auto& clients) {
    for (auto& record : clients) {
      if (record.id != connection) continue;
      record.permissions = permissions;
      record.read_only = read_only;
    }
  });
  emit_clients_changed();
}

void McpBridge::disconnect_client(std::string_view connection) {
  clients_.with(
      [&](auto& clients) { std::erase_if(clients, [&](const auto& record) { return record.id == connection; }); });
  emit_clients_changed();
}

void McpBridge::forget_remembered(std::string_view name) {
  {
    auto names = remembered_.lock();
    auto it = names->find(name);
    if (it != names->end()) {
      names->erase(it);
      if (folder_) {
        if (auto saved = remembered::save(*folder_, *names); !saved) {
          warn(fmt::format("Quillora: could not save remembered MCP approvals: {}", saved.error()));
          // Without the file the forgotten name cannot come back next run.
          std::error_code error;
          std::filesystem::remove(*folder_ / remembered::kFileName, error);
          if (error && error != std::errc::no_such_file_or_directory) {
            warn(fmt::format("Quillora: could not remove remembered MCP approvals: {}", error.message()));
          }
        }
      }
    }
  }
  clients_.with([&](auto& clients) {
    for (auto& record : clients) {
      if (record.client_name == name) record.remembered = false;
    }
  });
  emit_clients_changed();
}

std::vector<std::string> McpBridge::list_remembered() const {
  return remembered_.with([](const auto& names) { return std::vector<std::string>(names.begin(), names.end()); });
}

void McpBridge::set_exposure(std::string_view label, std::optional<ExposedDocument> document) {
  exposed_.with([&](auto& shared) {
    if (!document) {
      if (auto it = shared.find(label); it != shared.end()) shared.erase(it);
      return;
    }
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
