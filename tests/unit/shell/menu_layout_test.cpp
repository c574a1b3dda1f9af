/*
 * Checks the menu bar as the plain data that layout() returns, without an application or a window.
 * One group of helpers flattens the tree into lines or ids that hold no words, another into its
 * labels, so two layouts can be compared for what must agree and what may differ. The remaining
 * tests look entries up by menu and position. Separators count as positions, so adding or moving
 * an entry shifts the numbers used here.
 */
#include "shell/menu/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillora::shell::menu::layout {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What must not change with the language: kind, id, accelerator, check
// state and nesting depth of every entry, in order.
std::vector<std::string> shape(const std::vector<Entry>& entries, int depth = 0) {
  // Depth is written as leading '>' signs. With memos shown, the switch inside the fourth menu
  // becomes ">item show-memos Ctrl+Cmd+M [x]", and a menu without an id becomes "submenu -".
  std::vector<std::string> out;
  for (const Entry& entry : entries) {
    std::string line(static_cast<std::size_t>(depth), '>');
    if (const auto* item = std::get_if<Item>(&entry)) {
      // `checked` has three states: absent adds nothing, true adds " [x]" and false adds " [ ]". A
      // missing accelerator is written as "-", so gaining or losing one changes the line.
      line += "item " + std::string(item->id) + " " + std::string(item->accelerator.value_or("-")) +
              (item->checked ? (*item->checked ? " [x]" : " [ ]") : "");
    } else if (const auto* predefined = std::get_if<Predefined>(&entry)) {
      line += "predefined " + std::to_string(static_cast<int>(predefined->kind));
    } else if (std::holds_alternative<Separator>(entry)) {
      line += "separator";
    } else if (std::holds_alternative<OpenRecent>(entry)) {
      line += "open-recent";
    } else {
      // Submenu is the last alternative expected. For any other, std::get throws, so a new kind of
      // entry fails the tests instead of slipping through.
      const auto& submenu = std::get<Submenu>(entry);
      line += "submenu " + std::string(submenu.id.value_or("-"));
      // The submenu's own line goes in before its children to keep menu order; the `continue`
      // below then keeps it from being added a second time.
      out.push_back(line);
      auto children = shape(submenu.children, depth + 1);
      out.insert(out.end(), children.begin(), children.end());
      continue;
    }
    out.push_back(line);
  }
  return out;
}

// Appends to `ids` depth first, so the caller passes an empty list. Only items count; the ids of
// submenus are left out.
void collect_item_ids(const std::vector<Entry>& entries, std::vector<std::string>& ids) {
  for (const Entry& entry : entries) {
    if (const auto* item = std::get_if<Item>(&entry)) ids.emplace_back(item->id);
    if (const auto* submenu = std::get_if<Submenu>(&entry)) collect_item_ids(submenu->children, ids);
  }
}

// The reference points into `bar`, so the bar must be kept in a variable while it is used. A wrong
// index or an entry that is no submenu throws and fails the test.
const Submenu& submenu_at(const std::vector<Entry>& bar, std::size_t index) {
  return std::get<Submenu>(bar.at(index));
}

// Works for items and predefined entries only; the position of a separator or a submenu throws.
std::string label_at(const std::vector<Entry>& bar, std::size_t menu, std::size_t index) {
  const Entry& entry = submenu_at(bar, menu).children.at(index);
  if (const auto* item = std::get_if<Item>(&entry)) return item->label;
  return std::get<Predefined>(entry).label;
}

TEST(MenuLayout, LanguagesDifferInLabelsOnly) {
  auto english = layout("Quillora", app::MenuLanguage::English, true);
  auto japanese = layout("Quillora", app::MenuLanguage::Japanese, true);
  EXPECT_EQ(shape(english), shape(japanese));

  std::vector<std::size_t> sizes;
  // std::get also demands that each entry of the bar is a submenu. The sizes count direct
  // children, separators included.
  for (const Entry& entry : english) sizes.push_back(std::get<Submenu>(entry).children.size());
  EXPECT_THAT(sizes, ElementsAre(11, 11, 7, 18, 2, 4));
  // The Window and Help menus carry ids, while the File menu at position 1 has none.
  EXPECT_EQ(submenu_at(english, 4).id, kWindowMenuId);
  EXPECT_EQ(submenu_at(english, 5).id, kHelpMenuId);
  EXPECT_FALSE(submenu_at(english, 1).id.has_value());
}

