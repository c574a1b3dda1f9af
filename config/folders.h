#pragma once

#include <filesystem>
#include <string_view>

namespace quillora::config {

// The per-user folders named after the bundle identifier. They take the same
// form on every platform so that files and tests agree everywhere.
std::filesystem::path configuration_folder(const std::filesystem::path& home, std::string_view identifier);
std::filesystem::path cache_folder(const std::filesystem::path& home, std::string_view identifier);
// Where web views keep their storage and caches.
std::filesystem::path web_data_folder(const std::filesystem::path& home, std::string_view identifier);

}  // namespace quillora::config
