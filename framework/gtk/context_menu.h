#pragma once

#include <webkit2/webkit2.h>

namespace quillora::framework::gtk {

// Whether the web view's own context menu keeps an entry. Entries that
// would navigate the application's page away (back, forward, reload, stop,
// open link) or open and download things as a browser would are dropped;
// editing, copying, spelling and media entries stay.
bool keeps_context_action(WebKitContextMenuAction action);

// Drops those entries and the separators they leave doubled or at an end.
// True when nothing is left (the menu is then not shown at all).
bool trim_context_menu(WebKitContextMenu* menu);

}  // namespace quillora::framework::gtk