TEST(MenuLayout, ItemIdsInMenuOrder) {
  std::vector<std::string> ids;
  // Rows for recent documents do not appear here, because the layout has a single OpenRecent entry
  // in their place.
  collect_item_ids(layout("Quillora", app::MenuLanguage::Japanese, false), ids);
  EXPECT_THAT(ids, ElementsAreArray<std::string>({
                       "check-for-updates", "settings", "new", "open", "choose-document", "save-as",
                       "export-pdf", "export-pptx", "export-html", "reveal-in-finder", "view-slide",
                       "view-list", "view-grid", "show-source", "show-format", "show-notes",
                       "show-problems", "show-memos", "zoom-in", "zoom-out", "zoom-fit",
                       "navigate-back", "navigate-forward", "shortcuts", "open-diagnostic-logs", "help",
                   }));
}

// Each kind of entry adds a fixed number of labels: two for OpenRecent, one for an item, a
// predefined entry or a submenu before its children, none for a separator. Layouts of equal shape
// therefore give lists that line up index by index.
void collect_labels(const std::vector<Entry>& entries, std::vector<std::string>& labels) {
  for (const Entry& entry : entries) {
    if (const auto* item = std::get_if<Item>(&entry)) labels.push_back(item->label);
    if (const auto* predefined = std::get_if<Predefined>(&entry)) labels.push_back(predefined->label);
    if (const auto* recent = std::get_if<OpenRecent>(&entry)) {
      labels.push_back(recent->label);
      labels.push_back(recent->empty_label);
    }
    if (const auto* submenu = std::get_if<Submenu>(&entry)) {
      labels.push_back(submenu->label);
      collect_labels(submenu->children, labels);
    }
  }
}

std::vector<std::string> labels_of(const std::vector<Entry>& bar) {
  std::vector<std::string> labels;
  collect_labels(bar, labels);
  return labels;
}

// The file manager changes the words of the item that opens it and nothing
// else: the item keeps its id, its place and its shortcut, so it routes to
// the same command.
TEST(MenuLayout, FileManagersDifferInTheRevealItemsWordsOnly) {
  for (auto language : {app::MenuLanguage::English, app::MenuLanguage::Japanese}) {
    SCOPED_TRACE(language == app::MenuLanguage::English ? "English" : "Japanese");
    auto finder = layout("Quillora", language, true, FileManager::Finder);
    auto files = layout("Quillora", language, true, FileManager::Files);
    EXPECT_EQ(shape(finder), shape(files));
    const auto a = labels_of(finder);
    const auto b = labels_of(files);
    // Must hold before the loop, which reads `b` at the indexes of `a`.
    ASSERT_EQ(a.size(), b.size());
    std::vector<std::size_t> differing;
    for (std::size_t n = 0; n < a.size(); ++n) {
      if (a[n] != b[n]) differing.push_back(n);
    }
    ASSERT_EQ(differing.size(), 1U);
    // The differing index counts through the flattened labels of the whole bar, while 8 is a
    // position within the File menu, so the two are tied together by comparing the text.
    const auto& reveal = std::get<Item>(submenu_at(files, 1).children.at(8));
    EXPECT_EQ(reveal.id, "reveal-in-finder");
    EXPECT_EQ(b[differing[0]], reveal.label);
    EXPECT_EQ(b[differing[0]].find("Finder"), std::string::npos);
  }
}

// A menu built for this platform names Finder only on a Mac, in either
// language.
TEST(MenuLayout, NamesFinderOnlyOnAMac) {
#if defined(__APPLE__)
  constexpr bool kMac = true;
#else
  constexpr bool kMac = false;
#endif
  for (auto language : {app::MenuLanguage::English, app::MenuLanguage::Japanese}) {
    // No file manager is passed, so this takes the default for the platform being built.
    const auto labels = labels_of(layout("Quillora", language, true));
    const bool named = std::any_of(labels.begin(), labels.end(),
                                   [](const std::string& label) { return label.find("Finder") != std::string::npos; });
    EXPECT_EQ(named, kMac);
  }
}

