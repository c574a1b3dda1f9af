#include "shell/native_navigation.h"

namespace quillora::native_navigation {

using shell::is_presenter_console;

Decision decide(MouseButton button, Press press, std::optional<std::string_view> under_event,
                std::optional<std::string_view> focused) {
  if (button == MouseButton::Other) return {};
  Decision decision{.swallow = true,
                    .target = std::nullopt,
                    .command = button == MouseButton::Back ? "navigate-back" : "navigate-forward"};
  // The release is swallowed too, so the page never sees a lone button-up.
  if (press == Press::Up) return decision;
  if (under_event && !is_presenter_console(*under_event)) {
    decision.target = std::string(*under_event);
  } else if (focused && !is_presenter_console(*focused)) {
    decision.target = std::string(*focused);
  }
  return decision;
}

}  // namespace quillora::native_navigation
