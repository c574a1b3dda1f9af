// The line naming the copies kept since the last start takes no open
// panel's room: the Terminal's newest lines and prompt, and the buttons of
// a panel along the right edge, stay visible beside it.
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "support/app_fixture.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;

using KeptNotice = AppUnderXvfb;

bool overlap(const base::json& a, const base::json& b) {
  return a["left"].get<double>() < b["right"].get<double>() && b["left"].get<double>() < a["right"].get<double>() &&
         a["top"].get<double>() < b["bottom"].get<double>() && b["top"].get<double>() < a["bottom"].get<double>();
}

TEST_F(KeptNotice, TheLineNamingAKeptCopyTakesNoPanelsRoom) {
  const fs::path talk = deck("talk.vexa");
  const fs::path copy = home_.write_file("decks/talk (unsaved edits).vexa", "edits a closed window handed over\n");
  const fs::path config = home_.make_dir("home/Library/Application Support/com.quillora.desktop", 0700);
  home_.write_file(config / "kept-copies", copy.string() + "\n", 0600);
  launch({talk}, "kept-notice.html");

  for (const char* panel : {"terminal", "git"}) {
    SCOPED_TRACE(panel);
    if (std::string(panel) == "git") next_step("git");
    auto seen = result(std::string("kept-notice-") + panel + ".json");
    ASSERT_TRUE(seen.has_value()) << "the page never saw the line with the panel open";
    EXPECT_NE(seen->value("text", "").find(copy.string()), std::string::npos) << seen->dump();
    EXPECT_FALSE(overlap((*seen)["notice"], (*seen)["panel"])) << seen->dump();
    EXPECT_FALSE(seen->value("underPanels", true)) << "a wide window has room beside the panel: " << seen->dump();
    EXPECT_GE((*seen)["notice"]["top"].get<double>(), 0.0) << seen->dump();
  }
}

}  // namespace
}  // namespace quillora::e2e

#endif
