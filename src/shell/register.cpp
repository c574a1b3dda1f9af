/*
 * Binds four desktop commands to the window start-up, hand-over and menu code. Two ValueReader
 * specialisations turn a JSON argument into the enum that a body takes as its parameter. Each body
 * makes one call and answers null, except that an error from setting the menu language goes back
 * to the caller. `install` takes the outcome of each `set`, and its result is what
 * register_commands returns.
 */
#include "shell/register.h"

#include "app/desktop.h"
#include "app/page_holds.h"
#include "app/window_startup/window_startup.h"
#include "shell/hand_over.h"
#include "shell/menu/refresh.h"

namespace quillora::base {

template <>
struct ValueReader<app::window_startup::FirstView> {
  static std::expected<app::window_startup::FirstView, std::string> read(const nlohmann::json& value) {
    auto index = read_variant(value, app::window_startup::kFirstViewNames);
    if (!index) return std::unexpected(index.error());
    // Position 0 in kFirstViewNames means Home and every other position means Document, so Home's
    // name must stay first in that table.
    return *index == 0 ? app::window_startup::FirstView::Home : app::window_startup::FirstView::Document;
  }
};

template <>
struct ValueReader<app::page_holds::Word> {
  static std::expected<app::page_holds::Word, std::string> read(const nlohmann::json& value) {
    auto index = read_variant(value, app::page_holds::kWordNames);
    if (!index) return std::unexpected(index.error());
    // The position is cast straight to Word, so kWordNames must follow the enumerators' values
    // from 0 upwards, or a page's word turns into a different one.
    return static_cast<app::page_holds::Word>(*index);
  }
};

}  // namespace quillora::base

namespace quillora::shell {

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  app::Installs install;
  install(bodies.set("desktop_window_ready", [](framework::Window window, app::window_startup::FirstView view) -> app::Outcome {
    app::window_startup::desktop_window_ready(window, view);
    return nullptr;
  }));
  // `content`: the text a hand-over save writes, kept beside the deck if
  // that save does not end in time.
  install(bodies.set("desktop_hand_over", [](framework::Window window, app::page_holds::Word state,
                                             std::optional<std::string> content) -> app::Outcome {
    shell::hand_over::page_says(window, state, std::move(content));
    return nullptr;
  }));
  install(bodies.set("desktop_set_menu_language", [](framework::AppHandle app, std::string language) -> app::Outcome {
    if (auto set = shell::menu::set_menu_language(app, language); !set) return std::unexpected(set.error());
    return nullptr;
  }));
  install(bodies.set("desktop_set_menu_memos_shown", [](framework::AppHandle app, bool shown) -> app::Outcome {
    shell::menu::set_menu_memos_shown(app, shown);
    return nullptr;
  }));
  return install.result();
}

}  // namespace quillora::shell
