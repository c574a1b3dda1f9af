#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/app.h"
#include "framework/core/window.h"
#include "mcp_setup/client.h"
#include "mcp_setup/set.h"

// The page's side of agent setup: the command line agents start the MCP
// server with, and registering it in other agent applications' files. Only
// the application's own interface may change those files: the gate refuses
// every other window and every page that left its session host.
namespace quillora::commands_agent {

// The home folder when `window` may use agent setup, else "not-available":
// not while quitting; only "main" and "document-…" windows; a window with a
// session host must still show that host's page (origin, path and query),
// one without must be "main" on the embedded interface.
std::expected<std::filesystem::path, std::string> mcp_setup_home(const framework::AppHandle& app,
                                                                 const framework::Window& window);

// The Node executable and the tool script followed by "mcp" when the
// launcher is available; otherwise "quillora mcp", not bundled.
mcp_setup::AgentMcpInfo agent_mcp_info(const framework::AppHandle& app);

std::expected<std::vector<mcp_setup::Status>, std::string> agent_list_mcp_setups(const framework::AppHandle& app,
                                                                                 const framework::Window& window);

// Registers (or removes) the entry in the file of `client`; the fresh
// status list or a setup error code. `hook` is for tests.
std::expected<std::vector<mcp_setup::Status>, std::string> agent_set_mcp_setup(const framework::AppHandle& app,
                                                                               const framework::Window& window,
                                                                               mcp_setup::ClientId client,
                                                                               bool register_entry,
                                                                               const mcp_setup::StepHook& hook = {});

}  // namespace quillora::commands_agent
