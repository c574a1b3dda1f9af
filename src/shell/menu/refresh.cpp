/*
 * Keeps the installed menu bar in step with the stored menu state. The setters store a value and,
 * if it changed, call `refresh_menu`, whose task on the main thread copies the current values and
 * passes them to `install`. The values are read when the task runs, not when it is posted, so a
 * late task still shows the newest ones.
 */
#include "shell/menu/refresh.h"

#include "app/app_state.h"
#include "app/desktop.h"
#include "shell/menu/native.h"

namespace quillora::shell::menu {
namespace {

// Stores `value` in `field`; true when it changed.
template <typename T>
bool store(base::Guarded<T>& field, T value) {
  // `value` is copied in, not moved, so it can still be compared with the old one.
  return field.with([&](T& current) { return std::exchange(current, value) != value; });
}

}  // namespace

std::expected<void, std::string> install(const framework::AppHandle& app, recent::RecentList recent,
                                         app::MenuLanguage language, bool memos_shown) {
  auto installed = app.set_menu(menu(app.config().product_name, recent, language, memos_shown));
  if (installed) {
    // Recent ids are positions, so the remembered list must match the visible bar; a failed
    // install leaves the earlier list in place.
    if (auto* state = app.try_state<app::MenuState>()) *state->shown_recent.lock() = std::move(recent);
  }
  return installed;
}

void refresh_menu(const framework::AppHandle& app) {
  (void)app.run_on_main([app] {
    auto* desktop = app.try_state<app::Desktop>();
    auto* state = app.try_state<app::MenuState>();
    if (desktop == nullptr || state == nullptr) return;
    // One lock at a time, none held while the menu is built; the recent
    // list never waits for a writer saving it.
    recent::RecentList recent = desktop->recent.snapshot();
    app::MenuLanguage language = state->language.snapshot();
    bool memos_shown = state->memos_shown.snapshot();
    (void)install(app, std::move(recent), language, memos_shown);
  });
}

std::expected<void, std::string> set_menu_language(const framework::AppHandle& app, std::string_view language) {
  app::MenuLanguage chosen;
  if (language == "en") {
    chosen = app::MenuLanguage::English;
  } else if (language == "ja") {
    chosen = app::MenuLanguage::Japanese;
  } else {
    // Returns before anything is stored, so an unknown language leaves the state and the bar as
    // they were.
    return std::unexpected("unknown language: " + std::string(language));
  }
  if (store(app.state<app::MenuState>().language, chosen)) refresh_menu(app);
  // Success means the language was accepted; the outcome of the posted rebuild is not reported
  // here.
  return {};
}

void set_menu_memos_shown(const framework::AppHandle& app, bool shown) {
  if (store(app.state<app::MenuState>().memos_shown, shown)) refresh_menu(app);
}

}  // namespace quillora::shell::menu
