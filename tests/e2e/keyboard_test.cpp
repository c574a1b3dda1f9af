// The real application at the keyboard, under a window manager: full
// screen and the ways out of it, and real Save and folder dialogs answered
// many times, with large PDF bodies and rehearsal frames of the largest size
// sent after them, GTK's criticals made fatal and glibc's heap checks on.
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/managed_app.h"
#include "support/x11_input.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Keyboard = ManagedAppUnderXvfb;

TEST_F(Keyboard, FullScreenKeepsItsShortcutsAndEscapeLeavesIt) {
  launch({deck("talk.vexa")}, "ready.html");
  ASSERT_TRUE(result("talk.vexa.json").has_value()) << "the window never showed its deck";
  const std::string title = "talk.vexa";
  ASSERT_TRUE(x_tool("wmctrl", {"-a", title}).has_value());
  const std::vector<std::string> toggle{"Control_L", "Super_L", "f"};

  ASSERT_TRUE(press_keys(xvfb_->display(), toggle));
  ASSERT_TRUE(eventually([&] { return fullscreen(title); })) << "Control+Super+F did not enter full screen";
  ASSERT_TRUE(press_keys(xvfb_->display(), {"Escape"}));
  ASSERT_TRUE(eventually([&] { return !fullscreen(title); })) << "Escape did not leave full screen";

  ASSERT_TRUE(press_keys(xvfb_->display(), {"F11"}));
  ASSERT_TRUE(eventually([&] { return fullscreen(title); })) << "F11 did not enter full screen";
  // The menu bar is hidden now: its shortcuts must still answer.
  ASSERT_TRUE(press_keys(xvfb_->display(), toggle));
  ASSERT_TRUE(eventually([&] { return !fullscreen(title); })) << "Control+Super+F did not leave full screen";

  ASSERT_TRUE(press_keys(xvfb_->display(), toggle));
  ASSERT_TRUE(eventually([&] { return fullscreen(title); }));
  ASSERT_TRUE(press_keys(xvfb_->display(), {"Control_L", "q"}));
  const auto ended = app_->wait_until(std::chrono::steady_clock::now() + test::kPatience);
  ASSERT_TRUE(ended.has_value()) << "Control+Q in full screen did not quit";
  EXPECT_TRUE(ended->success()) << ended->to_string();
}

TEST_F(Keyboard, DialogsAnsweredByKeyManyTimesWithLargeBodies) {
  const fs::path talk = deck("talk.vexa");
  launch({talk}, "dialog-stress.html", "", strict_checks());

  // The page's plan: twelve PDF Save dialogs, two clone folder dialogs,
  // then four rehearsal export Save dialogs.
  constexpr std::size_t kSaves = 12;
  constexpr std::size_t kFolders = 2;
  std::size_t cycles = 0;
  for (std::size_t cycle = 0; cycles == 0 || cycle < cycles; ++cycle) {
    const bool folder = cycle >= kSaves && cycle < kSaves + kFolders;
    const bool rehearsal = cycle >= kSaves + kFolders;
    const std::string title = folder ? "Choose Folder" : "Save";
    std::string dialog;
    ASSERT_TRUE(eventually([&] {
      const auto shown = windows_titled(title);
      if (shown.size() == 1) dialog = shown.front();
      return shown.size() == 1;
    })) << "no " << title << " dialog in cycle " << cycle;
    // Accepted with the suggested name, or cancelled (a folder always is:
    // nothing is cloned). A key pressed while the dialog is still coming up
    // can be lost: pressed again until this dialog is gone (never into the
    // next one).
    const bool accept = !folder && cycle % 2 == 0;
    const std::string key = accept ? "Return" : "Escape";
    auto gone = [&] {
      const auto shown = windows_titled(title);
      return std::find(shown.begin(), shown.end(), dialog) == shown.end();
    };
    ASSERT_TRUE(eventually([&] {
      (void)x_tool("wmctrl", {"-i", "-a", dialog});
      if (gone()) return true;
      if (!press_keys(xvfb_->display(), {key})) return false;
      for (int look = 0; look < 20; ++look) {
        if (gone()) return true;
        std::this_thread::sleep_for(100ms);
      }
      return false;
    })) << "the " << title << " dialog of cycle " << cycle << " never closed";
    // Every step so far is in the page's latest report.
    auto answered = report("stress.json", [&](const base::json& r) { return r["steps"].size() > cycle; });
    ASSERT_TRUE(answered.has_value()) << "cycle " << cycle << " was never answered";
    cycles = (*answered)["cycles"];
    const base::json& step = (*answered)["steps"][cycle];
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    if (accept && rehearsal) {
      ASSERT_EQ(step["chosen"], true) << step.dump();
      EXPECT_EQ(step["frames"], base::json::parse(R"([{"resolved":null},{"resolved":null}])")) << step.dump();
      EXPECT_EQ(step["cancel"], base::json({{"resolved", nullptr}})) << step.dump();
    } else if (accept) {
      ASSERT_EQ(step["chosen"], true) << step.dump();
      EXPECT_TRUE(step["write"].contains("resolved")) << step.dump();
      const fs::path written = talk.parent_path() / ("Talk " + std::to_string(cycle) + ".pdf");
      std::error_code error;
      EXPECT_EQ(fs::file_size(written, error), 12u * 1024 * 1024) << written;
    } else {
      EXPECT_EQ(step, base::json({{"chosen", false}}));
    }
  }
  EXPECT_FALSE(app_->try_wait().has_value()) << "the application ended";
}

}  // namespace
}  // namespace quillora::e2e

#endif
