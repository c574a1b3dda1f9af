#include "open/theme.h"

#include "base/files.h"

namespace quillora::open::theme {

std::optional<WindowDocument> window_showing(const std::vector<WindowDocument>& sessions,
                                             const std::filesystem::path& path) {
  for (const auto& session : sessions) {
    if (base::same_path(session.second, path)) return session;
  }
  return std::nullopt;
}

}  // namespace quillora::open::theme
