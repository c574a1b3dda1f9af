#pragma once

#include <functional>

#include "app/page_holds.h"
#include "framework/core/app.h"

// The pages' hand-over before the application ends: every page gets
// "pagehide", and the ending waits for each page to let go. The shell owns
// it and registers it here at set-up, so that a subsystem that ends the
// application itself (an update's restart) hands over exactly as a quit
// does, without reaching up to the shell.
namespace quillora::app {

struct PageHandOver {
  // Sends "pagehide" to every page. Main thread.
  std::function<void(const framework::AppHandle&)> ask_pages;
  // Waits until every page asked has let go (a page holding edits it has
  // not handed over, as long as it lives); false when a page keeps edits
  // it could not write, and then its later word lets `held` go on. The
  // application's stop ends it. Blocks.
  std::function<bool(const framework::AppHandle&, page_holds::Held)> pages_let_go;
  // Ends the application after the pages' hand-over as a quit does, with
  // `before_exit` run once they let go. Never holds the main thread while
  // the pages must answer. Any thread.
  std::function<void(const framework::AppHandle&, std::move_only_function<void()> before_exit)> end_application;
};

// Through the registered hand-over; without one (an application the shell
// did not set up), "pagehide" goes to every page as a plain event.
void ask_pages(const framework::AppHandle& app);

// Through the registered hand-over; without one nothing hears the pages'
// answers, and there is nothing to wait for.
bool pages_let_go(const framework::AppHandle& app, page_holds::Held held);

// Through the registered hand-over; without one, "pagehide" goes to every
// page as a plain event, and `before_exit` runs on the blocking pool
// before the application exits.
void end_application(const framework::AppHandle& app, std::move_only_function<void()> before_exit);

}  // namespace quillora::app
