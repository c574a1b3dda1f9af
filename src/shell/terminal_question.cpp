/*
 * Holds back a window close or a quit while a program runs in a terminal, and asks the user first.
 * Both functions return without waiting for the answer: true lets the request go on, false means
 * that a dialog was shown and this request must not proceed. The dialog's callback makes the
 * request again on a yes and does nothing on a no.
 */
#include "shell/terminal_question.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/detached_thread.h"
#include "commands_terminal/terminals.h"
#include "open/open.h"

namespace quillora::shell::terminal_question {
namespace {

std::string program_named(const std::string& name) {
  return name.empty() ? std::string("A program") : fmt::format("A program ({})", name);
}

}  // namespace

bool close_may_go_on(const framework::Window& window) {
  framework::AppHandle app = window.app();
  auto* terminals = app.try_state<commands_terminal::Terminals>();
  if (terminals == nullptr) return true;
  const std::string label = window.label();
  auto program = terminals->running_program(label);
  if (!program) return true;
  framework::MessageDialog dialog;
  dialog.title = "Close Window";
  dialog.message = fmt::format(
      "{} is still running in this window's Terminal. Closing the window ends it, and whatever it has not saved is "
      "lost.",
      program_named(*program));
  dialog.kind = framework::MessageKind::Warning;
  dialog.buttons = framework::MessageButtons::OkCancel;
  dialog.ok_label = "End It and Close";
  dialog.cancel_label = "Cancel";
  dialog.parent = label;
  // The callback may run after this function has returned, so it captures the app, the label and a
  // Terminals object by value, not the pointer.
  app.dialogs().show_message(std::move(dialog), [app, label, terminals = *terminals](bool confirmed) mutable {
    if (!confirmed) return;
    // Ended first, so the second request finds nothing to ask about; made
    // from a thread, as the hand-over's own second request is, never from
    // inside the request that asked.
    terminals.stop_window(label);
    // Looks the window up again by label, since it may have gone while the question was open; then
    // there is nothing to close.
    auto close = [app, label] {
      if (auto again = app.window(label)) (void)again->close();
    };
    base::start_detached(close, close);
  });
  return false;
}

bool quit_may_go_on(const framework::AppHandle& app) {
  auto* terminals = app.try_state<commands_terminal::Terminals>();
  if (terminals == nullptr) return true;
  const std::vector<std::string> busy = terminals->windows_running_programs();
  if (busy.empty()) return true;
  framework::MessageDialog dialog;
  dialog.title = "Quit";
  // The count is of windows, not programs: with three busy windows the text says "the Terminals of
  // 3 windows".
  dialog.message = busy.size() == 1
                       ? std::string("A program is still running in a window's Terminal. Quitting ends it, and "
                                     "whatever it has not saved is lost.")
                       : fmt::format("Programs are still running in the Terminals of {} windows. Quitting ends them, "
                                     "and whatever they have not saved is lost.",
                                     busy.size());
  dialog.kind = framework::MessageKind::Warning;
  dialog.buttons = framework::MessageButtons::OkCancel;
  dialog.ok_label = "End and Quit";
  dialog.cancel_label = "Cancel";
  // Falls back to the first busy window when none is focused; front() is valid because an empty
  // list has returned above.
  dialog.parent = open::focused(app).value_or(busy.front());
  app.dialogs().show_message(std::move(dialog), [app](bool confirmed) {
    // The quit asked again is not the user's choice: it goes through, and
    // its shutdown ends the terminals.
    if (confirmed) app.exit(0);
  });
  return false;
}

}  // namespace quillora::shell::terminal_question
