#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/core/app.h"

namespace quillora::commands_git {

// The path of the document shown in window `label`: a copy of the path of
// its session host, or nothing when the window has none or the application
// state is not set up yet.
[[nodiscard]] std::optional<std::filesystem::path> window_document_path(const framework::AppHandle& app,
                                                                         std::string_view label);

}  // namespace quillora::commands_git
