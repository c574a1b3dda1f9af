#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/app.h"

namespace quillora::open {

// The Save dialog for a deck: proposes vexa_file_name(name), starts in
// `folder`, and always answers a path ending in ".vexa" (any ASCII case) or
// none when cancelled. Waits for the user: never on the main thread.
std::optional<std::filesystem::path> choose_vexa_save(const framework::AppHandle& app,
                                                      const std::optional<std::string>& parent,
                                                      const std::optional<std::filesystem::path>& folder,
                                                      std::string_view name);

}  // namespace quillora::open
