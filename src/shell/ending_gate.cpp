#include "shell/ending_gate.h"

#include <string>
#include <variant>

#include "app/desktop.h"
#include "commands_present/lifecycle.h"
#include "framework/core/dialogs.h"
#include "shell/desktop_lifecycle/desktop_lifecycle.h"
#include "shell/hand_over.h"
#include "shell/terminal_question.h"
#include "speech/media.h"

namespace quillora::shell::ending_gate {
namespace {

using present::session::ConsoleOf;
using present::session::PresentingWindow;

// A window not on its way out already (its hand-over under way, or the
// application quitting) may put a question first.
bool asks_before_closing(app::Desktop& desktop, const std::string& label) {
  if (desktop.quitting.load(std::memory_order_acquire)) return false;
  return desktop.closing.with([&](const auto& set) { return !set.contains(label); });
}

// A rehearsal export would end with the quit without a word: the user is
// asked first. True while the quit waits for that answer; a quit the user
// confirmed comes back here and goes on.
bool export_holds_quit(const framework::AppHandle& app, app::Desktop& desktop) {
  if (desktop.quitting.load(std::memory_order_acquire)) return false;
  if (desktop.export_quit_confirmed.exchange(false)) return false;
  if (!speech::media::stages_of(app).any_running()) return false;
  if (desktop.asking_export_quit.exchange(true)) return true;
  framework::MessageDialog dialog{
      .title = "Quillora",
      .message = "A rehearsal export is still running. Quit and stop it? What it has made so far is not kept.",
      .kind = framework::MessageKind::Warning,
      .buttons = framework::MessageButtons::OkCancel,
      .ok_label = "Quit",
      .cancel_label = "Keep Exporting"};
  app.dialogs().show_message(std::move(dialog), [app](bool quit) {
    auto* asked = app.try_state<app::Desktop>();
    if (asked == nullptr) return;
    asked->asking_export_quit.store(false);
    if (!quit) return;
    asked->export_quit_confirmed.store(true);
    app.exit(0);
  });
  return true;
}

}  // namespace

bool close_may_go_on(const framework::Window& window) {
  framework::AppHandle app = window.app();
  const std::string label = window.label();
  // A presenter console closes at once and ends its window's presentation;
  // a presenting window only ends its presentation and stays.
  auto answer = desktop_lifecycle::closing(window);
  if (const auto* console = std::get_if<ConsoleOf>(&answer)) {
    commands_present::lifecycle::stop(app, console->owner);
    return true;
  }
  if (std::holds_alternative<PresentingWindow>(answer)) {
    commands_present::lifecycle::stop(app, label);
    return false;
  }
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return true;
  if (asks_before_closing(*desktop, label) && !terminal_question::close_may_go_on(window)) return false;
  return hand_over::close_may_go_on(window);
}

bool exit_may_go_on(const framework::AppHandle& app, const framework::ExitRequested& request) {
  auto* desktop = app.try_state<app::Desktop>();
  // Before set-up there is nothing to hand over.
  if (desktop == nullptr) return true;
  if (request.chosen && !desktop->quitting.load(std::memory_order_acquire) &&
      !terminal_question::quit_may_go_on(app)) {
    return false;
  }
  if (export_holds_quit(app, *desktop)) return false;
  return hand_over::exit_may_go_on(app);
}

}  // namespace quillora::shell::ending_gate
