#include "shell/register.h"

#include "app/desktop.h"
#include "app/page_holds.h"
#include "app/window_startup/window_startup.h"
#include "shell/menu/refresh.h"

namespace quillora::base {

template <>
struct ValueReader<window_startup::FirstView> {
  static std::expected<window_startup::FirstView, std::string> read(const nlohmann::json& value) {
    auto index = read_variant(value, window_startup::kFirstViewNames);
    if (!index) return std::unexpected(index.error());
    return *index == 0 ? window_startup::FirstView::Home : window_startup::FirstView::Document;
  }
};

template <>
struct ValueReader<page_holds::PageState> {
  static std::expected<page_holds::PageState, std::string> read(const nlohmann::json& value) {
    auto index = read_variant(value, page_holds::kStateNames);
    if (!index) return std::unexpected(index.error());
    return static_cast<page_holds::PageState>(*index);
  }
};

}  // namespace quillora::base

namespace quillora::shell {

std::expected<void, std::string> register_commands(CommandBodies& bodies) {
  Installs install;
  install(bodies.set("desktop_window_ready", [](framework::Window window, window_startup::FirstView view) -> Outcome {
    window_startup::desktop_window_ready(window, view);
    return nullptr;
  }));
  install(bodies.set("desktop_hand_over", [](framework::Window window, page_holds::PageState state) -> Outcome {
    if (auto* desktop = window.app().try_state<Desktop>()) desktop->page_states.set(window.label(), state);
    return nullptr;
  }));
  install(bodies.set("desktop_set_menu_language", [](framework::AppHandle app, std::string language) -> Outcome {
    if (auto set = menu::set_menu_language(app, language); !set) return std::unexpected(set.error());
    return nullptr;
  }));
  install(bodies.set("desktop_set_menu_memos_shown", [](framework::AppHandle app, bool shown) -> Outcome {
    menu::set_menu_memos_shown(app, shown);
    return nullptr;
  }));
  return install.result();
}

}  // namespace quillora::shell
