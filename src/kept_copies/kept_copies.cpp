#include "kept_copies/kept_copies.h"

#include <cstring>

#include <fmt/format.h>

#include "app/desktop.h"
#include "base/files.h"
#include "diagnostics/diagnostics.h"
#include "kept_copies/record.h"

namespace quillora::kept_copies {
namespace fs = std::filesystem;

namespace {

// Only its owner reads a copy whose deck cannot vouch for more.
constexpr mode_t kOwnerOnly = 0600;

std::string cannot_keep(const fs::path& document, CopyKind kind, const NotWritten& why) {
  const char* what = kind == CopyKind::kChangedOnDisk ? "The version on disk" : "Your edits";
  if (why.name_lost) {
    return fmt::format("{} could not be kept beside {}: another program put a file of its own at the copy's name "
                       "as it was made.",
                       what, document.filename().string());
  }
  return fmt::format("{} could not be kept beside {} ({}).", what, document.filename().string(),
                     std::strerror(why.code));
}

void log_to_diagnostics(Problem problem) {
  using diagnostics::record::KeptCopyProblem;
  diagnostics::write(diagnostics::record::KeptCopy{problem == Problem::kNotNoted        ? KeptCopyProblem::NotNoted
                                                   : problem == Problem::kListUnreadable ? KeptCopyProblem::ListUnreadable
                                                                                        : KeptCopyProblem::FolderNotFlushed});
}

// A copy of exactly `text` beside `document` that the list holds, still
// the file written, other than the file `besides`.
std::optional<fs::path> listed_copy_of(const HeldList& list, const fs::path& document, std::string_view text,
                                       std::optional<base::FileId> besides = std::nullopt) {
  auto entries = list.entries();
  if (!entries) return std::nullopt;
  for (const Entry& entry : *entries) {
    auto deck = deck_of(entry.copy, CopyKind::kUnsavedEdits);
    if (entry.id && entry.id != besides && deck && base::same_path(*deck, document) &&
        copy_holds(entry.copy, *entry.id, text)) {
      return entry.copy;
    }
  }
  return std::nullopt;
}

// A listed copy of edits whose deck came to hold the same bytes: the save
// cut short landed after all. It goes only while it is the file written.
bool withdraw_if_saved(const Entry& entry) {
  if (!entry.id) return false;
  auto deck = deck_of(entry.copy, CopyKind::kUnsavedEdits);
  return deck && copy_matches_deck(entry.copy, *entry.id, *deck) && base::remove_if_ours(entry.copy, *entry.id);
}

}  // namespace

Keeper::Keeper(std::optional<fs::path> record, NamingCalls calls, std::function<void(Problem)> log,
               std::shared_ptr<const DecksSeen> seen)
    : record_(std::move(record)),
      calls_(std::move(calls)),
      log_(log ? std::move(log) : log_to_diagnostics),
      seen_(std::move(seen)) {}

std::expected<fs::path, std::string> Keeper::keep(const fs::path& document, CopyKind kind, std::string_view bytes,
                                                  mode_t mode, Told told) const {
  // A window going with the conflict question open asks for its own copy
  // while the cut of its save keeps the same text: whichever comes second
  // finds the first one's copy in the list. The list is not held while a
  // copy is written (a large deck on a slow card would hold every start
  // and every hand-over), so it is looked at again before the note.
  const bool noted = told == Told::kAtNextStart && record_;
  const auto hold = [&] { return noted ? HeldList::hold(*record_) : std::unexpected(0); };
  if (auto list = hold(); list && kind == CopyKind::kUnsavedEdits) {
    if (auto earlier = listed_copy_of(*list, document, bytes)) return *earlier;
  }
  auto written = write_beside(document, kind, bytes, mode, calls_);
  if (!written) return std::unexpected(cannot_keep(document, kind, written.error()));
  // The copy is there: a folder that would not flush is no reason to say
  // it is not (a retry would only make a second one).
  if (written->folder_not_flushed) log_(Problem::kFolderNotFlushed);
  if (told != Told::kAtNextStart) return written->path;
  auto list = hold();
  if (list && kind == CopyKind::kUnsavedEdits) {
    // (A line left from a copy since removed may name this very file: a
    // file system gives a freed number again.)
    if (auto earlier = listed_copy_of(*list, document, bytes, written->id);
        earlier && base::remove_if_ours(written->path, written->id)) {
      return *earlier;
    }
  }
  if (!list || !list->note(Entry{written->path, written->id})) log_(Problem::kNotNoted);
  return written->path;
}

mode_t Keeper::edits_mode(const fs::path& document) const {
  return seen_ ? seen_->mode_for(document).value_or(kOwnerOnly) : kOwnerOnly;
}

std::expected<fs::path, std::string> Keeper::keep_edits(const fs::path& document, std::string_view text,
                                                        Told told) const {
  return keep(document, CopyKind::kUnsavedEdits, text, edits_mode(document), told);
}

std::expected<fs::path, std::string> Keeper::keep_version_on_disk(const fs::path& document) const {
  const auto refused = [&](const std::string& why) {
    return std::unexpected(fmt::format("The version on disk could not be read to keep it: {}: {}.", document.string(), why));
  };
  auto deck = OpenDeck::open(document);
  if (!deck) return refused(deck.error());
  auto bytes = deck->read();
  if (!bytes) return refused(bytes.error());
  return keep(document, CopyKind::kChangedOnDisk, *bytes, deck->mode(), Told::kInTheWindow);
}

std::expected<std::optional<fs::path>, std::string> Keeper::keep_handed_over(const fs::path& document,
                                                                            std::string_view text) const {
  // The save that the bound cut short may have got there after all.
  if (holds_exactly(document, text)) return std::nullopt;
  return keep_edits(document, text, Told::kAtNextStart);
}

std::vector<fs::path> Keeper::take_untold() const {
  if (!record_) return {};
  return take(*record_, Taking{.unreadable = [this](const std::string&) { log_(Problem::kListUnreadable); },
                               .withdrawn = withdraw_if_saved});
}

Keeper keeper_of(const framework::AppHandle& app) {
  const auto* desktop = app.try_state<app::Desktop>();
  std::optional<fs::path> record;
  if (desktop != nullptr && desktop->recent_file) record = desktop->recent_file->parent_path() / "kept-copies";
  return Keeper(std::move(record), {}, nullptr, decks_seen_of(app));
}

std::expected<std::optional<fs::path>, std::string> keep_handed_over(const framework::AppHandle& app,
                                                                    const fs::path& document, std::string_view text) {
  return keeper_of(app).keep_handed_over(document, text);
}

}  // namespace quillora::kept_copies
