#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/remove_ours.h"
#include "framework/core/app.h"

// What the windows saw of their decks, so that a copy of a window's edits
// is readable by no one the deck it read or saved was not: another user
// who may write the deck's folder could move any file of the user's to the
// deck's name, and that file's mode must not decide who reads the edits.
namespace quillora::kept_copies {

// Thread-safe. Each deck is known by its path as the window shows it.
class DecksSeen {
 public:
  // A window read `document`: the regular file of this user's at its name
  // (a link is not followed) is the deck, with its mode.
  void read(const std::filesystem::path& document);
  // A save of `document` ended: the regular file of this user's now at its
  // name is the deck, with at most the permissions seen before (a save
  // keeps the deck's mode; a file put there instead never widens them).
  // A deck never read stays unknown.
  void saved(const std::filesystem::path& document);
  // The mode for a copy of `document`'s edits: the mode seen, while its
  // name (a link is not followed) still leads to the same file by device
  // and inode, narrowed by what that file allows now; none otherwise.
  [[nodiscard]] std::optional<mode_t> mode_for(const std::filesystem::path& document) const;

 private:
  struct Seen {
    base::FileId id;
    mode_t mode = 0;
  };

  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Seen> seen_;
};

// The application's, made at first use.
[[nodiscard]] std::shared_ptr<DecksSeen> decks_seen_of(const framework::AppHandle& app);

}  // namespace quillora::kept_copies
