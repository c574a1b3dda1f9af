// Rehearsal export in the real application: a scenario page uploads frames
// drawn on a canvas and finishes a video and an audio export, which the
// stand-in engine narrates with espeak-ng and encodes with the real ffmpeg.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/process.h"
#include "support/app_fixture.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {

namespace fs = std::filesystem;

// The codec of each stream, as ffprobe reports them.
std::string streams(const fs::path& file) {
  base::Command probe("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                  file.string()});
  auto ran = base::run(probe);
  if (!ran || !ran->status.success()) return "ffprobe failed";
  return ran->out;
}

mode_t mode_of(const fs::path& file) {
  struct stat info{};
  return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

using Rehearsal = AppUnderXvfb;

TEST_F(Rehearsal, ExportsAVideoAndAnAudioFileAndCancelsAThird) {
  fs::path out = home_.make_dir("out");
  fs::path tmp = home_.make_dir("tmp");
  base::json answers = base::json::array({
      {{"dialog", "save"}, {"answer", (out / "talk.mp4").string()}},
      {{"dialog", "save"}, {"answer", (out / "talk.m4a").string()}},
      {{"dialog", "save"}, {"answer", (out / "long.mp4").string()}},
  });
  launch({deck("talk.vexa")}, "rehearsal.html", answers.dump(), {{"TMPDIR", tmp.string()}});
  // The third export is cancelled while the engine narrates or encodes it.
  ASSERT_TRUE(result("rehearsal-long.json").has_value()) << "the page never started it";
  ASSERT_TRUE(wait_for([&] { return running_below_app("espeak-ng") || running_below_app("ffmpeg"); }))
      << "the engine never ran espeak-ng or ffmpeg";
  next_step("cancel");
  auto report = result("rehearsal.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  const auto& r = *report;
  SCOPED_TRACE(r.dump());

  EXPECT_EQ(r["videoBegin"], (base::json{{"resolved", true}}));
  EXPECT_EQ(r["frame0"], (base::json{{"resolved", nullptr}}));
  EXPECT_EQ(r["frame1"], (base::json{{"resolved", nullptr}}));
  EXPECT_EQ(r["videoFinish"]["resolved"]["format"], "mp4");
  EXPECT_EQ(r["videoFinish"]["resolved"]["pages"], 2);
  EXPECT_GT(r["videoFinish"]["resolved"]["durationMs"].get<long>(), 0);
  EXPECT_EQ(r["audioBegin"], (base::json{{"resolved", true}}));
  EXPECT_EQ(r["audioFinish"]["resolved"]["format"], "m4a");
  EXPECT_EQ(r["longCancel"], (base::json{{"resolved", nullptr}}));
  EXPECT_EQ(r["longFinish"], (base::json{{"rejected", {{"code", "cancelled"}}}}));

  EXPECT_EQ(streams(out / "talk.mp4"), "h264\naac\n");
  EXPECT_EQ(streams(out / "talk.m4a"), "aac\n");
  EXPECT_EQ(mode_of(out / "talk.mp4"), 0600u);
  EXPECT_EQ(mode_of(out / "talk.m4a"), 0600u);
  EXPECT_FALSE(fs::exists(out / "long.mp4"));
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vexa-rehearsal-")) << entry.path();
  }
  for (const auto& entry : fs::directory_iterator(tmp)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("vexa-media-")) << entry.path();
  }
}

}  // namespace
}  // namespace quillora::e2e

#endif
