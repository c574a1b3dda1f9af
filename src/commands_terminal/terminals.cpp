#include "commands_terminal/terminals.h"

namespace quillora::commands_terminal {

void Terminals::shutdown() {}

void Terminals::stop_window(std::string_view) {}

}  // namespace quillora::commands_terminal
