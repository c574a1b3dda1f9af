#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/kept_copies.h"

// Where a window's edits go when they may not replace its deck (the file
// changed under the window and nobody said which side wins, or the deck
// holds bytes the editor could not show): a new file beside the deck, named
// so the user finds it next to it.
namespace quillora::commands_doc {

// "{stem} (unsaved edits){ext}" beside `document`; from the second copy on
// "{stem} (unsaved edits {n}){ext}". Pure.
std::filesystem::path unsaved_copy_path(const std::filesystem::path& document, int n);

// Writes `content` under the first of those names that no file has yet
// (never replacing one, never through a link) and flushes it; the path
// written, or a sentence saying why nothing could be kept there. With
// `kind` kChangedOnDisk the names are "{stem} (changed on disk){ext}".
std::expected<std::filesystem::path, std::string> keep_unsaved_copy(
    const std::filesystem::path& document, std::string_view content,
    app::CopyKind kind = app::CopyKind::kUnsavedEdits);

}  // namespace quillora::commands_doc
