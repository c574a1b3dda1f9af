#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// What the copies kept beside a deck are called. Their names say what they
// hold, so the user (and a refused Git pull) can tell them from other
// files.
namespace quillora::kept_copies {

enum class CopyKind {
  kUnsavedEdits,   // "{stem} (unsaved edits){ext}": the window's edits
  kChangedOnDisk,  // "{stem} (changed on disk){ext}": the version on disk
};

// "{stem} ({what}){ext}" beside `document`; from the second copy on
// "{stem} ({what} {n}){ext}". Pure.
[[nodiscard]] std::filesystem::path copy_path(const std::filesystem::path& document, CopyKind kind, int n);

// True when the last component of `path` has the shape of a kept copy's
// name (either kind, any number). Pure.
[[nodiscard]] bool is_kept_copy(std::string_view path);

// The deck whose copy of `kind` `copy` is named as, in the same folder:
// `copy_path` undone. None when `copy` is not named as such a copy. Pure.
[[nodiscard]] std::optional<std::filesystem::path> deck_of(const std::filesystem::path& copy, CopyKind kind);

}  // namespace quillora::kept_copies
