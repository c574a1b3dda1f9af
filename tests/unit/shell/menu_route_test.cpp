/*
 * Checks how a menu item's id becomes a Route, or nothing. describe() flattens the result to a
 * short string, so that one table can pair ids with outcomes, "none" standing for no route. A
 * second test feeds in the ids of the real menu layout, which ties layout and routing together.
 */
#include "shell/menu/route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/menu/layout.h"

namespace quillora::shell::menu::route {
namespace {

// Alternatives that carry data append it, so Recent with index 12 reads "recent 12" and a wrong
// index fails as clearly as a wrong kind. An alternative added to Route needs its own branch here.
std::string describe(const std::optional<Route>& r) {
  if (!r) return "none";
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Open>) return "open";
        if constexpr (std::is_same_v<T, SaveAs>) return "save-as";
        if constexpr (std::is_same_v<T, RevealInFinder>) return "reveal";
        if constexpr (std::is_same_v<T, CheckForUpdates>) return "updates";
        if constexpr (std::is_same_v<T, ChooseDocument>) return "choose";
        if constexpr (std::is_same_v<T, Settings>) return "settings";
        if constexpr (std::is_same_v<T, OpenDiagnosticLogs>) return "logs";
        if constexpr (std::is_same_v<T, Recent>) return "recent " + std::to_string(value.index);
        if constexpr (std::is_same_v<T, Page>) return "page " + std::string(value.id);
      },
      *r);
}

struct Case {
  std::string id;
  std::string expected;
};

class MenuRoute : public ::testing::TestWithParam<Case> {};

TEST_P(MenuRoute, Routes) { EXPECT_EQ(describe(route(GetParam().id)), GetParam().expected); }

// The recent cases pin the index parser: leading zeros are accepted (007 is 7), and
// 18446744073709551615, the largest 64-bit value, passes while one more gives none. Signs, spaces,
// trailing letters and a missing number are refused. Other ids must match exactly, so "Open" and
// "open " find nothing.
INSTANTIATE_TEST_SUITE_P(
    Ids, MenuRoute,
    ::testing::Values(Case{"open", "open"}, Case{"save-as", "save-as"}, Case{"reveal-in-finder", "reveal"},
                      Case{"check-for-updates", "updates"}, Case{"choose-document", "choose"},
                      Case{"settings", "settings"}, Case{"open-diagnostic-logs", "logs"},
                      Case{"recent:0", "recent 0"}, Case{"recent:12", "recent 12"},
                      Case{"recent:007", "recent 7"}, Case{"recent:18446744073709551615", "recent 18446744073709551615"},
                      Case{"recent:18446744073709551616", "none"}, Case{"recent:", "none"},
                      Case{"recent:a", "none"}, Case{"recent:-1", "none"}, Case{"recent:+1", "none"},
                      Case{"recent: 1", "none"}, Case{"recent:1x", "none"}, Case{"recent", "none"},
                      Case{"recent-none", "none"}, Case{"new", "page new"}, Case{"zoom-in", "page zoom-in"},
                      Case{"help", "page help"}, Case{"Open", "none"}, Case{"ZOOM-IN", "none"}, Case{"", "none"},
                      Case{"open ", "none"}));

// Every item id of the menu bar routes somewhere, so no item is dead.
TEST(MenuRouteCoverage, EveryLayoutItemRoutes) {
  std::vector<std::string_view> ids;
  auto collect = [&ids](auto&& self, const std::vector<layout::Entry>& entries) -> void {
    for (const auto& entry : entries) {
      if (const auto* item = std::get_if<layout::Item>(&entry)) ids.push_back(item->id);
      if (const auto* submenu = std::get_if<layout::Submenu>(&entry)) self(self, submenu->children);
    }
  };
  collect(collect, layout::layout("Quillora", app::MenuLanguage::English, true));
  // Guards the walk itself: if collect found nothing, the loop below would pass without checking a
  // single id. Adding or removing a layout item means changing this count.
  ASSERT_EQ(ids.size(), 26u);
  for (auto id : ids) EXPECT_TRUE(route(id).has_value()) << id;
}

}  // namespace
}  // namespace quillora::shell::menu::route
