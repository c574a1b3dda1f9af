#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/remove_ours.h"
#include "base/unique_fd.h"

// The list of kept copies no window has told the user of yet: a window
// that went away at once (a close, a quit, the update's restart) could not
// say where its edits went, so the next start says it, once.
namespace quillora::kept_copies {

// A line of the list: a copy, and which file it was when it was made (none
// on a line an earlier version wrote).
struct Entry {
  std::filesystem::path copy;
  std::optional<base::FileId> id;
  bool operator==(const Entry&) const = default;
};

enum class NoteError {
  kUnwritable,   // the list could not be written
  kLineFeed,     // the copy's path holds a line feed, which a line of the list cannot
};

// The list `record` (a private file), held: every note and every take
// holds its lock, so that a copy noted while a start takes the list is
// named by that start or left for the next, never lost between them. The
// lock is a file of its own beside the list, which outlives every list.
class HeldList {
 public:
  // Waits for the lock, which its holders keep only to read or add to the
  // list (a start also compares each listed copy with its deck) and the
  // kernel drops with a holder that dies; never while a copy is written.
  // Error: the errno.
  static std::expected<HeldList, int> hold(std::filesystem::path record);

  // Adds `entry` as one line at the end, flushed.
  std::expected<void, NoteError> note(const Entry& entry) const;
  // The lines as they stand, oldest first; none when there is no list.
  // Error: why it cannot be read ("{record}: {reason}").
  std::expected<std::vector<Entry>, std::string> entries() const;
  // The list goes; the next note starts a new one.
  void remove() const;

 private:
  HeldList(std::filesystem::path record, base::UniqueFd lock) : record_(std::move(record)), lock_(std::move(lock)) {}

  std::filesystem::path record_;
  base::UniqueFd lock_;
};

// Holds the list while it adds `copy`, the file `id`.
std::expected<void, NoteError> note(const std::filesystem::path& record, const std::filesystem::path& copy,
                                    std::optional<base::FileId> id = std::nullopt);

struct Taking {
  // Hears why the list could not be read; the list is then kept as it is,
  // for a later start to read.
  std::function<void(const std::string& why)> unreadable;
  // Asked, while the list is held, of each listed copy that is there: true
  // when it went instead of being named.
  std::function<bool(const Entry&)> withdrawn;
};

// The copies of the list that are there (a regular file of this user's,
// never through a link), oldest first, each once; the list is emptied.
// Two starts that take at once never both get a copy.
[[nodiscard]] std::vector<std::filesystem::path> take(const std::filesystem::path& record, const Taking& taking = {});

}  // namespace quillora::kept_copies
