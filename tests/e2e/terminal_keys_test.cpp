// The real application at the keyboard with its Terminal panel focused: the
// keys a shell uses reach the pseudo-terminal, never the menu's shortcuts
// (Close Window, Quit, Open, New, Save).
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/managed_app.h"
#include "support/x11_input.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;

using TerminalKeys = ManagedAppUnderXvfb;

struct KeyRow {
  const char* key;   // the letter pressed with Control
  char byte;         // what the terminal sends for it
  const char* menu;  // the menu item it would otherwise run
};

constexpr KeyRow kRows[] = {
    {"w", '\x17', "Close Window"}, {"q", '\x11', "Quit"}, {"o", '\x0f', "Open…"},
    {"n", '\x0e', "New"},          {"s", '\x13', "Save"},
};

// A typed line crosses the window, the page and the terminal key by key:
// on two cores shared with another busy application that took over 30 s.
constexpr std::chrono::seconds kTyped{120};

TEST_F(TerminalKeys, AFocusedTerminalKeepsTheShellsKeys) {
  const fs::path talk = deck("talk.vexa");
  const fs::path out = home_.make_dir("out");
  launch({talk}, "terminal-keys.html", "[]", {{"SHELL", "/bin/bash"}});
  ASSERT_TRUE(result("terminal-keys.json").has_value()) << "the Terminal never showed a prompt";
  const std::string title = "talk.vexa";
  ASSERT_TRUE(x_tool("wmctrl", {"-a", title}).has_value());
  const auto window_count = [&] {
    std::istringstream lines(x_tool("wmctrl", {"-l"}).value_or(""));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    return count;
  };
  const std::size_t windows = window_count();
  ASSERT_GE(windows, 1u);

  // At the idle shell's prompt Control+W deletes the word before it.
  const fs::path idle = out / "idle";
  ASSERT_TRUE(type_into_focus(xvfb_->display(), "echo keep drop"));
  ASSERT_TRUE(press_keys(xvfb_->display(), {"Control_L", "w"}));
  ASSERT_TRUE(type_into_focus(xvfb_->display(), "kept > " + idle.string() + "\n"));
  ASSERT_TRUE(eventually([&] { return base::read_file(idle).value_or("") == "keep kept\n"; }, kTyped))
      << "the shell saw: " << base::read_file(idle).value_or("(nothing)");
  EXPECT_EQ(window_count(), windows) << "the window closed or asked";

  // A program reading the terminal raw records each byte as it comes.
  const fs::path keys = out / "keys";
  ASSERT_TRUE(type_into_focus(xvfb_->display(),
                        "stty raw -echo; dd bs=1 count=5 of=" + keys.string() + " 2>/dev/null; stty sane\n"));
  ASSERT_TRUE(eventually([&] { return running_below_app("dd"); }, kTyped)) << "dd never started";
  std::string expected;
  for (const KeyRow& row : kRows) {
    SCOPED_TRACE(std::string("Control+") + row.key + " (" + row.menu + ")");
    expected += row.byte;
    ASSERT_TRUE(press_keys(xvfb_->display(), {"Control_L", row.key}));
    ASSERT_TRUE(eventually([&] { return base::read_file(keys).value_or("") == expected; }))
        << "the terminal has " << base::read_file(keys).value_or("").size() << " of " << expected.size() << " bytes";
    EXPECT_FALSE(app_->try_wait().has_value()) << "the application ended";
    EXPECT_EQ(window_count(), windows) << "a window opened or closed";
  }

  // Control+Shift+Tab gives the keys back: the focus goes to the panel
  // bar's Terminal button, and Control+W is the menu's Close Window again
  // (the idle shell is not worth a question).
  ASSERT_TRUE(eventually([&] { return !running_below_app("dd"); }, kTyped)) << "dd never ended";
  ASSERT_TRUE(press_keys(xvfb_->display(), {"Control_L", "Shift_L", "Tab"}));
  auto released = result("terminal-keys-released.json");
  ASSERT_TRUE(released.has_value()) << "the terminal kept the focus";
  EXPECT_EQ(released->value("focused", std::string()), "terminal");
  ASSERT_TRUE(press_keys(xvfb_->display(), {"Control_L", "w"}));
  EXPECT_TRUE(eventually([&] { return app_->try_wait().has_value() || window_count() < windows; }, kTyped))
      << "Control+W went to the terminal";
}

}  // namespace
}  // namespace quillora::e2e

#endif
