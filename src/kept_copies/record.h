#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

// The list of kept copies no window has told the user of yet: a window
// that went away at once (a close, a quit, the update's restart) could not
// say where its edits went, so the next start says it, once.
namespace quillora::kept_copies {

enum class NoteError {
  kUnwritable,   // the list could not be written
  kLineFeed,     // the copy's path holds a line feed, which a line of the list cannot
};

// Adds `copy` to the list in `record` (a private file): one line per copy,
// appended, so two windows that go away at once each add theirs without
// reading the other's.
std::expected<void, NoteError> note(const std::filesystem::path& record, const std::filesystem::path& copy);

// The copies of the list that still exist, oldest first, each once; the
// list is emptied. Two starts that take at once never both get a copy.
[[nodiscard]] std::vector<std::filesystem::path> take(const std::filesystem::path& record);

}  // namespace quillora::kept_copies