// `menu` and `index` are positions from zero. A row whose text names the file manager must set
// `file_manager` itself, or its expected text would hold on one platform only.
struct NamedLabel {
  app::MenuLanguage language;
  std::string name;
  std::size_t menu;
  std::size_t index;
  std::string expected;
  FileManager file_manager = kFileManager;
};

class MenuLayoutNames : public ::testing::TestWithParam<NamedLabel> {};

// The name is filled in once and not searched for braces again: "A{}B" gives "About A{}B", and
// "{}" gives "{} Help". The first menu is labelled with the bare name.
TEST_P(MenuLayoutNames, NameStandsWhereTheTemplateHasBraces) {
  const NamedLabel& c = GetParam();
  auto bar = layout(c.name, c.language, true, c.file_manager);
  EXPECT_EQ(label_at(bar, c.menu, c.index), c.expected);
  EXPECT_EQ(submenu_at(bar, 0).label, c.name);
}

// English puts the name after the verb and Japanese puts it first, so the texts need a place for
// the name and not just a prefix.
INSTANTIATE_TEST_SUITE_P(
    Labels, MenuLayoutNames,
    ::testing::Values(NamedLabel{app::MenuLanguage::English, "Quillora", 0, 0, "About Quillora"},
                      NamedLabel{app::MenuLanguage::English, "Quillora", 0, 6, "Hide Quillora"},
                      NamedLabel{app::MenuLanguage::English, "Quillora", 0, 10, "Quit Quillora"},
                      NamedLabel{app::MenuLanguage::English, "Quillora", 5, 3, "Quillora Help"},
                      NamedLabel{app::MenuLanguage::Japanese, "Quillora", 0, 0, "Quillora について"},
                      NamedLabel{app::MenuLanguage::Japanese, "Quillora", 0, 10, "Quillora を終了"},
                      NamedLabel{app::MenuLanguage::Japanese, "Quillora", 5, 3, "Quillora ヘルプ"},
                      NamedLabel{app::MenuLanguage::English, "A{}B", 0, 0, "About A{}B"},
                      NamedLabel{app::MenuLanguage::English, "{}", 5, 3, "{} Help"},
                      NamedLabel{app::MenuLanguage::English, "Quillora", 1, 1, "Open…"},
                      NamedLabel{app::MenuLanguage::Japanese, "Quillora", 1, 8, "Finder で表示", FileManager::Finder},
                      NamedLabel{app::MenuLanguage::Japanese, "Quillora", 4, 1, "拡大/縮小"}));

TEST(MenuLayout, MemoSwitchIsTheOnlyCheckState) {
  // Both values are tried, so a check state fixed to either one fails.
  for (bool shown : {true, false}) {
    auto bar = layout("Quillora", app::MenuLanguage::English, shown);
    const auto& memos = std::get<Item>(submenu_at(bar, 3).children.at(8));
    EXPECT_EQ(memos.id, "show-memos");
    EXPECT_EQ(memos.checked, shown);
    EXPECT_EQ(memos.accelerator, "Ctrl+Cmd+M");
  }
  std::vector<std::string> lines = shape(layout("Quillora", app::MenuLanguage::English, false));
  // shape() writes '[' only for a check state, and does so for an unchecked item too, so the
  // hidden memos still count as the one line.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find('[') != std::string::npos; }),
            1);
}

TEST(MenuLayout, OpenRecentCarriesItsTwoTexts) {
  auto bar = layout("Quillora", app::MenuLanguage::Japanese, true);
  // The entry holds words but no paths: the title of the submenu and the text for an empty list.
  const auto& recent = std::get<OpenRecent>(submenu_at(bar, 1).children.at(3));
  EXPECT_EQ(recent.label, "最近使った項目");
  EXPECT_EQ(recent.empty_label, "最近使った項目はありません");
}

}  // namespace
}  // namespace quillora::shell::menu::layout
