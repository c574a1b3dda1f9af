// Not part of the suite (disabled; scripts/stress-export runs it): many
// rehearsal exports, cancels and re-exports with frames of the largest size,
// their Save dialogs answered by Return, Escape and clicks on the dialog's
// buttons, under GTK's fatal criticals and glibc's heap checks. Every
// QUILLORA_STRESS_LATE_EVERY-th dialog (default 5; 0: none) is answered only
// twelve seconds after it came up, as a user who takes a while to type a
// name: past the idle time after which WebKit lets go of the context of the
// page's last message. The application must still run at the end; its log is
// read by the script.
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "support/managed_app.h"
#include "support/x11_input.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t from_env(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::stoul(value) : fallback;
}

enum class Answer { Return, ClickSave, Escape, ClickCancel };

// A slow user's pause before answering a dialog: the scenario this test
// proves, not a wait for anything to happen.
constexpr auto kLatePause = 12s;

class StressExport : public ManagedAppUnderXvfb {
 protected:
  // Clicks the dialog's accept or cancel button, found from the dialog's
  // corner: GTK puts both at its bottom right, Cancel left of the other.
  bool click_button(const std::string& dialog, bool accept) {
    auto at = geometry(dialog);
    if (!at) return false;
    const int x = at->x + at->width - (accept ? kAcceptFromRight : kCancelFromRight);
    const int y = at->y + at->height - kButtonsFromBottom;
    return click_at(xvfb_->display(), x, y);
  }
  static constexpr int kAcceptFromRight = 50;
  static constexpr int kCancelFromRight = 130;
  static constexpr int kButtonsFromBottom = 25;
};

TEST_F(StressExport, DISABLED_ManyCyclesAnsweredByKeyAndByClick) {
  const std::size_t cycles = from_env("QUILLORA_STRESS_CYCLES", 200);
  const std::size_t finish_every = from_env("QUILLORA_STRESS_FINISH_EVERY", 10);
  const std::size_t late_every = from_env("QUILLORA_STRESS_LATE_EVERY", 5);
  std::size_t late = 0;
  const char* shots = std::getenv("QUILLORA_STRESS_SHOTS");
  home_.write_file(pages_ / "stress-plan.json",
                   base::json({{"cycles", cycles}, {"finishEvery", finish_every}}).dump());
  const fs::path talk = deck("talk.vexa");
  Env env = strict_checks();
  env.emplace_back("TMPDIR", home_.make_dir("tmp").string());
  launch({talk}, "export-stress.html", "", env);

  const std::vector<Answer> pattern{Answer::Return, Answer::ClickSave, Answer::Return,
                                    Answer::ClickSave, Answer::Escape, Answer::ClickCancel};
  std::size_t encoded = 0;
  for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const Answer answer = pattern[cycle % pattern.size()];
    const bool accept = answer == Answer::Return || answer == Answer::ClickSave;
    std::string dialog;
    ASSERT_TRUE(eventually([&] {
      const auto shown = windows_titled("Save");
      if (shown.size() == 1) dialog = shown.front();
      return shown.size() == 1;
    })) << "no Save dialog";
    if (late_every != 0 && cycle % late_every == late_every - 1) {
      // The user's pause itself, not a wait for anything to happen.
      std::this_thread::sleep_for(kLatePause);
      ++late;
    }
    if (shots != nullptr && cycle == 0) {
      (void)x_tool("import", {"-window", "root", (fs::path(shots) / "rehearsal-save-dialog.png").string()});
    }
    auto gone = [&] {
      const auto shown = windows_titled("Save");
      return std::find(shown.begin(), shown.end(), dialog) == shown.end();
    };
    // A key or click given while the dialog still comes up can be lost:
    // given again until this dialog is gone (never into the next one).
    ASSERT_TRUE(eventually([&] {
      (void)x_tool("wmctrl", {"-i", "-a", dialog});
      if (gone()) return true;
      bool given = false;
      switch (answer) {
        case Answer::Return: given = press_keys(xvfb_->display(), {"Return"}); break;
        case Answer::Escape: given = press_keys(xvfb_->display(), {"Escape"}); break;
        case Answer::ClickSave: given = click_button(dialog, true); break;
        case Answer::ClickCancel: given = click_button(dialog, false); break;
      }
      if (!given) return false;
      for (int look = 0; look < 20; ++look) {
        if (gone()) return true;
        std::this_thread::sleep_for(100ms);
      }
      return false;
    })) << "the dialog never closed";

    auto answered = report("export-stress.json", [&](const base::json& r) { return r["steps"].size() > cycle; });
    ASSERT_TRUE(answered.has_value()) << "never answered";
    const base::json& step = (*answered)["steps"][cycle];
    ASSERT_EQ(step["chosen"], accept) << step.dump();
    if (!accept) continue;
    ASSERT_EQ(step["frames"].size(), 2u) << step.dump();
    for (const auto& frame : step["frames"]) EXPECT_EQ(frame, base::json({{"resolved", nullptr}})) << step.dump();
    if (step.contains("finish")) {
      EXPECT_TRUE(step["finish"].contains("resolved")) << step.dump();
      ++encoded;
    } else {
      EXPECT_EQ(step["cancel"], base::json({{"resolved", nullptr}})) << step.dump();
    }
  }
  EXPECT_FALSE(app_->try_wait().has_value()) << "the application ended";
  std::cout << "stress: " << cycles << " cycles, " << encoded << " encoded, " << late << " answered late\n";
}

}  // namespace
}  // namespace quillora::e2e

#endif
