#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

namespace quillora::commands_agent {

// Installs the bodies of the bridge's page commands: "agent_mcp_respond",
// "agent_list_remembered_mcp_clients", "agent_forget_remembered",
// "agent_set_permissions", "agent_disconnect_client",
// "agent_approve_client", "agent_list_clients" and "agent_set_exposure";
// and of agent setup: "agent_set_mcp_setup", "agent_list_mcp_setups" and
// "agent_mcp_info".
std::expected<void, std::string> register_commands(app::CommandBodies& bodies);

}  // namespace quillora::commands_agent
