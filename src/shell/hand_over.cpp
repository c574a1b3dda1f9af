#include "shell/hand_over.h"

#include <algorithm>

#include "app/desktop.h"
#include "app/host_events.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "commands_doc/unsaved_copy.h"
#include "commands_git/window_document_path.h"
#include "diagnostics/diagnostics.h"

namespace quillora::shell::hand_over {
namespace {

// The edits of a page whose save the bound cut short, beside its deck.
// False when they could not be kept there.
bool keep_handed_text(const framework::AppHandle& app, app::Desktop& desktop, const std::string& label) {
  auto text = desktop.page_states.handed_text(label);
  if (!text) return true;
  auto document = commands_git::window_document_path(app, label);
  if (!document) return false;
  return commands_doc::keep_unsaved_copy(*document, *text).has_value();
}

}  // namespace

void ask_pages(const framework::AppHandle& app, const std::vector<std::string>& labels) {
  if (auto* desktop = app.try_state<app::Desktop>()) desktop->page_states.ask(labels);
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
  auto outcome = desktop->page_states.settle(labels, app::timings(app).save_wait, app::stop_token(app));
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
