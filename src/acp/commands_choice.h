#pragma once

// The commands that show and change which agent the panel starts.

#include <expected>
#include <string>
#include <vector>

#include "acp/agents.h"
#include "app/ipc/command_bodies.h"
#include "base/json.h"

namespace quillora::acp::commands {

// The confirmation asked before a custom program is kept.
struct ConfirmText {
  std::string title;
  std::string message;
  std::string allow;
  std::string cancel;
};

// The program and its arguments, each in typographic quotes, joined by
// spaces. Line breaks, other control characters, bidirectional controls,
// invisible characters, every double quote and quotation mark (and what
// looks like one), a single quote or apostrophe beside another quote
// character, and the backslash are shown as visible escapes ("\u{202E}"),
// so the text the user confirms reads the way the command runs and two
// different command lines never read the same; what is kept and started is
// unchanged.
[[nodiscard]] std::string shown_command(const agents::CustomAgent& agent);
[[nodiscard]] ConfirmText confirm_text(bool japanese, const agents::CustomAgent& agent);

// The answer of the choice commands: {"choice", "installed", "custom"}.
[[nodiscard]] base::ordered_json agents_answer(const agents::Stored& stored,
                                               const std::vector<agents::Preset>& installed);

// The bodies of "acp_agents", "acp_choose", "acp_save_custom" and
// "acp_forget_custom".
app::Reply list(const framework::AppHandle& app);
app::Reply choose(const framework::AppHandle& app, agents::Choice choice);
app::Reply save_custom(const framework::AppHandle& app, const framework::Window& window, std::string program,
                         std::vector<std::string> args);
app::Reply forget_custom(const framework::AppHandle& app);

}  // namespace quillora::acp::commands
