#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/page_holds.h"
#include "framework/core/app.h"

// The one place of the hand-over, for a window's close, a quit and an
// update's restart alike: every page concerned gets "pagehide", the ending
// waits for each page's answer and for the save it started (bounded), cuts
// what the bound passes, keeps the text a cut page handed over beside its
// deck, and then goes on (the window closes, the application exits) or is
// called off (edits that could not be kept anywhere keep their window).
//
// The wait runs on a thread of its own; when none can be started it is a
// continuation the pages' answers drive on the main thread, so it never
// holds the main thread while the pages must answer.
//
// A second close or quit while the hand-over runs never drops what the
// first one was keeping: with the text each saving page handed over, the
// hand-over is cut at once and that text kept; while a page has handed
// over nothing yet, the person is asked (naming the deck) whether to go on
// without those edits.
namespace quillora::shell::hand_over {

// Registers the hand-over's state and the one the updater reaches through
// the lower module. Set-up, main thread.
void install(const framework::AppHandle& app);

// A close request of the ordinary window `window`: true when it goes
// through (its hand-over let it go); false when it is held back, and then
// the hand-over starts, or a running one hears the second request. Main
// thread.
bool close_may_go_on(const framework::Window& window);

// The same for a request to exit the application (a quit, or the exit an
// update's restart asks for). Main thread.
bool exit_may_go_on(const framework::AppHandle& app);

// Ends the application after the pages' hand-over as a quit does,
// running `before_exit` once the pages let go (off the main thread when a
// thread could be started). The quit flag is the caller's to set. Main
// thread.
void end_application(const framework::AppHandle& app, std::move_only_function<void()> before_exit);

// Sends "pagehide" to the windows `labels` (every window when empty); each
// page that answers it owes its word from now on. Main thread.
void ask_pages(const framework::AppHandle& app, const std::vector<std::string>& labels);

// Waits (bounded) until every page of `labels` (every page when empty) has
// answered and none still saves, cuts what the bound passes and keeps the
// text it handed over, as a hand-over does, without going on. False when a
// page keeps edits that could not be written anywhere; its later word then
// lets `held` go on. Blocks: never on the main thread.
bool pages_let_go(const framework::AppHandle& app, const std::vector<std::string>& labels,
                  app::page_holds::Held held);

// What the page of `window` said, and what that lets go on: a close or the
// quit its edits held back, or a hand-over that waited for that word. Main
// thread.
void page_says(const framework::Window& window, app::page_holds::Word word, std::optional<std::string> text);

// The window `label` is gone: its hand-over with it. Main thread.
void forget(const framework::AppHandle& app, const std::string& label);

}  // namespace quillora::shell::hand_over
