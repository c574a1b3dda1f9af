/*
 * Joins fixed `Library` subfolders and the identifier onto the given home folder, building paths
 * only and creating nothing. The identifier must be relative, since `operator/` lets an absolute
 * path replace everything before it.
 */
#include "config/folders.h"

namespace quillora::config {

std::filesystem::path configuration_folder(const std::filesystem::path& home, std::string_view identifier) {
  return home / "Library" / "Application Support" / identifier;
}

std::filesystem::path cache_folder(const std::filesystem::path& home, std::string_view identifier) {
  return home / "Library" / "Caches" / identifier;
}

std::filesystem::path web_data_folder(const std::filesystem::path& home, std::string_view identifier) {
  return home / "Library" / "WebKit" / identifier;
}

}  // namespace quillora::config
