#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/page_holds.h"
#include "framework/core/app.h"

// A quit's or a close's page hand-over: every page gets "pagehide", and the
// quit or the close waits for each page's answer.
namespace quillora::shell::hand_over {

// Sends "pagehide" to the windows `labels` (every window when empty); each
// page that answers it owes its word from now on. Main thread.
void ask_pages(const framework::AppHandle& app, const std::vector<std::string>& labels);

// Waits (bounded) until every page of `labels` (every page when empty) has
// answered and none still saves. A page cut short by the bound is written
// to the diagnostics log, and the text its save was writing is kept beside
// its deck. False when a page keeps edits that could not be written
// anywhere: the quit or the close (`held`) does not go on, until that
// page lets its edits go. Blocks: call it from the hand-over's own thread.
bool pages_let_go(const framework::AppHandle& app, const std::vector<std::string>& labels,
                  app::page_holds::Held held);

// What the page of `window` said, and what that lets go on: a close or the
// quit its edits held back. Main thread.
void page_says(const framework::Window& window, app::page_holds::Word word, std::optional<std::string> text);

}  // namespace quillora::shell::hand_over
