#include "commands_git/window_document_path.h"

namespace quillora::commands_git {

std::optional<std::filesystem::path> window_document_path(const framework::AppHandle& app, std::string_view label) {
  if (!app.valid()) return std::nullopt;
  const auto* table = app.try_state<session::SessionTable>();
  if (table == nullptr) return std::nullopt;
  return table->path_of(label);
}

}  // namespace quillora::commands_git
