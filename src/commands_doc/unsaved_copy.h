#pragma once

#include <expected>
#include <filesystem>
#include <functional>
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

// Writes `bytes` as a new file beside `deck`, under the first of `name(1)`,
// `name(2)` … `name(100)` that nothing occupies yet (never replacing a
// file, never through a link). The copy is readable by exactly those who
// may read the deck: it is staged under an unpredictable hidden name with
// the deck's mode, flushed, given its name in one step (a crash leaves
// the whole copy or none), and the folder is flushed so that name survives
// a power loss. The path written, or the errno (EEXIST: every name taken).
std::expected<std::filesystem::path, int> write_copy_beside(const std::filesystem::path& deck,
                                                           const std::function<std::filesystem::path(int)>& name,
                                                           std::string_view bytes);

// Writes `content` beside `document` under the first of the names above
// that no file has yet (write_copy_beside); the path written, or a sentence
// saying why nothing could be kept there. With `kind` kChangedOnDisk the
// names are "{stem} (changed on disk){ext}".
std::expected<std::filesystem::path, std::string> keep_unsaved_copy(
    const std::filesystem::path& document, std::string_view content,
    app::CopyKind kind = app::CopyKind::kUnsavedEdits);

}  // namespace quillora::commands_doc
