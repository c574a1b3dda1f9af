#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.h"

// The one entry through which every file reaches a window: the command
// line, the system's open requests, the Open dialog, drops and Open Recent.
namespace quillora::open {

// Opens any supported file, converting or importing it first when needed.
// Blocking: never call it on the main thread. Shows its own failures, and
// answers with the text it showed, for a caller that must say so too.
// Before set-up it only queues the path.
std::expected<void, std::string> open_path(const framework::AppHandle& app, const std::optional<std::string>& label,
                                           const std::filesystem::path& path);

// The path a "file" URL from the system names.
std::expected<std::filesystem::path, std::string> resolve_opened_url(std::string_view url);

// Shows the Open dialog on a thread of its own and opens the choice.
void pick_and_open(const framework::AppHandle& app, const std::optional<std::string>& label);
// The Open dialog, in the folder of `parent`'s deck when it shows one;
// waits for the user. Never on the main thread.
std::optional<std::filesystem::path> pick(const framework::AppHandle& app, const std::optional<std::string>& parent);

// Every argument after the program's path that is not empty and does not
// begin with "-".
std::vector<std::filesystem::path> startup_file_args(const std::vector<std::string>& arguments);

// The focused window that is not a presenter console. Main thread.
std::optional<std::string> focused(const framework::AppHandle& app);

}  // namespace quillora::open
