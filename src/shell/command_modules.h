#pragma once

#include <expected>
#include <span>
#include <string>

#include "app/ipc/command_bodies.h"
#include "app/ipc/command_table.h"

namespace quillora::shell {

// A module that serves commands, and how it installs their bodies: exactly
// the rows of the command table that name it.
struct CommandModule {
  app::Module module;
  std::expected<void, std::string> (*register_commands)(app::CommandBodies& bodies);
};

// Every module that serves commands, one entry each.
std::span<const CommandModule> command_modules();

// Installs the command bodies of every module in `command_modules`.
std::expected<void, std::string> register_all_commands(app::CommandBodies& bodies);

}  // namespace quillora::shell
