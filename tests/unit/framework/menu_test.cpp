/*
 * Checks two parts of the menu code: turning accelerator texts into shortcuts, and installing a
 * menu bar in a running application. The first is a table of texts with the expected result. The
 * second installs one bar from the main thread and another from a worker, then fires a choice and
 * follows it to the application's handler.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/core/menu.h"

namespace quillora::framework {
namespace {

struct AcceleratorCase {
  std::string text;
  // Empty means the text must be refused as a whole, with no partly filled shortcut.
  std::optional<Shortcut> expected;
};

class AcceleratorTest : public ::testing::TestWithParam<AcceleratorCase> {};

// Compares the entire shortcut, so a modifier set by mistake fails as surely as a wrong key.
TEST_P(AcceleratorTest, Parses) { EXPECT_EQ(parse_accelerator(GetParam().text), GetParam().expected); }

// CmdOrCtrl has a flag of its own, apart from Cmd and Ctrl, and modifiers may come in any of the
// orders shown. A single letter is raised to upper case, so "m" gives "M". In "CmdOrCtrl++" the
// last plus is the key. A text needs exactly one key: none, two, an unknown modifier such as
// Hyper, or F25 is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, AcceleratorTest,
    ::testing::Values(
        AcceleratorCase{"CmdOrCtrl+N", Shortcut{.command_or_control = true, .key = "N"}},
        AcceleratorCase{"CmdOrCtrl+,", Shortcut{.command_or_control = true, .key = ","}},
        AcceleratorCase{"CmdOrCtrl+Shift+S", Shortcut{.command_or_control = true, .shift = true, .key = "S"}},
        AcceleratorCase{"Alt+CmdOrCtrl+R", Shortcut{.command_or_control = true, .alt = true, .key = "R"}},
        AcceleratorCase{"Shift+CmdOrCtrl+Period", Shortcut{.command_or_control = true, .shift = true, .key = "Period"}},
        AcceleratorCase{"Ctrl+Cmd+M", Shortcut{.command = true, .control = true, .key = "M"}},
        AcceleratorCase{"ctrl+shift+minus", std::nullopt},  // named keys are written as named
        AcceleratorCase{"Ctrl+Shift+Minus", Shortcut{.control = true, .shift = true, .key = "Minus"}},
        AcceleratorCase{"CmdOrCtrl+m", Shortcut{.command_or_control = true, .key = "M"}},
        AcceleratorCase{"F11", Shortcut{.key = "F11"}},
        AcceleratorCase{"CmdOrCtrl++", Shortcut{.command_or_control = true, .key = "+"}},
        AcceleratorCase{"CmdOrCtrl", std::nullopt},
        AcceleratorCase{"", std::nullopt},
        AcceleratorCase{"CmdOrCtrl+N+M", std::nullopt},
        AcceleratorCase{"Hyper+N", std::nullopt},
        AcceleratorCase{"CmdOrCtrl+F25", std::nullopt}));

}  // namespace
}  // namespace quillora::framework

#include <atomic>
#include <thread>
#include <vector>

#include "framework/core/app.h"
#include "framework/headless/harness.h"

namespace quillora::framework {
namespace {

// The flag changes the check mark and nothing else, which is enough to make two bars unequal and
// show which one is installed.
MenuBar sample_menu(bool memos_shown) {
  MenuSubmenu view{.id = std::nullopt, .label = "View", .enabled = true, .children = {}};
  view.children.push_back(MenuItem{.id = "toggle-memos", .label = "Show Memos", .accelerator = "Ctrl+Cmd+M",
                                   .enabled = true, .checked = memos_shown});
  view.children.push_back(MenuSeparator{});
  view.children.push_back(MenuPredefined{.kind = PredefinedItem::Fullscreen, .label = "Enter Full Screen"});
  MenuSubmenu window{.id = std::string(kWindowMenuId), .label = "Window", .enabled = true, .children = {}};
  window.children.push_back(MenuPredefined{.kind = PredefinedItem::Minimize, .label = "Minimize"});
  return MenuBar{{view, window}};
}

TEST(MenuInstall, WholeBarReplacedFromAnyThreadAndChoicesReachTheHandler) {
  AppBuilder builder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
  // Declared before the harness, so it outlives the handler that refers to it.
  std::vector<std::string> chosen;
  builder.on_menu_event([&](AppHandle&, const MenuEvent& event) { chosen.push_back(event.id); });
  headless::Harness harness{std::move(builder)};
  harness.start();

  ASSERT_TRUE(harness.app().set_menu(sample_menu(true)));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_TRUE(harness.app().set_menu(sample_menu(false)));  // waits for the main thread
    done = true;
  });
  // Runs the loop the worker is waiting for. Joining straight away would leave both threads
  // waiting for each other.
  ASSERT_TRUE(harness.run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(harness.backend().menus_installed(), 2);
  // Equal to the second bar in full: the install replaced the first one and merged nothing.
  EXPECT_EQ(harness.backend().menu(), sample_menu(false));

  harness.fire_menu("toggle-memos");
  // Read without a pump, so the handler has run by the time fire_menu returns. It was set on the
  // builder and still works after the bar was replaced.
  EXPECT_EQ(chosen, std::vector<std::string>{"toggle-memos"});
}

}  // namespace
}  // namespace quillora::framework
