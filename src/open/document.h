#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/core/app.h"

namespace quillora {
struct Desktop;
}

namespace quillora::open {

// Opens a canonical deck or package path in a window: the one already
// showing it, else a window without a document, else a new one. Refuses
// every other kind with a message. Blocking; shows its own failures.
void open_document_path(const framework::AppHandle& app, Desktop& desktop, const std::optional<std::string>& label,
                        const std::filesystem::path& canonical);

}  // namespace quillora::open
