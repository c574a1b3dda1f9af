#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/app.h"
#include "framework/core/window.h"

namespace quillora::commands_terminal {

// What a terminal command answers when its window has no terminal to use.
inline constexpr char kNotAvailable[] = "not-available";

// The folder a window's terminal and agent run in: its document's folder,
// or the home folder while it shows the embedded interface. Refused with
// "not-available" for other windows, a window showing a foreign page, a
// session host that has ended, and while the application quits.
[[nodiscard]] std::expected<std::filesystem::path, std::string> folder(const framework::AppHandle& app,
                                                                       const framework::Window& window);

}  // namespace quillora::commands_terminal
