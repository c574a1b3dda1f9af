/*
 * Looks up a window label in a small presentation table and checks which of three answers
 * closing() gives: ConsoleOf with the record's key, PresentingWindow, or Ordinary. A label that is
 * itself a key counts as presenting, even when its record has no console. While the program is
 * quitting, the two labels that otherwise get a special answer both get Ordinary.
 */
#include <gtest/gtest.h>

#include "present/session.h"

namespace quillora::present::session {
namespace {

struct Case {
  const char* name;
  std::string label;
  bool quitting;
  Closing expected;
};

class PresentClosing : public ::testing::TestWithParam<Case> {};

TEST_P(PresentClosing, Answers) {
  PresentationTable table;
  table["main"] = Presenting{.console = "presenter-main", .settled = true};
  // The console stored here is not the key with "presenter-" in front, so "presenter-document-1"
  // must answer Ordinary although document-1 has a record.
  table["document-1"] = Presenting{.console = "presenter-elsewhere", .settled = false};
  table["document-2"] = Presenting{};
  const Case& c = GetParam();
  EXPECT_EQ(closing(c.label, table, c.quitting), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PresentClosing,
    ::testing::Values(Case{"Console", "presenter-main", false, ConsoleOf{"main"}},
                      Case{"ConsoleOfAnotherRecord", "presenter-document-1", false, Ordinary{}},
                      Case{"BarePrefix", "presenter-", false, Ordinary{}},
                      Case{"ConsoleWithoutPresentation", "presenter-document-9", false, Ordinary{}},
                      Case{"PresentingWindow", "main", false, PresentingWindow{}},
                      Case{"PresentingWithoutConsole", "document-2", false, PresentingWindow{}},
                      Case{"NotPresenting", "document-3", false, Ordinary{}},
                      Case{"QuittingConsole", "presenter-main", true, Ordinary{}},
                      Case{"QuittingPresenting", "main", true, Ordinary{}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillora::present::session
