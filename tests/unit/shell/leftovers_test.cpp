#include "shell/desktop_lifecycle/leftovers.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/staging.h"
#include "support/file_age.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::shell::desktop_lifecycle {
namespace {

namespace fs = std::filesystem;

// What a write killed under an earlier version left, in the shapes that
// version staged under, goes at the start once its writer is gone: beside
// a recent deck, in a folder only the journal leads to, beside an agent
// application's settings. A live writer's file, a held one, a fresh one
// without a writer's id and every other name stay.
TEST(StartupSweep, RemovesWhatEarlierVersionsStagedOnceTheirWritersAreGone) {
  test::TempHome temp;
  const std::string dead = std::to_string(test::gone_pid());
  const std::string own = std::to_string(::getpid());
  const fs::path home = temp.make_dir("home");
  const fs::path decks = temp.make_dir("home/decks");
  const fs::path exported = temp.make_dir("home/exported");
  const fs::path journal = temp.make_dir("journal");
  temp.write_file(decks / "a.vexa", "+++\n");
  temp.write_file(journal / ("." + dead + "-7.folder"), exported.string(), 0600);

  struct Case {
    fs::path path;
    bool aged;
    bool removed;
  };
  const std::vector<Case> cases{
      {decks / (".a.vexa.tmp-" + dead + "-3.part"), false, true},
      {decks / (".a.vexa.saveas-4-" + dead + ".part"), false, true},
      {decks / ".vexa-rehearsal-0f1e2d3c.part", true, true},
      {exported / (".talk.mp4.tmp-" + dead + "-9.part"), false, true},
      {exported / ".vexa-rehearsal-ab12.part", true, true},
      {home / (".quillora-mcp-" + dead + "-1.tmp"), false, true},
      // Writers that still live: this very process.
      {decks / (".a.vexa.tmp-" + own + "-3.part"), false, false},
      {decks / (".a.vexa.saveas-4-" + own + ".part"), false, false},
      {home / (".quillora-mcp-" + own + "-1.tmp"), false, false},
      // Too new to judge by its lock alone.
      {decks / ".vexa-rehearsal-fresh.part", false, false},
      // Not of those exact shapes.
      {decks / (".a.vexa.tmp-" + dead + ".part"), true, false},
      {decks / (".a.vexa.tmp-3-" + dead + "-x.part"), true, false},
      {decks / (".a.vexa.saveas-" + dead + ".part"), true, false},
      {decks / ("a.vexa.saveas-4-" + dead + ".part"), true, false},
      {decks / (".a.vexa.saveas-4-" + dead + ".part.keep"), true, false},
      {decks / (".a.vexa.12-" + dead + ".part"), true, false},
      {decks / ".vexa-rehearsal-.part", true, false},
      {home / (".quillora-mcp-" + dead + "-1.tmp.bak"), true, false},
      {home / (".quillora-mcp-" + dead + ".tmp"), true, false},
  };
  for (const auto& c : cases) {
    temp.write_file(c.path, "left over");
    if (c.aged) test::age(c.path);
  }
  // A rehearsal export in flight holds its file's lock, whatever its age.
  auto held = base::StagedFile::create(decks / ".vexa-rehearsal-held.part");
  ASSERT_TRUE(held.has_value());
  test::age(held->path());

  LeftoverPlaces places;
  places.temporary_root = temp.make_dir("tmp");
  places.home = home;
  places.recent_documents = {decks / "a.vexa"};
  places.staging_journal = journal;
  remove_leftovers(places);

  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
  EXPECT_TRUE(fs::exists(held->path()));
  EXPECT_TRUE(fs::exists(decks / "a.vexa"));
  EXPECT_TRUE(test::names_in(journal).empty()) << "the killed write's note stayed";
}

}  // namespace
}  // namespace quillora::shell::desktop_lifecycle
