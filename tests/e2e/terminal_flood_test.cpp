// The real application's Terminal panel under a flood of output far larger
// than anything on its way to the screen holds: every line reaches the
// screen in order, what waits in the emulator stays within the panel's
// mark, and a key typed meanwhile reaches the shell.
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>

#include <string>

#include "support/managed_app.h"
#include "support/x11_input.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;

using TerminalFlood = ManagedAppUnderXvfb;

// 1 to 200,000, each written in 30 digits: 6.2 MB from the program, 6.4 MB
// with the terminal's carriage returns. That is enough for what the test
// proves because it is many times what any stage on the way may hold, so a
// stage that threw output away instead of holding the program back would
// lose lines: the application keeps at most 128 output events of 1 KiB
// that the page has not taken (128 KiB: passed 50 times over); the panel's
// writer hands the emulator output only while less than 64 KiB waits
// unparsed there, and resumes below 48 KiB (passed 100 times over: the
// writer stops and resumes about 400 times, once every 16 KiB parsed); the
// terminal itself buffers a few KiB. The emulator throws away what passes
// 50 MB waiting, and the flood need not reach that: without the writer's
// mark, output that outruns the emulator piles up in it at once (2.5 MB of
// this flood with the mark taken out), which the largest-queue check
// catches. The page reports the flood under way after 20,000 lines (640
// KB: the writer has stopped and resumed some 35 times), so the test types
// with nine tenths of it to come. Long lines make the flood large without
// making it slow: the emulator's cost is mostly per line.
constexpr int kLines = 200'000;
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

  // The flood takes what the machine gives it: the wait's patience counts
  // from the last line the page saw.
  const auto report = this->report("terminal-flood.json", [](const base::json&) { return true; }, test::kPatience,
                                   page_progress("terminal-flood-progress.json", "lines"));
  ASSERT_TRUE(report.has_value()) << "the flood or the typed line never ended: "
                                  << last_report("terminal-flood-progress.json").value_or(base::json()).dump();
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
