#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "media_fixture.h"

namespace quillora::speech::testing {
namespace {

// A fresh id for each test: the job table is the process's, and a cancel
// that meets no running job leaves a marker for ten seconds.
std::string fresh_id() {
  static int next = 0;
  return fmt::format("12121212-0000-4000-8000-{:012d}", ++next);
}

class MediaFinish : public MediaApp {
 protected:
  void SetUp() override {
    destination_ = home_.path("out/talk.mp4");
    fs::create_directories(destination_.parent_path());
    ASSERT_EQ(begin("main", id_, destination_), ok(true));
    ASSERT_EQ(frame("main", id_, "0"), ok(nullptr));
    folder_ = folders().at(0);
  }

  // This export's staging files beside the destination.
  std::vector<fs::path> staging() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(destination_.parent_path())) {
      if (entry.path().filename().string().starts_with(".vexa-rehearsal-" + id_ + "-quillora-")) found.push_back(entry.path());
    }
    return found;
  }

  // Starts a finish whose engine works until it is cancelled.
  PendingCall held_finish() {
    engine_asks("hold");
    PendingCall finishing = start("main", finish_body(id_));
    EXPECT_TRUE(appears(config_ / "request")) << "the engine never started";
    return finishing;
  }

  const std::string id_ = fresh_id();
  fs::path destination_;
  fs::path folder_;
};

TEST_F(MediaFinish, EncodesAndPublishesPrivately) {
  EXPECT_EQ(call("main", finish_body(id_)), ok(Json{{"durationMs", 1234}, {"pages", 2}, {"format", "mp4"}}));
  EXPECT_EQ(home_.read_file(destination_), "encoded mp4 from page-0.png \n");
  EXPECT_EQ(home_.mode_of(destination_), 0600u);
  EXPECT_TRUE(staging().empty());
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(table().size(), 0u);
  // The request as the engine read it: sorted, the speed a floating-point number.
  const nlohmann::json expected = {{"encoder", (bin_ / "ffmpeg").string()},
                                   {"folder", folder_.string()},
                                   {"format", "mp4"},
                                   {"operation", "encode-media"},
                                   {"pages", {{{"text", "one"}}, {{"text", "two"}}}},
                                   {"speed", 1.0}};
  EXPECT_EQ(home_.read_file(config_ / "request"), expected.dump() + "\n");
  EXPECT_NE(home_.read_file(config_ / "request").find("\"speed\":1.0"), std::string::npos);

  EXPECT_EQ(call("main", finish_body(id_)), rejected("cancelled"));
  // A cancel after publishing leaves the file; the id is free for a new export.
  EXPECT_EQ(call("main", cancel_body(id_)), ok(nullptr));
  EXPECT_TRUE(fs::exists(destination_));
  EXPECT_EQ(begin("main", id_, destination_), ok(true));
}

