#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/page_holds.h"
#include "framework/core/app.h"

// The one place of the hand-over, for a window's close, a quit, an
// update's restart and the update's install alike: every page concerned
// gets "pagehide", and the ending goes on once each page has let go.
//
// No timer decides that edits may go. A page that answers "pagehide" and
// has handed over no text yet is waited for as long as it lives: only its
// word, the end of its page (its web process ends, or its window loads
// another page) or the person's explicit answer ends that wait. Once a
// page has handed its text over, its save in flight is bound: past the
// bound that text is kept beside the deck and the ending goes on. A page
// that never speaks of edits has the fixed hand-over time. Meanwhile each
// window waited for says so natively, above its page.
//
// A hand-over is a state machine on the main thread, driven by events
// alone (the pages' words, a page's end, a second request, the person's
// answer, its two timers, the application's stop); no thread waits for
// the pages. Keeping a text beside its deck runs on the blocking pool.
//
// A second close or quit while the hand-over runs never drops what the
// first one was keeping: with the text each saving page handed over, the
// hand-over is cut at once and that text kept; while a page has handed
// over nothing yet, the person is asked (naming the deck, Keep Waiting by
// default) whether to go on without those edits, and an unanswered
// question holds the window and the application.
//
// What a page handed over outlives the page: when it ends before its last
// word, that text is kept beside its deck; a page that ends having handed
// over nothing is said so in the diagnostics log and in its window.
namespace quillora::shell::hand_over {

// Registers the hand-over's state and the one the updater reaches through
// the lower module. Set-up, main thread.
void install(const framework::AppHandle& app);

// A close request of the ordinary window `window`: true when it goes
// through (its hand-over let it go); false when it is held back, and then
// the hand-over starts, or a running one hears the second request. Main
// thread.
bool close_may_go_on(const framework::Window& window);

// The same for a request to exit the application (a quit, a signal, or
// the exit an update's restart asks for). Main thread.
bool exit_may_go_on(const framework::AppHandle& app);

// Ends the application after the pages' hand-over as a quit does,
// running `before_exit` on the blocking pool once the pages let go. The
// quit flag is the caller's to set. Any thread.
void end_application(const framework::AppHandle& app, std::move_only_function<void()> before_exit);

// Sends "pagehide" to the windows `labels` (every window when empty); each
// page that answers it owes its word from now on. Main thread.
void ask_pages(const framework::AppHandle& app, const std::vector<std::string>& labels);

// Waits until every page, asked before, has let go, as a hand-over does
// (its text kept where the bound cut its save), without going on to
// anything. False when a page keeps edits that could not be written
// anywhere; its later word then lets `held` go on. The application's stop
// ends the wait. Blocks: never on the main thread.
bool pages_let_go(const framework::AppHandle& app, app::page_holds::Held held);

// What the page of `window` said, and what that lets go on: a close or the
// quit its edits held back, or a hand-over that waited for that word. Main
// thread.
void page_says(const framework::Window& window, app::page_holds::Word word, std::optional<std::string> text);

// The page of `window` ended: its web process ended, or the window started
// loading another page. What it handed over is kept beside its deck, and
// a hand-over no longer waits for it. Main thread.
void page_ended(const framework::Window& window);

// The window `label` is gone: its hand-over, and what its page said, with
// it. Main thread.
void forget(const framework::AppHandle& app, const std::string& label);

}  // namespace quillora::shell::hand_over
