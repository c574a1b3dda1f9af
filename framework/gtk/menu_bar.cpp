/*
 * Turns a menu tree into GTK widgets and wires the items to callbacks. build_menu_bar() hands each
 * top-level submenu to a Builder, which recurses through nested submenus and picks a make()
 * overload by entry type. Shortcuts either go into the caller's accelerator group, where the
 * window acts on them, or are only drawn beside the label. For predefined items a table decides
 * which, and the two public lookups read the same table, so they agree with what is built.
 */
#include "framework/gtk/menu_bar.h"

#include <array>
#include <memory>
#include <utility>
#include <variant>

namespace quillora::framework::gtk {
namespace {

// One row per predefined item. Without an accelerator there is no shortcut, and left_to_web_view
// then has no effect.
struct Standard {
  PredefinedItem kind;
  std::optional<std::string_view> accelerator;
  bool left_to_web_view;
};

// The Mac's Command shortcuts become Control ones ("CmdOrCtrl"); the
// fullscreen toggle keeps its Control+Command pair as Control+Super.
constexpr std::array<Standard, 16> kStandard{{
    {PredefinedItem::About, std::nullopt, false},
    {PredefinedItem::Services, std::nullopt, false},
    // Hiding an application is not a thing of this desktop (Hide minimises
    // its windows), and Control+H belongs to the page's editors.
    {PredefinedItem::Hide, std::nullopt, false},
    {PredefinedItem::HideOthers, std::nullopt, false},
    {PredefinedItem::ShowAll, std::nullopt, false},
    {PredefinedItem::Quit, "CmdOrCtrl+Q", false},
    {PredefinedItem::CloseWindow, "CmdOrCtrl+W", false},
    {PredefinedItem::Undo, "CmdOrCtrl+Z", true},
    {PredefinedItem::Redo, "Shift+CmdOrCtrl+Z", true},
    {PredefinedItem::Cut, "CmdOrCtrl+X", true},
    {PredefinedItem::Copy, "CmdOrCtrl+C", true},
    {PredefinedItem::Paste, "CmdOrCtrl+V", true},
    {PredefinedItem::SelectAll, "CmdOrCtrl+A", true},
    {PredefinedItem::Fullscreen, "Ctrl+Cmd+F", false},
    {PredefinedItem::Minimize, "CmdOrCtrl+M", false},
    {PredefinedItem::Zoom, std::nullopt, false},
}};

const Standard& standard(PredefinedItem kind) {
  for (const auto& entry : kStandard) {
    if (entry.kind == kind) return entry;
  }
  // A kind missing from the table gets the About row: no shortcut, nothing left to the web view.
  return kStandard[0];
}

// Actions live as long as the widget that fires them.
template <typename Fn>
void on_activate(GtkWidget* item, Fn fn) {
  // The signal connection owns this copy: GLib runs the closure notify when the handler is
  // disconnected or the item is finalized, and that deletes it.
  auto* heap = new Fn(std::move(fn));
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<Fn*>(data))(); }), heap,
      +[](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

void bind(GtkWidget* item, GtkAccelGroup* accelerators, const Accelerator& accelerator) {
  gtk_widget_add_accelerator(item, "activate", accelerators, accelerator.key, accelerator.modifiers, GTK_ACCEL_VISIBLE);
}

// Draws the shortcut in the item's label without adding it to the accelerator group, so no menu
// shortcut takes the key press. An item whose child is not an accel label stays as it is.
void show_only(GtkWidget* item, const Accelerator& accelerator) {
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item)); child != nullptr && GTK_IS_ACCEL_LABEL(child)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), accelerator.key, accelerator.modifiers);
  }
}

class Builder {
 public:
  Builder(GtkAccelGroup* accelerators, const MenuActions& actions) : accelerators_(accelerators), actions_(actions) {}

  GtkWidget* submenu_item(const MenuSubmenu& submenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(submenu.label.c_str());
    gtk_widget_set_sensitive(item, submenu.enabled);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators_);
    for (const auto& child : submenu.children) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry(child));
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    return item;
  }

 private:
  GtkWidget* entry(const MenuEntry& entry) {
    // The cast to the base variant lets std::visit choose the overload; a MenuSubmenu leads back
    // to submenu_item(), so the widgets nest as deep as the tree.
    return std::visit([this](const auto& value) { return make(value); }, static_cast<const MenuEntry::variant&>(entry));
  }

  GtkWidget* make(const MenuItem& value) {
    GtkWidget* item = nullptr;
    // A set value, even false, makes a check item; an unset one makes a plain item.
    if (value.checked) {
      item = gtk_check_menu_item_new_with_label(value.label.c_str());
      // Set before the handler is connected: the state is the tree's, not a
      // choice of the user.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *value.checked);
    } else {
      item = gtk_menu_item_new_with_label(value.label.c_str());
    }
    gtk_widget_set_sensitive(item, value.enabled);
    if (value.accelerator) {
      if (const auto accelerator = accelerator_for(*value.accelerator)) bind(item, accelerators_, *accelerator);
    }
    // Copies the callback and the id, since the item outlives this Builder and its reference to
    // the actions.
    on_activate(item, [select = actions_.item, id = value.id] {
      if (select) select(id);
    });
    return item;
  }

  GtkWidget* make(const MenuPredefined& value) {
    GtkWidget* item = gtk_menu_item_new_with_label(value.label.c_str());
    const Standard& info = standard(value.kind);
    if (value.kind == PredefinedItem::Services) {
      // No desktop-wide services menu here: the entry stays for the layout's
      // sake but does nothing.
      gtk_widget_set_sensitive(item, FALSE);
      return item;
    }
    if (info.accelerator) {
      if (const auto accelerator = accelerator_for(*info.accelerator)) {
        if (info.left_to_web_view) {
          show_only(item, *accelerator);
        } else {
          bind(item, accelerators_, *accelerator);
        }
      }
    }
    on_activate(item, [run = actions_.predefined, kind = value.kind] {
      if (run) run(kind);
    });
    return item;
  }

  GtkWidget* make(const MenuSeparator&) { return gtk_separator_menu_item_new(); }

  GtkWidget* make(const MenuSubmenu& value) { return submenu_item(value); }

  GtkAccelGroup* accelerators_;
  // Held by reference, so the actions must live until build_menu_bar() returns, but no longer.
  const MenuActions& actions_;
};

}  // namespace

std::optional<std::string_view> standard_accelerator(PredefinedItem kind) { return standard(kind).accelerator; }

bool shortcut_left_to_web_view(PredefinedItem kind) { return standard(kind).left_to_web_view; }

GtkWidget* build_menu_bar(const MenuBar& menu, GtkAccelGroup* accelerators, const MenuActions& actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  Builder builder(accelerators, actions);
  for (const auto& submenu : menu.submenus) {
    GtkWidget* item = builder.submenu_item(submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  }
  // Shows the whole bar at once; a caller that wants it hidden must do so afterwards. The returned
  // widget is still floating until a container takes it.
  gtk_widget_show_all(bar);
  return bar;
}

}  // namespace quillora::framework::gtk
