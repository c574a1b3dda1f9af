#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"

// The assistant's commands: the ChatGPT account's status, sign-in and
// sign-out, the asks, and the model list of the model server on the user's
// machine.
namespace quillora::commands_chatgpt {

std::expected<void, std::string> register_commands(app::CommandBodies& bodies);

}  // namespace quillora::commands_chatgpt
