/*
 * Converts the layout tree into the framework's menu values by recursion. `menu` hands each
 * top-level entry to `submenu`, which visits the children with ChildBuilder, and that calls
 * `submenu` again for nested ones. The recent list travels by reference through the whole walk, so
 * an OpenRecent entry can be filled at any depth.
 */
#include "shell/menu/native.h"

#include <fmt/format.h>

namespace quillora::shell::menu {
namespace {

// Absent text stays absent rather than becoming an empty string.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// std::visit needs a call that fits every alternative of Entry, so a new kind of entry also needs
// an overload here.
struct ChildBuilder {
  const recent::RecentList& recent;

  framework::MenuEntry operator()(const layout::Item& item) const {
    return framework::MenuItem{.id = std::string(item.id),
                               .label = item.label,
                               .accelerator = owned(item.accelerator),
                               .enabled = true,
                               .checked = item.checked};
  }
  framework::MenuEntry operator()(const layout::Predefined& predefined) const {
    return framework::MenuPredefined{predefined.kind, predefined.label};
  }
  framework::MenuEntry operator()(const layout::Separator&) const { return framework::MenuSeparator{}; }
  framework::MenuEntry operator()(const layout::Submenu& nested) const { return submenu(nested, recent); }
  framework::MenuEntry operator()(const layout::OpenRecent& entry) const {
    return open_recent(entry.label, entry.empty_label, recent);
  }
};

}  // namespace

framework::MenuSubmenu submenu(const layout::Submenu& entry, const recent::RecentList& recent) {
  framework::MenuSubmenu out{.id = owned(entry.id), .label = entry.label, .enabled = true, .children = {}};
  out.children.reserve(entry.children.size());
  for (const layout::Entry& child : entry.children) out.children.push_back(std::visit(ChildBuilder{recent}, child));
  return out;
}

framework::MenuSubmenu open_recent(std::string title, std::string empty_label, const recent::RecentList& recent) {
  framework::MenuSubmenu out{.id = "recent", .label = std::move(title), .enabled = true, .children = {}};
  // The placeholder is disabled, so the submenu is never blank and its one line cannot be chosen.
  if (recent.empty()) {
    out.children.push_back(framework::MenuItem{
        .id = "recent-none", .label = std::move(empty_label), .accelerator = {}, .enabled = false, .checked = {}});
    return out;
  }
  for (std::size_t n = 0; n < recent.size(); ++n) {
    // The id is the position in this list, so three documents give "recent:0" to "recent:2",
    // distinct even when labels are equal. It has meaning only together with the list the bar was
    // built from.
    out.children.push_back(framework::MenuItem{.id = fmt::format("recent:{}", n),
                                               .label = recent::label(recent[n]),
                                               .accelerator = {},
                                               .enabled = true,
                                               .checked = {}});
  }
  return out;
}

framework::MenuBar menu(std::string_view name, const recent::RecentList& recent, app::MenuLanguage language,
                        bool memos_shown) {
  framework::MenuBar bar;
  for (const layout::Entry& top : layout::layout(name, language, memos_shown)) {
    bar.submenus.push_back(submenu(std::get<layout::Submenu>(top), recent));
  }
  return bar;
}

}  // namespace quillora::shell::menu
