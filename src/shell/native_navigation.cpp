/*
 * Turns a side-button event into a navigation command: `handle` finds the focused window, lets
 * `decide` choose, dispatches to the target if there is one, and returns whether to swallow the
 * event.
 */
#include "shell/native_navigation.h"

#include "app/host_events.h"
#include "open/open.h"

namespace quillora::shell::native_navigation {

using app::is_presenter_console;

Decision decide(MouseButton button, Press press, std::optional<std::string_view> under_event,
                std::optional<std::string_view> focused) {
  // The default Decision swallows nothing and has no target, so other buttons keep their usual
  // handling.
  if (button == MouseButton::Other) return {};
  Decision decision{.swallow = true,
                    .target = std::nullopt,
                    .command = button == MouseButton::Back ? "navigate-back" : "navigate-forward"};
  // The release is swallowed too, so the page never sees a lone button-up.
  if (press == Press::Up) return decision;
  // A press over a presenter console goes to the focused window instead. If that is missing or
  // also a console, the press is swallowed without a command.
  if (under_event && !is_presenter_console(*under_event)) {
    decision.target = std::string(*under_event);
  } else if (focused && !is_presenter_console(*focused)) {
    decision.target = std::string(*focused);
  }
  return decision;
}

bool handle(const framework::AppHandle& app, MouseButton button, Press press, std::string_view label) {
  std::optional<std::string> focused = open::focused(app);
  Decision decision = decide(button, press, label.empty() ? std::nullopt : std::optional(label), focused);
  if (decision.target) app::host_events::dispatch(app, *decision.target, app::host_events::command(decision.command));
  return decision.swallow;
}

}  // namespace quillora::shell::native_navigation
