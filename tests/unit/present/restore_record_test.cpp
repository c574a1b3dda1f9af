/*
 * Checks that Presenting::keep() stores a restore state once and refuses later ones by returning
 * false, without touching the console or settled members.
 */
#include <gtest/gtest.h>

#include "present/session.h"

namespace quillora::present::session {
namespace {

TEST(PresentingKeep, TheFirstSavedStateWins) {
  Presenting record;
  const Restore first{"0,0", Frame{10, 20, 800, 600}, true};
  const Restore second{"1512,0", Frame{1600, 0, 300, 200}, false};
  EXPECT_TRUE(record.keep(first));
  EXPECT_FALSE(record.keep(second));
  EXPECT_EQ(record.restore, first);
}

TEST(PresentingKeep, KeepsTheRestOfTheRecord) {
  Presenting record{.console = "presenter-main", .settled = true};
  // A restore with an absent first member and a default frame still counts as a saved state.
  EXPECT_TRUE(record.keep(Restore{std::nullopt, Frame{}, false}));
  EXPECT_EQ(record.console, std::optional<std::string>("presenter-main"));
  EXPECT_TRUE(record.settled);
}

}  // namespace
}  // namespace quillora::present::session
