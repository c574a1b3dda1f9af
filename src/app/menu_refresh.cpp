/*
 * Looks up the registered rebuild callback and calls it on the calling thread, skipping an empty
 * one.
 */
#include "app/menu_refresh.h"

namespace quillora::app {

void request_menu_refresh(const framework::AppHandle& app) {
  const auto* refresher = app.valid() ? app.try_state<MenuRefresher>() : nullptr;
  if (refresher != nullptr && refresher->rebuild) refresher->rebuild(app);
}

}  // namespace quillora::app
