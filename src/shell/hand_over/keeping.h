#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/record.h"
#include "framework/core/app.h"

// What a hand-over keeps of a page's edits, and what it says about them:
// the text a page handed over, beside its deck; a line in the diagnostics
// log for every page it went on without; and the deck's name as the
// window and the question say it.
namespace quillora::shell::hand_over {

// A text a page handed over, to keep beside its deck (none: the window
// shows no deck, and the text cannot be kept).
struct Handed {
  std::string label;
  std::optional<std::filesystem::path> deck;
  std::string text;
};

// What keeping came to: the windows whose text could not be kept, and
// the copy each kept text went to (none where the deck already held it).
struct KeptTexts {
  std::vector<std::string> not_kept;
  std::map<std::string, std::optional<std::filesystem::path>> copies;
};

// Keeps each of `texts` beside its deck on the blocking pool (on the
// calling thread when no thread can be started), logs what became of
// each, and then hands `done` the outcome on the main thread.
void keep_beside_decks(const framework::AppHandle& app, std::vector<Handed> texts,
                       diagnostics::record::HandOverCutBy by, std::chrono::milliseconds waited,
                       std::move_only_function<void(KeptTexts)> done);

// Logs that the hand-over of `label` went on, after `waited`, with its
// page's edits as `edits` says.
void log_cut(std::string_view label, std::chrono::milliseconds waited, diagnostics::record::HandOverCutBy by,
             diagnostics::record::HandedEdits edits);

// The file name of the deck window `label` shows, in double quotes; or
// `otherwise` when it shows none.
std::string deck_name(const framework::AppHandle& app, std::string_view label, std::string_view otherwise);

}  // namespace quillora::shell::hand_over
