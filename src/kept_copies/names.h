#pragma once

#include <filesystem>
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

}  // namespace quillora::kept_copies
