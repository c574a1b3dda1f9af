/*
 * Passes the page's requests on to the bridge held by the application state. Each command looks
 * the bridge up afresh, makes one call on it and hands back the result; where there is no bridge,
 * it falls back to an empty or successful answer, so callers need no check of their own. Sharing a
 * document is the one command that builds a record first.
 */
#include "commands_agent/bridge_commands.h"

#include <memory>

#include "app/desktop.h"

namespace quillora::commands_agent {
namespace {

// The bridge of the application state, if set-up made one.
std::shared_ptr<mcp::McpBridge> bridge_of(const framework::AppHandle& app) {
  // Null both when there is no Desktop and when its `mcp` is empty, so callers test one pointer.
  // The shared pointer they hold keeps the bridge alive during the call, even if the state lets go
  // of it.
  auto* desktop = app.try_state<app::Desktop>();
  return desktop ? desktop->mcp : nullptr;
}

}  // namespace

void agent_mcp_respond(const framework::AppHandle& app, const std::string& request_id, base::json response) {
  if (auto bridge = bridge_of(app)) bridge->complete_request(request_id, std::move(response));
}

std::vector<std::string> agent_list_remembered_mcp_clients(const framework::AppHandle& app) {
  auto bridge = bridge_of(app);
  return bridge ? bridge->list_remembered() : std::vector<std::string>{};
}

std::expected<void, std::string> agent_forget_remembered(const framework::AppHandle& app,
                                                         const std::string& client_name) {
  if (auto bridge = bridge_of(app)) return bridge->forget_remembered(client_name);
  // With no bridge, forgetting counts as done, not as an error.
  return {};
}

void agent_set_permissions(const framework::AppHandle& app, const std::string& connection,
                           const mcp::AgentPermissions& permissions, bool read_only) {
  if (auto bridge = bridge_of(app)) bridge->set_permissions(connection, permissions, read_only);
}

void agent_disconnect_client(const framework::AppHandle& app, const std::string& connection) {
  if (auto bridge = bridge_of(app)) bridge->disconnect_client(connection);
}

std::optional<std::string> agent_approve_client(const framework::AppHandle& app, const std::string& connection,
                                                bool approved, bool remember) {
  if (auto bridge = bridge_of(app)) return bridge->approve_client(connection, approved, remember);
  return std::nullopt;
}

std::vector<mcp::ClientRecord> agent_list_clients(const framework::AppHandle& app) {
  auto bridge = bridge_of(app);
  return bridge ? bridge->list_clients() : std::vector<mcp::ClientRecord>{};
}

void agent_set_exposure(const framework::AppHandle& app, const framework::Window& window, bool exposed,
                        const ExposureArgs& args) {
  auto bridge = bridge_of(app);
  if (!bridge) return;
  const std::string label = window.label();
  if (!exposed) {
    // The window's label is the key for sharing and for stopping, so a window affects just its own
    // entry.
    bridge->set_exposure(label, std::nullopt);
    return;
  }
  mcp::ExposedDocument document;
  document.window = label;
  // A window that names no document is shared under its own label: "main" gives document "main".
  document.document = args.document.value_or(label);
  // An absent argument leaves the member as ExposedDocument initializes it.
  if (args.title) document.title = *args.title;
  if (args.digest) document.digest = *args.digest;
  if (args.page_count) document.page_count = *args.page_count;
  if (args.dirty) document.dirty = *args.dirty;
  bridge->set_exposure(label, std::move(document));
}

}  // namespace quillora::commands_agent
