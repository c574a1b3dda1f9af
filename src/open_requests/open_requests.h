#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/app.h"

namespace quillora::open_requests {

// Opens the paths one after the other on a thread of their own and returns
// at once. A request for "main" claims it first, so its home view does not
// flash up before the documents replace it.
void open_paths(const framework::AppHandle& app, const std::optional<std::string>& label,
                std::vector<std::filesystem::path> paths);

// Files dropped on a window: decks and packages, or every openable kind
// while the window's document chooser is open. Presenter consoles take no
// drops.
void open_dropped_documents(const framework::AppHandle& app, const std::string& label,
                            const std::vector<std::filesystem::path>& paths);

}  // namespace quillora::open_requests
