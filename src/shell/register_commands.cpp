/*
 * Runs the registration function of each subsystem in turn over the same `bodies`, stopping at the
 * first error.
 */
#include "shell/register_commands.h"

#include "acp/commands.h"
#include "commands_agent/register.h"
#include "commands_chatgpt/register.h"
#include "commands_doc/register.h"
#include "commands_git/register.h"
#include "commands_present/register.h"
#include "commands_terminal/commands.h"
#include "diagnostics/register.h"
#include "shell/commands.h"
#include "speech/register.h"
#include "updater/commands.h"

namespace quillora::shell {

std::expected<void, std::string> register_all_commands(CommandBodies& bodies) {
  using Register = std::expected<void, std::string> (*)(CommandBodies&);
  // The functions share one signature, so they can sit in one list and run in the order written.
  for (Register install : {
           &register_shell_commands,
           &commands_present::register_present_commands,
           &diagnostics::register_diagnostics_commands,
           &commands_doc::register_document_commands,
           &commands_agent::register_agent_commands,
           &commands_git::register_git_commands,
           &commands_terminal::register_terminal_commands,
           &acp::commands::register_acp_commands,
           &commands_chatgpt::register_chatgpt_commands,
           &speech::register_speech_commands,
           &updater::register_update_commands,
       }) {
    // If the git commands fail, the terminal, ACP, ChatGPT, speech and update ones are not tried;
    // the bodies set before them are not taken back here.
    if (auto installed = install(bodies); !installed) return installed;
  }
  return {};
}

}  // namespace quillora::shell
