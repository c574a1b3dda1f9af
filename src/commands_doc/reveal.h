#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "base/tools.h"
#include "framework/core/app.h"

// Show in Finder: on this platform the file manager opens the document's
// folder.
namespace quillora::commands_doc {

// The canonical form of `document` when it still exists; none otherwise.
std::optional<std::filesystem::path> resolve_reveal_target(const std::optional<std::filesystem::path>& document);

// Runs the system's opener on the folder holding `path` and waits for it a
// bounded time (an opener still running then is left to run). Errors:
// "failed to launch Finder: {}" and "Finder exited with status {}".
std::expected<void, std::string> reveal_path_in_finder(const base::Context& context,
                                                       const std::filesystem::path& path,
                                                       std::stop_token stop = {});

// The context registered with the application, or the process's own.
base::Context context_of(const framework::AppHandle& app);

}  // namespace quillora::commands_doc
