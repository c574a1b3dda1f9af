/*
 * Keeps one record per window label, under one mutex, of what its page said about its edits.
 * Asking marks pages as owing a word, hearing a word updates the record and may settle that debt,
 * and a snapshot tells who is still awaited. Text handed over with a save stays here until a later
 * word drops it, a caller takes it to be kept, or the page's end returns it.
 */
#include "app/page_holds.h"

#include <utility>

namespace quillora::app::page_holds {

PageStates::Heard PageStates::hear(const std::string& label, Word word, std::optional<std::string> text) {
  Heard heard;
  Held& resumed = heard.resumed;
  std::lock_guard lock(mutex_);
  auto [it, first] = pages_.try_emplace(label);
  Page& page = it->second;
  if (first) {
    if (auto asked = asked_unheard_.find(label); asked != asked_unheard_.end()) {
      // The debt moves from the label to the page's new record, where a later answer can clear it.
      asked_unheard_.erase(asked);
      page.owes_word = true;
      // A first word that answers "pagehide" heard it.
      heard.ask_again = word == Word::Settled || word == Word::Saving || word == Word::Keep;
    }
  }
  // The exchange clears the hold, so it is released at most once; Failed leaves it in place for a
  // later word.
  if (word == Word::NothingToSave || word == Word::Saved) resumed = std::exchange(page.held, Held::None);
  switch (word) {
    case Word::Settled: page.state = PageState::Settled; break;
    case Word::Saving: page.state = PageState::Saving; break;
    case Word::Keep: page.state = PageState::Keep; break;
    case Word::NothingToSave:
    case Word::Saved:
      // A save still in flight (asked for before) says its own end.
      if (page.state == PageState::Keep) page.state = PageState::Settled;
      // With a save in flight the state stays Saving: after "saving" and "saved" the window still
      // counts as saving and its text stays, until "settled" ends both.
      page.owes_word = false;
      break;
    case Word::Failed:
      page.state = PageState::Keep;
      page.owes_word = false;
      break;
  }
  if (text) {
    page.text = std::move(text);
    page.text_kept = false;
  } else if (!page.owes_word && page.state != PageState::Saving) {
    // Nothing is owed or in flight any more, so the copy is dropped; after Failed the edits stay
    // in the page.
    page.text.reset();
    page.text_kept = false;
  }
  return heard;
}

void PageStates::hold(const std::vector<std::string>& labels, Held what) {
  std::lock_guard lock(mutex_);
  for (const auto& label : labels) {
    if (auto it = pages_.find(label); it != pages_.end()) it->second.held = what;
  }
}

void PageStates::forget(std::string_view label) { (void)end_page(label); }

Left PageStates::end_page(std::string_view label) {
  Left left;
  std::lock_guard lock(mutex_);
  if (auto it = asked_unheard_.find(label); it != asked_unheard_.end()) asked_unheard_.erase(it);
  auto it = pages_.find(label);
  if (it == pages_.end()) return left;
  Page& page = it->second;
  if (page.owes_word || page.state != PageState::Settled) {
    // Text already taken by text_to_keep sets neither field, so it is neither handed out twice nor
    // reported as missing.
    if (page.text) {
      left.text = std::move(page.text);
    } else if (!page.text_kept) {
      left.unhanded = true;
    }
  }
  pages_.erase(it);
  return left;
}

PageState PageStates::state_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(label);
  return it == pages_.end() ? PageState::Settled : it->second.state;
}

bool PageStates::speaks(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return pages_.find(label) != pages_.end();
}

void PageStates::ask(const std::vector<std::string>& labels) {
  std::lock_guard lock(mutex_);
  auto asked = [](Page& page) {
    page.owes_word = true;
    page.held = Held::None;
  };
  // An empty list reaches only pages already heard; a silent window must be named to be
  // remembered.
  if (labels.empty()) {
    for (auto& [label, page] : pages_) asked(page);
    return;
  }
  for (const auto& label : labels) {
    if (auto it = pages_.find(label); it != pages_.end()) {
      asked(it->second);
    } else {
      asked_unheard_.insert(label);
    }
  }
}

std::optional<std::string> PageStates::handed_text(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(label);
  return it == pages_.end() ? std::nullopt : it->second.text;
}

std::optional<std::string> PageStates::text_to_keep(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(label);
  if (it == pages_.end() || !it->second.text) return std::nullopt;
  it->second.text_kept = true;
  return std::exchange(it->second.text, std::nullopt);
}

// The caller must hold mutex_: it is not recursive, so now locks it and this does not.
Outcome PageStates::outcome(const std::vector<std::string>& labels) const {
  Outcome result;
  auto note = [&](const std::string& label, const Page& page) {
    // A Keep page that has just been asked is listed both here and in kept until it answers.
    if (page.owes_word || page.state == PageState::Saving) {
      result.still_saving.push_back(label);
      if (!page.text && !page.text_kept) result.unhanded.push_back(label);
    }
    if (page.state == PageState::Keep) result.kept.push_back(label);
  };
  if (labels.empty()) {
    for (const auto& [label, page] : pages_) note(label, page);
  } else {
    for (const auto& label : labels) {
      if (auto it = pages_.find(label); it != pages_.end()) note(label, it->second);
    }
  }
  return result;
}

Outcome PageStates::now(const std::vector<std::string>& labels) const {
  std::lock_guard lock(mutex_);
  return outcome(labels);
}

}  // namespace quillora::app::page_holds
