#include "config/folders.h"

namespace quillora::config {

std::filesystem::path configuration_folder(const std::filesystem::path& home, std::string_view identifier) {
  return home / "Library" / "Application Support" / identifier;
}

std::filesystem::path cache_folder(const std::filesystem::path& home, std::string_view identifier) {
  return home / "Library" / "Caches" / identifier;
}

}  // namespace quillora::config
