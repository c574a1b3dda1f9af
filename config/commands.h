#pragma once

#include <span>
#include <string_view>

namespace quillora::config {

// The names of the application's IPC commands, in the order of the command
// table. Each has an allow and a deny permission in the capability table.
std::span<const std::string_view> application_commands();

// The terminal commands, granted only to session pages (and to local content
// through the same capability).
std::span<const std::string_view> terminal_commands();

}  // namespace quillora::config
