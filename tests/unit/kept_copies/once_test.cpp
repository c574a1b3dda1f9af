// One text is kept once: a copy of what the deck holds goes, and the
// page's own copy and the cut's copy of one text are one copy.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "base/files.h"
#include "keeper_fixture.h"

namespace quillora::kept_copies {
namespace {
namespace fs = std::filesystem;
using test_support::KeeperTest;

// The bound cut a save whose text was handed over, and the copy was kept;
// the save may land afterwards. At the next start a copy of exactly what
// the deck holds goes with its line instead of being named; a copy of
// anything else, or a file that is not the copy written, stays and is
// named.
TEST_F(KeeperTest, ACutCopyGoesWhenTheSaveLandsAfterwardsWithTheSameBytes) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& copy)> after_the_cut;
    bool named;
    bool copy_stays;
  };
  const Case cases[] = {
      {"the save landed", [&](const fs::path&) { temp_.write_file(deck_, "mine\n"); }, false, false},
      {"the save landed through a link",
       [&](const fs::path&) {
         const fs::path target = temp_.write_file("elsewhere/talk.vexa", "mine\n");
         fs::remove(deck_);
         fs::create_symlink(target, deck_);
       },
       false, false},
      {"the save never landed", [](const fs::path&) {}, true, true},
      {"another save landed", [&](const fs::path&) { temp_.write_file(deck_, "mine, and more\n"); }, true, true},
      {"the copy's name now leads to another file with the same bytes: not removed",
       [&](const fs::path& copy) {
         fs::rename(copy, beside("moved aside"));
         temp_.write_file(copy, "mine\n");
         temp_.write_file(deck_, "mine\n");
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(deck_);
    fs::remove(beside("moved aside"));
    temp_.write_file(deck_, "theirs\n");
    auto kept = keeper().keep_handed_over(deck_, "mine\n");
    ASSERT_TRUE(kept.has_value()) << kept.error();
    ASSERT_TRUE(kept->has_value());
    const fs::path copy = **kept;
    c.after_the_cut(copy);

    EXPECT_EQ(keeper().take_untold(), c.named ? std::vector<fs::path>{copy} : std::vector<fs::path>{});
    EXPECT_EQ(fs::exists(copy), c.copy_stays);
    EXPECT_FALSE(fs::exists(record_)) << "the line goes either way";
    EXPECT_TRUE(keeper().take_untold().empty());
    EXPECT_FALSE(names_beside().contains(".talk.vexa")) << "nothing of ours is left";
    fs::remove(copy);
  }
  EXPECT_TRUE(problems_.empty());
}

// A window that goes with the conflict question open asks for its own
// copy of its edits, while the bound may cut the save of the same text and
// keep it too: whichever comes first makes the copy, the other finds it.
TEST_F(KeeperTest, ThePagesOwnCopyAndTheCutsCopyOfOneTextAreOneCopy) {
  using Keep = std::function<std::optional<fs::path>(Keeper&, std::string_view)>;
  const Keep page = [&](Keeper& k, std::string_view text) {
    auto kept = k.keep_edits(deck_, text, Told::kAtNextStart);
    EXPECT_TRUE(kept.has_value()) << kept.error();
    return kept ? std::optional(*kept) : std::nullopt;
  };
  const Keep cut = [&](Keeper& k, std::string_view text) {
    auto kept = k.keep_handed_over(deck_, text);
    EXPECT_TRUE(kept.has_value()) << kept.error();
    return kept ? *kept : std::nullopt;
  };
  struct Case {
    const char* name;
    Keep first;
    Keep second;
  };
  const Case cases[] = {{"the page first", page, cut}, {"the cut first", cut, page}, {"the cut twice", cut, cut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Keeper k = keeper();
    const auto one = c.first(k, "mine\n");
    const auto again = c.second(k, "mine\n");
    ASSERT_TRUE(one && again);
    EXPECT_EQ(*again, *one);
    const auto other = c.second(k, "mine, later\n");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *one) << "another text is another copy";
    EXPECT_EQ(names_beside(),
              (std::set<std::string>{"talk.vexa", "talk (unsaved edits).vexa", "talk (unsaved edits 2).vexa"}));
    EXPECT_EQ(k.take_untold(), (std::vector<fs::path>{*one, *other}));
    fs::remove(*one);
    fs::remove(*other);
  }
}

// The same, when both ask at the same moment.
TEST_F(KeeperTest, ThePagesOwnCopyAndTheCutsCopyAskedAtOnceAreOneCopy) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string text = "mine " + std::to_string(round) + "\n";
    std::optional<fs::path> page;
    std::optional<fs::path> cut;
    std::latch go(2);
    {
      std::jthread by_page([&] {
        go.arrive_and_wait();
        if (auto kept = keeper().keep_edits(deck_, text, Told::kAtNextStart)) page = *kept;
      });
      std::jthread by_cut([&] {
        go.arrive_and_wait();
        if (auto kept = keeper().keep_handed_over(deck_, text); kept && *kept) cut = **kept;
      });
    }
    ASSERT_TRUE(page && cut);
    EXPECT_EQ(*page, *cut);
    // Each may have written its copy; the one that noted second withdrew
    // its own.
    EXPECT_EQ(names_beside(), (std::set<std::string>{"talk.vexa", page->filename().string()}));
    EXPECT_EQ(base::read_file(*page).value_or(""), text);
    EXPECT_EQ(keeper().take_untold(), std::vector<fs::path>{*page});
    fs::remove(*page);
  }
}

}  // namespace
}  // namespace quillora::kept_copies