TEST_F(MediaFinish, ASecondFinishIsCancelledWhileTheFirstGoesOn) {
  // The engine ends by itself once told; a busy machine may take a while to
  // run it, and a kill before then would hide whether it was told.
  app().state<child::Timing>().grace = 30s;
  home_.write_file(destination_, "earlier");
  PendingCall first = held_finish();
  EXPECT_EQ(call("main", finish_body(id_)), rejected("cancelled"));
  EXPECT_FALSE(first.settled());
  // A cancel during encoding: the engine is told, the destination untouched.
  EXPECT_EQ(call("main", cancel_body(id_)), ok(nullptr));
  ASSERT_TRUE(settles(first));
  EXPECT_EQ(first.answer(), rejected("cancelled"));
  EXPECT_TRUE(engine_recorded("ended"));
  EXPECT_TRUE(reaped(std::stoi(home_.read_file(config_ / "pid"))));
  EXPECT_EQ(home_.read_file(destination_), "earlier");
  EXPECT_TRUE(staging().empty());
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(MediaFinish, ACancelAtTheLastMomentLeavesNoStagingFile) {
  home_.write_file(destination_, "earlier");
  app().manage(media::PublishSeam{[this] {
    EXPECT_EQ(staging().size(), 1u);
    (void)media::cancel(table(), media::Key{"main", id_});
  }});
  EXPECT_EQ(call("main", finish_body(id_)), rejected("cancelled"));
  EXPECT_TRUE(staging().empty());
  EXPECT_EQ(home_.read_file(destination_), "earlier");
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(MediaFinish, AnEmptyOrMissingOutputCannotBeSaved) {
  engine_asks("empty-output");
  EXPECT_EQ(call("main", finish_body(id_)), rejected("save"));
  EXPECT_FALSE(fs::exists(destination_));
  EXPECT_TRUE(staging().empty());
  EXPECT_EQ(call("main", finish_body(id_)), rejected("cancelled"));

  fs::remove(config_ / "empty-output");
  engine_asks("no-output");
  ASSERT_EQ(begin("main", id_, destination_), ok(true));
  EXPECT_EQ(call("main", finish_body(id_)), rejected("save"));
  EXPECT_FALSE(fs::exists(destination_));
  EXPECT_TRUE(folders().empty());
}

TEST_F(MediaFinish, AFolderGoneSinceTheDialogFailsBeforeTheEncode) {
  fs::remove_all(destination_.parent_path());
  EXPECT_EQ(call("main", finish_body(id_)), rejected("save"));
  EXPECT_FALSE(fs::exists(config_ / "request")) << "the engine was started";
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(table().size(), 0u);
  EXPECT_EQ(call("main", finish_body(id_)), rejected("cancelled"));
}

// Whatever sits at a name a publish could once be foreseen to use (a file,
// a link planted by someone who may write the folder) is neither written
// through nor removed; the publish goes through a name nobody could plant,
// and a replaced video keeps who may read it.
TEST_F(MediaFinish, APlantedFileOrLinkIsLeftAloneAndTheReplacedVideoKeepsItsMode) {
  const fs::path planted = destination_.parent_path() / (".vexa-rehearsal-" + id_ + ".part");
  home_.write_file(planted, "someone else's");
  home_.write_file("victim", "victim");
  fs::create_symlink(home_.path("victim"), destination_.parent_path() / (".vexa-rehearsal-" + id_ + "-quillora-.part"));
  home_.write_file(destination_, "earlier", 0640);
  EXPECT_EQ(call("main", finish_body(id_)), ok(Json{{"durationMs", 1234}, {"pages", 2}, {"format", "mp4"}}));
  EXPECT_EQ(home_.read_file(destination_), "encoded mp4 from page-0.png \n");
  EXPECT_EQ(home_.mode_of(destination_), 0640u);
  EXPECT_EQ(home_.read_file(planted), "someone else's");
  EXPECT_EQ(home_.read_file("victim"), "victim");
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(MediaFinish, AJobRefusalEndsTheExport) {
  auto running = jobs::register_job("main", id_);  // a speech job under the same id
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(call("main", finish_body(id_)), rejected("settings"));
  running->release();
  EXPECT_EQ(call("main", finish_body(id_)), rejected("cancelled"));
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(MediaFinish, ACancelWhileCollectingLeavesNoMarkerForTheNextExport) {
  EXPECT_EQ(call("main", cancel_body(id_)), ok(nullptr));
  EXPECT_FALSE(fs::exists(folder_));
  ASSERT_EQ(begin("main", id_, destination_), ok(true));
  EXPECT_EQ(call("main", finish_body(id_)), ok(Json{{"durationMs", 1234}, {"pages", 2}, {"format", "mp4"}}));
}

TEST_F(MediaFinish, AnIdBegunAgainWhileTheOldFinishEndsGetsAFolderOfItsOwn) {
  app().state<child::Timing>().grace = 3s;  // long enough to begin again meanwhile
  engine_asks("stubborn");
  PendingCall old = start("main", finish_body(id_));
  ASSERT_TRUE(appears(config_ / "pid"));
  EXPECT_EQ(call("main", cancel_body(id_)), ok(nullptr));
  // The old finish holds its folder until its engine is killed.
  fs::remove(config_ / "stubborn");
  ASSERT_EQ(begin("main", id_, destination_), ok(true));
  EXPECT_TRUE(fs::exists(folder_));
  EXPECT_FALSE(old.settled());
  ASSERT_TRUE(settles(old));
  EXPECT_EQ(old.answer(), rejected("cancelled"));
  EXPECT_FALSE(fs::exists(folder_));
  ASSERT_EQ(folders().size(), 1u);
  EXPECT_NE(folders()[0], folder_);
  EXPECT_EQ(call("main", finish_body(id_)), ok(Json{{"durationMs", 1234}, {"pages", 2}, {"format", "mp4"}}));
}

TEST_F(MediaFinish, AnEncoderPathThatIsNotUtf8EndsTheExport) {
  const fs::path odd = home_.make_dir("bin-\xff");
  home_.write_file(odd / "ffmpeg", "#!/bin/sh\n", 0755);
  app().state<base::Context>().environment.set("PATH", odd.string());
  const std::string other = fresh_id();
  ASSERT_EQ(begin("main", other, destination_), ok(true));
  EXPECT_EQ(call("main", finish_body(other)), rejected("internal"));
  EXPECT_FALSE(engine_recorded("request"));
  EXPECT_EQ(call("main", finish_body(other)), rejected("cancelled"));
  EXPECT_EQ(folders().size(), 1u) << "only the export of the fixture is left";
}

TEST_F(MediaFinish, QuitDuringAnEncodingLeavesNoFolder) {
  PendingCall finishing = held_finish();
  media::forget_all(table());
  stop_.request_stop();
  ASSERT_TRUE(settles(finishing, 30s));
  EXPECT_EQ(finishing.answer(), rejected("cancelled"));
  EXPECT_TRUE(folders().empty());
  EXPECT_FALSE(fs::exists(destination_));
}

}  // namespace
}  // namespace quillora::speech::testing
