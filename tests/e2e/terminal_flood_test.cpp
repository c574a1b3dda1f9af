// The real application's Terminal panel under a flood of output larger than
// the emulator would queue (it throws away what passes 50 MB): every line
// reaches the screen, and a key typed meanwhile reaches the shell.
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>

#include <string>

#include "support/managed_app.h"
#include "support/x11_input.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;

using TerminalFlood = ManagedAppUnderXvfb;

// 1 to 1,900,000, each written in 30 digits: 61 MB from the program, 63 MB
// with the terminal's carriage returns. The emulator's cost is mostly per
// line, so longer lines make the flood large without making it slow.
constexpr int kLines = 1'900'000;
constexpr int kDigits = 30;

std::string padded(int number) {
  std::string digits = std::to_string(number);
  return std::string(kDigits - digits.size(), '0') + digits;
}

TEST_F(TerminalFlood, EveryLineOfAFloodIsShownAndTypingReachesTheShell) {
  const fs::path talk = deck("talk.vexa");
  launch({talk}, "terminal-flood.html", "[]", {{"SHELL", "/bin/bash"}});
  ASSERT_TRUE(result("terminal-flood-ready.json").has_value()) << "the Terminal never showed a prompt";
  ASSERT_TRUE(x_tool("wmctrl", {"-a", "talk.vexa"}).has_value());

  // Marks around the output, which the page's emulator reports where they
  // fall in the stream; what is typed during the flood is not echoed by
  // the terminal, so it cannot mix with the numbers.
  ASSERT_TRUE(type_into_focus(xvfb_->display(), "stty -echo; printf '\\e]7717;start\\a'; seq -f %0" +
                                                    std::to_string(kDigits) + ".0f " + std::to_string(kLines) +
                                                    "; printf '\\e]7717;end\\a'; stty echo\n"));
  ASSERT_TRUE(result("terminal-flood-running.json").has_value()) << "the flood never showed";
  ASSERT_TRUE(type_into_focus(xvfb_->display(), "echo typed-$((6*7)); printf '\\e]7717;typed\\a'\n"));

  const auto report = result("terminal-flood.json");
  ASSERT_TRUE(report.has_value()) << "the flood or the typed line never ended: "
                                  << result("terminal-flood-progress.json").value_or(base::json()).dump();
  EXPECT_EQ(report->value("lines", 0), kLines) << "lines the terminal showed";
  // The emulator is handed output only as fast as it parses it: what
  // waits in it stays within the panel's mark and one event.
  EXPECT_LE(report->value("largestQueue", 0), 64 * 1024 + 1024) << "bytes the emulator held unparsed";
  const auto last = report->value("last", base::json::array());
  ASSERT_FALSE(last.empty());
  // The scrollback's lines, newest first, are the last numbers in order.
  for (std::size_t i = 0; i < last.size(); ++i) {
    ASSERT_EQ(last[i], padded(kLines - static_cast<int>(i))) << "line " << i << " from the end";
  }
  const auto typed = report->value("typed", base::json::array());
  ASSERT_FALSE(typed.empty());
  EXPECT_EQ(typed[0], "typed-42") << "what the shell did with the typed line";
}

}  // namespace
}  // namespace quillora::e2e

#endif
