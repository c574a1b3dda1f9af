#pragma once

// The commands that run a window's agent session: start, prompt, cancel,
// answer a permission ask, stop.

#include <cstdint>
#include <string>

#include "app/ipc/command_bodies.h"
#include "framework/core/app.h"
#include "framework/core/ipc.h"
#include "framework/core/window.h"

namespace quillora::acp::commands {

// The bodies of "acp_start" and "acp_prompt": they wait for the agent on the
// blocking pool.
app::Reply start(const framework::AppHandle& app, const framework::Window& window, framework::Channel events);
app::Reply prompt(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id,
                    std::string text);

// The bodies of "acp_cancel", "acp_permission" and "acp_stop": they run on
// the main thread, only take locks briefly and queue lines for the agent's
// writer, never waiting for the agent to read.
app::Outcome cancel(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id);
app::Outcome permission(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id,
                          std::uint32_t ticket, bool allow);
app::Outcome stop(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id);

}  // namespace quillora::acp::commands
