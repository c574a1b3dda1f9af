/*
 * Checks the menu bar that menu() builds from a name, a list of recent paths, a language and a
 * flag. Apart from the recursive accelerator walk, the tests reach entries by fixed position, so
 * moving a menu entry means updating the indexes here. A wrong position or kind of entry makes
 * at() or std::get throw, which fails that test alone.
 */
#include "shell/menu/native.h"

#include <gtest/gtest.h>

namespace quillora::shell::menu {
namespace {

// The result refers into `bar`, so the caller must keep the bar in a named variable for as long as
// it uses the submenu.
const framework::MenuSubmenu& recent_submenu(const framework::MenuBar& bar) {
  return std::get<framework::MenuSubmenu>(bar.submenus.at(1).children.at(3));
}

const framework::MenuItem& item(const framework::MenuSubmenu& submenu, std::size_t index) {
  return std::get<framework::MenuItem>(submenu.children.at(index));
}

TEST(MenuNative, EmptyRecentListShowsTheDisabledPlaceholder) {
  for (auto [language, text] : {std::pair{app::MenuLanguage::English, "No Recent Documents"},
                                std::pair{app::MenuLanguage::Japanese, "最近使った項目はありません"}}) {
    auto bar = menu("Quillora", {}, language, true);
    const auto& recent = recent_submenu(bar);
    EXPECT_EQ(recent.id, "recent");
    ASSERT_EQ(recent.children.size(), 1u);
    EXPECT_EQ(item(recent, 0).id, "recent-none");
    EXPECT_EQ(item(recent, 0).label, text);
    EXPECT_FALSE(item(recent, 0).enabled);
  }
}

TEST(MenuNative, RecentEntriesNewestFirstAndToldApartByFolder) {
  // The two talk.vexa files can only be told apart by folder, so /a/talk.vexa is labelled
  // "talk.vexa — a". The number in each id is the path's position in this list.
  auto bar = menu("Quillora", {"/a/talk.vexa", "/b/talk.vexa", "/c/plan.vexa"}, app::MenuLanguage::English, true);
  const auto& recent = recent_submenu(bar);
  ASSERT_EQ(recent.children.size(), 3u);
  EXPECT_EQ(item(recent, 0).id, "recent:0");
  EXPECT_EQ(item(recent, 0).label, "talk.vexa — a");
  EXPECT_EQ(item(recent, 1).id, "recent:1");
  EXPECT_EQ(item(recent, 1).label, "talk.vexa — b");
  EXPECT_EQ(item(recent, 2).id, "recent:2");
  for (const auto& child : recent.children) {
    EXPECT_TRUE(std::get<framework::MenuItem>(child).enabled);
    EXPECT_FALSE(std::get<framework::MenuItem>(child).accelerator.has_value());
  }
}

TEST(MenuNative, MemoSwitchBecomesACheckItemWithItsShortcut) {
  auto bar = menu("Quillora", {}, app::MenuLanguage::Japanese, false);
  const auto& memos = item(bar.submenus.at(3), 8);
  EXPECT_EQ(memos.id, "show-memos");
  EXPECT_EQ(memos.label, "メモを表示");
  EXPECT_EQ(memos.checked, false);
  EXPECT_EQ(memos.accelerator, "Ctrl+Cmd+M");
  EXPECT_TRUE(framework::parse_accelerator(*memos.accelerator).has_value());
}

TEST(MenuNative, ReservedMenusAndNestedExport) {
  auto bar = menu("Quillora", {}, app::MenuLanguage::English, true);
  // Has to be fatal: the operator[] reads below go up to index 5 and are not bounds-checked.
  ASSERT_EQ(bar.submenus.size(), 6u);
  EXPECT_EQ(bar.submenus[0].label, "Quillora");
  EXPECT_EQ(bar.submenus[4].id, std::string(framework::kWindowMenuId));
  EXPECT_EQ(bar.submenus[5].id, std::string(framework::kHelpMenuId));
  const auto& exports = std::get<framework::MenuSubmenu>(bar.submenus[1].children.at(6));
  EXPECT_EQ(exports.label, "Export");
  EXPECT_EQ(item(exports, 0).id, "export-pdf");
}

TEST(MenuNative, EveryLayoutAcceleratorParses) {
  auto bar = menu("Quillora", {}, app::MenuLanguage::English, true);
  // A lambda cannot name itself, so it is handed itself as `self`. The explicit void is needed
  // because the recursive call comes before a return type could be deduced.
  auto check = [](auto&& self, const framework::MenuSubmenu& submenu) -> void {
    for (const auto& child : submenu.children) {
      if (const auto* it = std::get_if<framework::MenuItem>(&child); it && it->accelerator) {
        EXPECT_TRUE(framework::parse_accelerator(*it->accelerator).has_value()) << *it->accelerator;
      }
      if (const auto* nested = std::get_if<framework::MenuSubmenu>(&child)) self(self, *nested);
    }
  };
  for (const auto& submenu : bar.submenus) check(check, submenu);
}

}  // namespace
}  // namespace quillora::shell::menu
