/*
 * Builds short scripts that raise DOM events in a page and evaluates them in one window, in the
 * window with a given label or in all of them. Text and JSON details go through the same separator
 * escaping before they enter a script. The agent bridge's dispatcher joins both halves: it writes
 * the script once, then chooses the windows. Native error dialogs are raised from here too.
 */
#include "app/host_events.h"

#include <fmt/format.h>

namespace quillora::app::host_events {

namespace {

// JSON text is valid script text except for U+2028 and U+2029, which were
// line breaks to JavaScript engines before ES2019: escape them.
std::string escape_line_separators(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json.compare(i, 2, "\xE2\x80") == 0 && i + 2 < json.size() &&
        (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

}  // namespace

std::string quoted(std::string_view text) {
  // The JSON dump brings its own double quotes, so callers place the result in a script without
  // adding any.
  return escape_line_separators(base::dump_lossy(base::json(std::string(text))));
}

std::string command(std::string_view id) {
  return fmt::format("window.dispatchEvent(new CustomEvent('vexa-host-command', {{ detail: {} }}))", quoted(id));
}

std::string fullscreen(bool now_fullscreen) {
  return fmt::format("window.dispatchEvent(new CustomEvent('vexa-host-fullscreen', {{ detail: {} }}))",
                     now_fullscreen ? "true" : "false");
}

std::optional<std::string> custom(std::string_view name, const base::json& detail) {
  std::string compact;
  try {
    compact = detail.dump();
  } catch (const base::json::exception&) {
    // No script exists for a detail that cannot be dumped, and make_dispatcher then sends nothing
    // to any window.
    return std::nullopt;
  }
  return fmt::format("window.dispatchEvent(new CustomEvent({}, {{ detail: {} }}))", quoted(name), escape_line_separators(compact));
}

void dispatch(const framework::Window& window, std::string_view script) { (void)window.eval(std::string(script)); }

void dispatch(const framework::AppHandle& app, std::string_view label, std::string_view script) {
  if (auto window = app.window(label)) dispatch(*window, script);
}

void dispatch_all(const framework::AppHandle& app, std::string_view script) {
  for (const auto& window : app.windows()) dispatch(window, script);
}

DesktopDispatcher make_dispatcher(framework::AppHandle app) {
  return [app = std::move(app)](std::string_view label, std::string_view name, const base::json& detail) {
    auto script = custom(name, detail);
    if (!script) return;
    // A named window gets the event even if it is a presenter console; the filter below applies to
    // the broadcast alone.
    if (!label.empty()) {
      dispatch(app, label, *script);
      return;
    }
    for (const auto& window : app.windows()) {
      if (!app::is_presenter_console(window.label())) dispatch(window, *script);
    }
  };
}

}  // namespace quillora::app::host_events

namespace quillora::app {

void report(const framework::AppHandle& app, std::string message) {
  if (!app.valid()) return;
  framework::MessageDialog dialog;
  dialog.title = app.config().product_name;
  dialog.message = std::move(message);
  dialog.kind = framework::MessageKind::Error;
  app.dialogs().show_message(std::move(dialog), [](bool) {});
}

}  // namespace quillora::app
