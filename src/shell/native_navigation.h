#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/labels.h"
#include "framework/core/app.h"

// The mouse's back and forward side buttons send "navigate-back" and
// "navigate-forward" to the page of the window they are pressed in. The
// decision is pure; the backend reports the press and applies the answer.
namespace quillora::shell::native_navigation {

enum class MouseButton { Back, Forward, Other };
enum class Press { Down, Up };

struct Decision {
  // The event is kept from the platform's own handling.
  bool swallow = false;
  // Where to dispatch the host command, if anywhere.
  std::optional<std::string> target;
  std::string_view command;
};

// `under_event` is the label of the window the event names, if the backend
// could tell; `focused` is the focused window, which is never a console.
Decision decide(MouseButton button, Press press, std::optional<std::string_view> under_event,
                std::optional<std::string_view> focused);

// A side-button press or release in the window labelled `label` (empty
// when the backend could not tell): sends the command to the target's
// page. Answers whether the event is kept from the platform. Main thread.
bool handle(const framework::AppHandle& app, MouseButton button, Press press, std::string_view label);

}  // namespace quillora::shell::native_navigation
