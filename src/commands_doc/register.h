#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/ipc/command_bodies.h"
#include "diagnostics/record.h"

namespace quillora::commands_doc {

// Where a failed `new_document` or `save_document_as` is recorded.
using FailureSink = std::function<void(diagnostics::record::IpcCommand)>;

// Installs the bodies of "new_document", "save_document_as",
// "reveal_document_in_finder", "open_document", "desktop_chooser_drops",
// "desktop_open_theme", "desktop_list_recent", "desktop_note_recent",
// "desktop_forget_recent" and "desktop_open_recent_path". Failures are
// written to the diagnostics log.
std::expected<void, std::string> register_commands(app::CommandBodies& bodies);
// The same with failures going to `failures`.
std::expected<void, std::string> register_commands(app::CommandBodies& bodies, FailureSink failures);

}  // namespace quillora::commands_doc
