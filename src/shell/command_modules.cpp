/*
 * Ties each command module to the function that installs its command bodies, and runs those
 * functions in table order.
 */
#include "shell/command_modules.h"

#include <array>

#include "acp/register.h"
#include "commands_agent/register.h"
#include "commands_chatgpt/register.h"
#include "commands_doc/register.h"
#include "commands_git/register.h"
#include "commands_present/register.h"
#include "commands_terminal/register.h"
#include "diagnostics/register.h"
#include "shell/register.h"
#include "speech/register.h"
#include "updater/register.h"

namespace quillora::shell {

namespace {

// The size must match the rows: a missing row would still compile, leaving a zeroed entry whose
// null function pointer register_all_commands would call.
const std::array<CommandModule, 11> kModules = {{
    {app::Module::Shell, &register_commands},
    {app::Module::CommandsPresent, &commands_present::register_commands},
    {app::Module::Diagnostics, &diagnostics::register_commands},
    {app::Module::CommandsDoc, &commands_doc::register_commands},
    {app::Module::CommandsAgent, &commands_agent::register_commands},
    {app::Module::CommandsGit, &commands_git::register_commands},
    {app::Module::CommandsTerminal, &commands_terminal::register_commands},
    {app::Module::Acp, &acp::register_commands},
    {app::Module::CommandsChatgpt, &commands_chatgpt::register_commands},
    {app::Module::Speech, &speech::register_commands},
    {app::Module::Updater, &updater::register_commands},
}};

}  // namespace

// The span views a static array, so it stays valid while the program runs.
std::span<const CommandModule> command_modules() { return kModules; }

std::expected<void, std::string> register_all_commands(app::CommandBodies& bodies) {
  for (const CommandModule& entry : kModules) {
    // The first failure ends the loop and is returned as it is; bodies installed by earlier
    // modules are not removed from `bodies` here.
    if (auto installed = entry.register_commands(bodies); !installed) return installed;
  }
  return {};
}

}  // namespace quillora::shell
