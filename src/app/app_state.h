#pragma once

#include <filesystem>
#include <vector>

#include "app/menu_language.h"
#include "base/guarded.h"
#include "recent/store.h"

namespace quillora::app {

// Paths the system asked to open before set-up created `Desktop`; set-up
// opens them after the command-line files.
struct PendingOpens {
  base::Guarded<std::vector<std::filesystem::path>> paths;
};

// The menu state the page controls. Lives in memory only: every run starts
// in English with memos shown.
struct MenuState {
  base::Guarded<app::MenuLanguage> language{app::MenuLanguage::English};
  base::Guarded<bool> memos_shown{true};
  // The recent list the installed menu was built from: an Open Recent
  // choice names a position in this list, not in the list as it is at the
  // time of the click, which may have changed since.
  base::Guarded<recent::RecentList> shown_recent;
};

}  // namespace quillora::app
