#include "shell/hand_over.h"

#include <algorithm>
#include <chrono>

#include "app/desktop.h"
#include "app/host_events.h"
#include "app/main_thread_caught_up.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "base/runtime.h"
#include "commands_git/window_document_path.h"
#include "diagnostics/diagnostics.h"
#include "kept_copies/kept_copies.h"

namespace quillora::shell::hand_over {
namespace {

// The edits of a page whose save the bound cut short, beside its deck
// unless the deck holds them already; the next start names the copy.
// False when they could not be kept there.
bool keep_handed_text(const framework::AppHandle& app, app::Desktop& desktop, const std::string& label) {
  auto text = desktop.page_states.handed_text(label);
  if (!text) return true;
  auto document = commands_git::window_document_path(app, label);
  if (!document) return false;
  return kept_copies::keep_handed_over(app, *document, *text).has_value();
}

// `labels`, or every window's when empty.
std::vector<std::string> named(const framework::AppHandle& app, const std::vector<std::string>& labels) {
  if (!labels.empty()) return labels;
  std::vector<std::string> every;
  for (const auto& window : app.windows()) every.push_back(window.label());
  return every;
}

}  // namespace

void ask_pages(const framework::AppHandle& app, const std::vector<std::string>& labels) {
  if (auto* desktop = app.try_state<app::Desktop>()) {
    // By name, every window at a quit: a page whose first word is still on
    // its way is asked too.
    desktop->page_states.ask(named(app, labels));
  }
  if (labels.empty()) {
    app::host_events::dispatch_all(app, app::host_events::kPageHide);
    return;
  }
  for (const auto& label : labels) app::host_events::dispatch(app, label, app::host_events::kPageHide);
}

bool pages_let_go(const framework::AppHandle& app, const std::vector<std::string>& labels,
                  app::page_holds::Held held) {
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return true;
  const auto timings = app::timings(app);
  const auto started = std::chrono::steady_clock::now();
  const auto stop = app::stop_token(app);
  const std::vector<std::string> asked = named(app, labels);
  const auto unheard = [&] {
    return std::ranges::any_of(asked, [&](const std::string& label) { return !desktop->page_states.speaks(label); });
  };
  // A page's first word may still wait behind the main thread's work (on a
  // busy machine, seconds): heard, it makes the page one that answers.
  if (unheard()) (void)app::main_thread_caught_up(app, stop);
  auto outcome = desktop->page_states.settle(labels, timings.save_wait, stop);
  // The bound is for the page, not for this process: an answer the main
  // thread was still taking in when it passed (the whole text of a 20 MB
  // deck takes seconds on a busy machine) counts, and what it says decides.
  if (!outcome.still_saving.empty() && app::main_thread_caught_up(app, stop)) {
    const auto waited = outcome.waited;
    outcome = desktop->page_states.settle(labels, std::chrono::milliseconds(0), stop);
    outcome.waited = waited;
  }
  // A page that never speaks of edits (the home page, another site's page)
  // cannot say when its own "pagehide" work is done: it has the fixed
  // hand-over time, as every page had before pages answered.
  if (unheard()) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (spent < timings.page_hand_over) (void)base::sleep_for(timings.page_hand_over - spent, app::stop_token(app));
  }
  std::vector<std::string> kept = outcome.kept;
  for (const auto& label : outcome.still_saving) {
    diagnostics::write(diagnostics::record::HandOverCut{diagnostics::record::window_kind(label),
                                                        static_cast<std::uint64_t>(outcome.waited.count())});
    if (!keep_handed_text(app, *desktop, label) && std::ranges::find(kept, label) == kept.end()) kept.push_back(label);
  }
  desktop->page_states.hold(kept, held);
  return kept.empty();
}

void page_says(const framework::Window& window, app::page_holds::Word word, std::optional<std::string> text) {
  auto* desktop = window.app().try_state<app::Desktop>();
  if (desktop == nullptr) return;
  switch (desktop->page_states.hear(window.label(), word, std::move(text))) {
    case app::page_holds::Held::Close: (void)window.close(); break;
    case app::page_holds::Held::Quit: window.app().exit(0); break;
    case app::page_holds::Held::None: break;
  }
}

}  // namespace quillora::shell::hand_over
