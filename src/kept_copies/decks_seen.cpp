/*
 * Keeps one locked table from document path to file identity and permission bits. A read sets or
 * erases an entry, a save moves it to the file now at the path, and mode_for answers only while
 * the identity matches. Each opens the document before taking the lock, so a slow disk does not
 * hold up other callers.
 */
#include "kept_copies/decks_seen.h"

#include "kept_copies/beside.h"

namespace quillora::kept_copies {
namespace fs = std::filesystem;

namespace {

struct DecksSeenState {
  std::shared_ptr<DecksSeen> seen;
};

}  // namespace

void DecksSeen::read(const fs::path& document) {
  auto deck = OpenDeck::open(document);
  std::lock_guard held(mutex_);
  if (deck) {
    seen_.insert_or_assign(document, Seen{deck->id(), deck->mode()});
  } else {
    seen_.erase(document);
  }
}

void DecksSeen::saved(const fs::path& document) {
  auto deck = OpenDeck::open(document);
  if (!deck) return;
  std::lock_guard held(mutex_);
  auto found = seen_.find(document);
  if (found == seen_.end()) return;
  // A save may put a new file at the name, so the identity is replaced, but the bits only narrow:
  // 0640 seen and 0644 found leave 0640.
  found->second = Seen{deck->id(), static_cast<mode_t>(found->second.mode & deck->mode())};
}

std::optional<mode_t> DecksSeen::mode_for(const fs::path& document) const {
  auto deck = OpenDeck::open(document);
  if (!deck) return std::nullopt;
  std::lock_guard held(mutex_);
  auto found = seen_.find(document);
  if (found == seen_.end() || found->second.id != deck->id()) return std::nullopt;
  return static_cast<mode_t>(found->second.mode & deck->mode());
}

std::shared_ptr<DecksSeen> decks_seen_of(const framework::AppHandle& app) {
  if (const auto* made = app.try_state<DecksSeenState>()) return made->seen;
  // A second caller racing here loses its table to the first one's.
  (void)app.manage(DecksSeenState{std::make_shared<DecksSeen>()});
  return app.state<DecksSeenState>().seen;
}

}  // namespace quillora::kept_copies
