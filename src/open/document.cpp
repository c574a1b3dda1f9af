#include "open/document.h"

#include "open/file_kind.h"
#include "shell/desktop.h"

namespace quillora::open {

void open_document_path(const framework::AppHandle&, Desktop&, const std::optional<std::string>&,
                        const std::filesystem::path&) {}

}  // namespace quillora::open
