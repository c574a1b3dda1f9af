#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.h"
#include "kept_copies/beside.h"
#include "kept_copies/decks_seen.h"
#include "kept_copies/names.h"

// The one place that keeps a copy beside a deck, whoever asks for it: the
// conflict question ("Load from disk" keeps the edits, "Keep my edits" the
// version on disk), a save that may not replace the deck, and the edits a
// window handed over as it went (a close or a quit cut short, the update's
// restart). Each copy is made (name, bytes, mode, flush), and told once:
// by the window that asked, while it stays open to name it, or else at the
// next start, which lists it exactly once.
namespace quillora::kept_copies {

// Who tells the user where a copy is.
enum class Told {
  kInTheWindow,  // the window that asked names it and stays open
  kAtNextStart,  // the window is going: the next start names it
};

// What only the diagnostics log hears.
enum class Problem {
  kFolderNotFlushed,  // the copy's name might not survive a power loss (the copy is kept)
  kNotNoted,          // the next start cannot name the copy (the copy is kept)
  kListUnreadable,    // a start could not read the list: it stays for a later one
};

class Keeper {
 public:
  // `record`: the list of copies the next start names (none before
  // set-up: nothing is noted). `log` hears each problem. `seen`: what the
  // windows saw of their decks (none: every edits copy is the owner's
  // alone).
  explicit Keeper(std::optional<std::filesystem::path> record, NamingCalls calls = {},
                  std::function<void(Problem)> log = nullptr, std::shared_ptr<const DecksSeen> seen = nullptr);

  // The window's `text` beside `document` ("… (unsaved edits).vexa"), with
  // the mode the window saw the deck with while the deck's name still
  // leads to that file, and 0600 otherwise. The path written, or a
  // sentence saying why nothing could be kept there (the edits then stay
  // in the window). Named at the next start, the text is kept once: asked
  // again for the same text beside the same deck, before that start, it
  // answers the copy already made.
  std::expected<std::filesystem::path, std::string> keep_edits(const std::filesystem::path& document,
                                                              std::string_view text, Told told) const;

  // The bytes the deck holds now, byte for byte, with its mode, beside it
  // ("… (changed on disk).vexa"); told in the window. Only the user's own
  // regular file at the deck's name is copied, read once through one
  // descriptor: a link there (someone who may write the folder could lead
  // it to any file of the user's) is refused with a sentence.
  std::expected<std::filesystem::path, std::string> keep_version_on_disk(const std::filesystem::path& document) const;

  // The edits a window handed over as it went, kept for the next start to
  // name as `keep_edits` keeps them, unless the deck already holds exactly
  // that text (its save got there; the deck is read through a link, and
  // whoever owns it, for its bytes alone): then nothing is written and the
  // result is empty.
  std::expected<std::optional<std::filesystem::path>, std::string> keep_handed_over(
      const std::filesystem::path& document, std::string_view text) const;

  // The copies noted for this start that are still there (a regular file
  // of this user's, never through a link), each once; a later start does
  // not get them again. A copy of edits whose deck has come to hold
  // exactly those bytes (a save cut short that landed after all) goes
  // instead of being named, while it is the file written.
  [[nodiscard]] std::vector<std::filesystem::path> take_untold() const;

 private:
  std::expected<std::filesystem::path, std::string> keep(const std::filesystem::path& document, CopyKind kind,
                                                         std::string_view bytes, mode_t mode, Told told) const;
  mode_t edits_mode(const std::filesystem::path& document) const;

  std::optional<std::filesystem::path> record_;
  NamingCalls calls_;
  std::function<void(Problem)> log_;
  std::shared_ptr<const DecksSeen> seen_;
};

// The application's keeper: the list is "kept-copies" in the configuration
// folder, problems go to the diagnostics log, the decks seen are the
// windows' (`decks_seen_of`).
[[nodiscard]] Keeper keeper_of(const framework::AppHandle& app);

// The hand-over's one call (a close or a quit that cut a page's save
// short, the update's restart): `keeper_of(app).keep_handed_over(…)`.
std::expected<std::optional<std::filesystem::path>, std::string> keep_handed_over(
    const framework::AppHandle& app, const std::filesystem::path& document, std::string_view text);

}  // namespace quillora::kept_copies
