// What a run killed during a rehearsal publish or a speech exchange leaves:
// the staging file beside the chosen video, the engine's scratch folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/staging.h"
#include "speech/media_leftovers.h"
#include "speech/speech.h"
#include "support/file_age.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::speech {
namespace {

namespace fs = std::filesystem;

using test::age;
using test::names_in;

// A publish's staging file has the one shape swept beside users' files:
// a killed publish's goes, a publish under way keeps its own, a link at
// such a name stays and so does what it leads to.
TEST(SpeechLeftovers, RehearsalStagingGoesOnceItsPublishIsGone) {
  test::TempHome temp;
  const fs::path folder = temp.make_dir("videos");
  const std::string lead = media::staging_lead("0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(lead, ".vexa-rehearsal-0f8fad5b-d9cb-469f-a165-70867728950e");
  const std::string dead = std::to_string(test::gone_pid());
  const std::string killed = lead + "-quillora-" + dead + "-0123456789abcdef.part";
  temp.write_file(folder / killed, std::string(1 << 16, 'v'));
  // A publish under way holds its file.
  auto name = base::beside_staging_name(media::staging_lead("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
  ASSERT_TRUE(name.has_value());
  auto live = base::StagedFile::create(folder / *name);
  ASSERT_TRUE(live.has_value());
  age(live->path());
  temp.write_file("elsewhere", "keep");
  const std::string link = media::staging_lead("link") + "-quillora-" + dead + "-0123456789abcdef.part";
  ASSERT_EQ(::symlink(temp.path("elsewhere").c_str(), (folder / link).c_str()), 0);
  age(folder / link);

  static constexpr base::StagingPattern kOurs[] = {base::kBesideUserFile};
  base::remove_stale_staged(folder, kOurs);

  EXPECT_EQ(names_in(folder), (std::set<std::string>{live->path().filename().string(), link}));
  EXPECT_EQ(temp.read_file("elsewhere"), "keep");
}

TEST(SpeechLeftovers, ScratchFoldersOfGoneRunsGo) {
  test::TempHome temp;
  const fs::path cache = temp.make_dir("cache");
  Engine engine{"/usr/bin/node", "/q/cli.js", temp.path("config"), cache / kCacheFolder};
  auto spawn = prepare(engine);
  ASSERT_TRUE(spawn.has_value()) << spawn.error();
  const std::string own = spawn->scratch.path().filename().string();
  EXPECT_TRUE(own.starts_with(".speech-engine-" + std::to_string(::getpid()) + "-")) << own;
  const std::string gone = ".speech-engine-" + std::to_string(test::gone_pid()) + "-Ab12Cd";
  temp.write_file(cache / gone / "voice.wav", "x");

  remove_leftover_scratch(cache);

  EXPECT_EQ(names_in(cache), std::set<std::string>{own});
}

}  // namespace
}  // namespace quillora::speech
