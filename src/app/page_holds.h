#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What each window's page last said about the edits it holds, so that a
// quit or a window's close never cuts a save short nor drops edits that
// could not be written.
namespace quillora::app::page_holds {

enum class PageState {
  Settled,  // nothing being written, nothing kept back
  Saving,   // a save is in flight: the hand-over waits for it
  Keep,     // edits could not be written anywhere: the window stays
};

// What a page says. The first three tell how it stands at any time (and
// that it answers "pagehide"); the last three answer a "pagehide": it had
// nothing to save, its hand-over save was written, or it was not and the
// edits stay in the window. A page that answers "pagehide" with a save
// says "saving" first, with the text it is writing.
enum class Word { Settled, Saving, Keep, NothingToSave, Saved, Failed };

// The names the page uses, in the order of `Word`.
inline constexpr std::string_view kWordNames[] = {"settled", "saving", "keep", "nothing-to-save", "saved", "failed"};

// What a window's page kept from going on: its close, or the quit. Once
// the page lets its edits go ("saved" or "nothing-to-save" after
// "failed"), it goes on.
enum class Held { None, Close, Quit };

// How a set of windows stands now.
struct Outcome {
  // Windows still saving, or still silent after "pagehide".
  std::vector<std::string> still_saving;
  // Those of them whose page has handed over no text yet: nothing of
  // their edits is anywhere but in the page.
  std::vector<std::string> unhanded;
  // Windows whose page keeps edits it could not write (some may owe their
  // answer still).
  std::vector<std::string> kept;
};

// What a page left behind as it ended (its web process ended, or its
// window loaded another page) before its last word.
struct Left {
  // The text it handed over, unless it was kept already.
  std::optional<std::string> text;
  // It owed its answer or was saving, and had handed over no text.
  bool unhanded = false;
};

// Thread-safe; a window without a word from its page is settled, and a
// page that never said a word does not answer "pagehide" (it has nothing
// to hand over).
class PageStates {
 public:
  // `text`: the edits a hand-over save is writing, kept until the page's
  // last word so that a save cut short, or a page that ends, still leaves
  // them somewhere.
  // What the page's word lets go on, if its window held a close or the
  // quit back; and whether the page must be asked again: it was asked
  // before it was heard, and a page that had not spoken yet may not have
  // listened for "pagehide" either.
  struct Heard {
    Held resumed = Held::None;
    bool ask_again = false;
  };
  Heard hear(const std::string& label, Word word, std::optional<std::string> text = std::nullopt);
  // The windows `labels` kept `what` back; their page's next "saved" or
  // "nothing-to-save" lets it go on.
  void hold(const std::vector<std::string>& labels, Held what);
  // The window `label` is gone: so is what its page said.
  void forget(std::string_view label);
  // The page of `label` ended: what it said goes, and what it left is
  // told (its handed text at most once).
  Left end_page(std::string_view label);
  [[nodiscard]] PageState state_of(std::string_view label) const;
  // Whether the page of `label` ever spoke (and so answers "pagehide").
  [[nodiscard]] bool speaks(std::string_view label) const;

  // "pagehide" is about to reach `labels` (every window when empty): each
  // of their pages that answers owes its word from now on, and nothing
  // is held back by them any more. Call it before the event is sent, so
  // that no answer comes before it. A page of `labels` not heard yet owes
  // its word from its first one on: what it said before "pagehide" may
  // still be on its way (a busy main thread hears it late).
  void ask(const std::vector<std::string>& labels);

  // The text a hand-over save of `label` was writing, until its page's
  // last word or until it is taken to be kept.
  [[nodiscard]] std::optional<std::string> handed_text(std::string_view label) const;
  // That text, taken to be kept beside the deck: given once, so that one
  // text is never kept twice (a cut save, then the page's end). The page
  // still counts as one that handed its text over.
  std::optional<std::string> text_to_keep(std::string_view label);

  // How `labels` (every window known when empty) stand now.
  [[nodiscard]] Outcome now(const std::vector<std::string>& labels) const;

 private:
  struct Page {
    PageState state = PageState::Settled;
    // Asked with "pagehide" and not answered yet.
    bool owes_word = false;
    std::optional<std::string> text;
    // The text handed over was taken to be kept beside the deck.
    bool text_kept = false;
    Held held = Held::None;
  };

  Outcome outcome(const std::vector<std::string>& labels) const;

  mutable std::mutex mutex_;
  // Every page that ever spoke, until its window goes or loads another.
  std::map<std::string, Page, std::less<>> pages_;
  // Windows asked before their page was heard, until it is.
  std::set<std::string, std::less<>> asked_unheard_;
};

}  // namespace quillora::app::page_holds
