#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "framework/core/app.h"
#include "framework/core/window.h"
#include "mcp/records.h"

// The page's side of the agent bridge: answering forwarded requests,
// approving and changing clients, and sharing a window's document. Only a
// save of the remembered approvals fails (those two save with flushes:
// never on the main thread); without a bridge they change nothing and list
// nothing.
namespace quillora::commands_agent {

// What `agent_set_exposure` was given besides "exposed".
struct ExposureArgs {
  std::optional<std::string> document;
  std::optional<std::string> title;
  std::optional<std::uint64_t> page_count;
  std::optional<std::string> digest;
  std::optional<bool> dirty;
};

void agent_mcp_respond(const framework::AppHandle& app, const std::string& request_id, base::json response);
std::vector<std::string> agent_list_remembered_mcp_clients(const framework::AppHandle& app);
std::expected<void, std::string> agent_forget_remembered(const framework::AppHandle& app,
                                                         const std::string& client_name);
void agent_set_permissions(const framework::AppHandle& app, const std::string& connection,
                           const mcp::AgentPermissions& permissions, bool read_only);
void agent_disconnect_client(const framework::AppHandle& app, const std::string& connection);
// The warning when the name was to be remembered and is not (see
// McpBridge::approve_client).
std::optional<std::string> agent_approve_client(const framework::AppHandle& app, const std::string& connection,
                                                bool approved, bool remember);
std::vector<mcp::ClientRecord> agent_list_clients(const framework::AppHandle& app);
// For the calling window: shares its document (absent arguments take their
// defaults) or stops sharing it.
void agent_set_exposure(const framework::AppHandle& app, const framework::Window& window, bool exposed,
                        const ExposureArgs& args);

}  // namespace quillora::commands_agent
