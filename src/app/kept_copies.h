#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The copies kept beside a deck so that neither side of a conflict is lost:
// the window's edits that may not replace the deck, or the version on disk
// the user chose to save over. Their names say what they are, so the user
// (and a refused Git pull) can tell them from other files; and the copies
// made while a window went away are listed until the next start shows
// them.
namespace quillora::app {

enum class CopyKind {
  kUnsavedEdits,   // "{stem} (unsaved edits){ext}"
  kChangedOnDisk,  // "{stem} (changed on disk){ext}"
};

// "{stem} ({what}){ext}" beside `document`; from the second copy on
// "{stem} ({what} {n}){ext}". Pure.
[[nodiscard]] std::filesystem::path kept_copy_path(const std::filesystem::path& document, CopyKind kind, int n);

// True when the last component of `path` has the shape of a kept copy's
// name (either kind, any number). Pure.
[[nodiscard]] bool is_kept_copy(std::string_view path);

// The record of kept copies not yet shown to the user: `copy` is added to
// the list in `record` (a private file, written atomically).
std::expected<void, std::string> note_kept_copy(const std::filesystem::path& record,
                                                const std::filesystem::path& copy);

// The copies of the list that still exist, oldest first; the record is
// emptied (each copy is told once).
[[nodiscard]] std::vector<std::filesystem::path> take_kept_copies(const std::filesystem::path& record);

}  // namespace quillora::app
