// The shell ends a window's rehearsal exports when its page reloads or the
// window is destroyed, and every export when the application shuts down.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/host_events.h"
#include "shell/desktop_events.h"
#include "shell_fixture.h"
#include "support/held_elsewhere.h"
#include "support/processes.h"
#include "speech/media.h"

namespace quillora::test {
namespace {

namespace media = speech::media;

const std::string kId = "abcdef01-0000-4000-8000-000000000001";

class MediaHooks : public ShellTest {
 protected:
  void SetUp() override {
    start();
    app().emplace<media::Stages>();
    open_window("document-1");
    open_window("document-2");
  }

  media::Stages& table() const { return app().state<media::Stages>(); }

  // A collecting export of `label`; answers its folder.
  std::filesystem::path export_in(const std::string& label) {
    media::Key key{label, kId};
    auto token = table().reserve(key);
    EXPECT_TRUE(token.has_value());
    auto folder = home_.make_dir("tmp/" + label, 0700);
    auto made = table().settle(key, *token, [&]() -> std::expected<std::shared_ptr<media::Export>, media::Error> {
      return std::make_shared<media::Export>(folder, home_.path(label + ".mp4"), "/usr/bin/ffmpeg",
                                             media::Format::Mp4);
    });
    EXPECT_TRUE(made.has_value());
    return folder;
  }
};

TEST_F(MediaHooks, QuitDuringAnExportAsksFirstAndGoesOnOnlyWhenTold) {
  auto folder = export_in("document-1");
  backend().hold_dialogs(true);
  backend().queue_message_answer(false);
  harness_.fire_exit_request();
  harness_.fire_exit_request();
  ASSERT_EQ(backend().dialogs_shown().size(), 1u) << "one question for both requests";
  EXPECT_NE(backend().dialogs_shown()[0].message->message.find("rehearsal export"), std::string::npos);
  EXPECT_FALSE(evaluated("document-1", app::host_events::kPageHide)) << "nothing was handed over yet";
  backend().release_dialogs();
  harness_.pump();
  EXPECT_FALSE(harness_.ended());
  EXPECT_TRUE(std::filesystem::exists(folder)) << "declined: the export goes on";

  backend().queue_message_answer(true);
  harness_.fire_exit_request();
  backend().release_dialogs();
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
  EXPECT_EQ(backend().dialogs_shown().size(), 2u);
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPageHide)) << "the confirmed quit hands over as ever";
}

// Only an export that collects frames or encodes is worth the question: a
// save dialog still open has made nothing, and an export that published or
// was cancelled has ended even while its entry is still in the table.
struct NoExportRunning {
  const char* name;
  std::optional<media::Phase> phase;  // none: the save dialog is still open
};

class QuitWithoutARunningExport : public MediaHooks, public ::testing::WithParamInterface<NoExportRunning> {};

TEST_P(QuitWithoutARunningExport, QuitsWithoutAsking) {
  media::Key key{"document-1", kId};
  if (GetParam().phase) {
    export_in("document-1");
    auto exported = table().find(key);
    ASSERT_TRUE(exported);
    auto phase = exported->lock_phase();
    exported->phase = *GetParam().phase;
  } else {
    ASSERT_TRUE(table().reserve(key).has_value());
  }
  backend().hold_dialogs(true);
  harness_.fire_exit_request();
  ASSERT_TRUE(backend().dialogs_shown().empty()) << backend().dialogs_shown()[0].message->message;
  EXPECT_TRUE(wait([&] { return harness_.ended(); }));
}

INSTANTIATE_TEST_SUITE_P(Table, QuitWithoutARunningExport,
                         ::testing::Values(NoExportRunning{"SaveDialogOpen", std::nullopt},
                                           NoExportRunning{"Published", media::Phase::Published},
                                           NoExportRunning{"Cancelled", media::Phase::Cancelled}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaHooks, AnEncodingExportAsks) {
  export_in("document-1");
  {
    auto exported = table().find({"document-1", kId});
    ASSERT_TRUE(exported);
    auto phase = exported->lock_phase();
    exported->phase = media::Phase::Encoding;
  }
  backend().hold_dialogs(true);
  harness_.fire_exit_request();
  ASSERT_EQ(backend().dialogs_shown().size(), 1u);
  EXPECT_NE(backend().dialogs_shown()[0].message->message.find("rehearsal export"), std::string::npos);
  EXPECT_FALSE(harness_.ended());
}

TEST_F(MediaHooks, APageLoadEndsThatWindowsExports) {
  auto first = export_in("document-1");
  auto second = export_in("document-2");
  harness_.fire_page_load("document-1", framework::PageLoadPhase::Started, "http://127.0.0.1:41000/");
  EXPECT_EQ(table().keys(), (std::vector<media::Key>{{"document-2", kId}}));
  EXPECT_TRUE(wait([&] { return !std::filesystem::exists(first); }));
  EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(MediaHooks, ADestroyedWindowsExportsEnd) {
  auto first = export_in("document-1");
  auto second = export_in("document-2");
  ASSERT_TRUE(app().window("document-2")->destroy().has_value());
  EXPECT_TRUE(wait([&] { return !std::filesystem::exists(second); }));
  EXPECT_TRUE(std::filesystem::exists(first));
}

// A frame of up to 16 MiB is written under its export's phase lock, and an
// export's folder can hold hundreds of frames: a reload or a closed window
// waits for neither on the main thread. The export leaves the table at
// once; it is cancelled, and its frames removed, once the frame is written.
TEST_F(MediaHooks, AReloadOrCloseDoesNotWaitForAFrameBeingWritten) {
  struct Case {
    const char* name;
    std::function<void()> end_page;
  };
  const std::vector<Case> cases = {
      {"reload",
       [&] { harness_.fire_page_load("document-1", framework::PageLoadPhase::Started, "http://127.0.0.1:41000/"); }},
      {"close", [&] { ASSERT_TRUE(app().window("document-1")->destroy().has_value()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!app().window("document-1")) open_window("document-1");
    const auto folder = export_in("document-1");
    auto exported = table().find({"document-1", kId});
    ASSERT_NE(exported, nullptr);
    LockHeldElsewhere writing([&](const auto& while_held) {
      auto phase = exported->lock_phase();
      while_held();
    });
    c.end_page();
    harness_.pump();
    EXPECT_FALSE(writing.ran_out()) << "the main thread waited for the frame being written";
    EXPECT_TRUE(table().keys("document-1").empty());

    writing.release();
    EXPECT_TRUE(wait([&] {
      auto phase = exported->lock_phase();
      return exported->phase == media::Phase::Cancelled;
    }));
    exported.reset();
    EXPECT_TRUE(wait([&] { return !std::filesystem::exists(folder); }));
  }
}

TEST_F(MediaHooks, ShutdownEndsEveryExport) {
  auto first = export_in("document-1");
  auto second = export_in("document-2");
  shell::desktop_events::shutdown(app());
  EXPECT_EQ(table().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
}

// A run that crashed mid-export left its folder of frames in the temporary
// folder; the next start removes it, and only it.
class StartupLeftovers : public ShellTest {};

TEST_F(StartupLeftovers, StartUpRemovesTheExportFoldersOfGoneProcesses) {
  const std::filesystem::path root = home_.make_dir("tmp-root", 0700);
  environment_.set("TMPDIR", root.string());
  const std::string tail = "-1-" + kId;
  const auto crashed = home_.write_file("tmp-root/vexa-media-" + std::to_string(gone_pid()) + tail + "/page-1.png", "x");
  const auto running = home_.make_dir("tmp-root/vexa-media-" + std::to_string(::getpid()) + tail, 0700);
  start();
  EXPECT_TRUE(wait([&] { return !std::filesystem::exists(crashed.parent_path()); }, 30s))
      << "the crashed run's folder is still there";
  EXPECT_TRUE(std::filesystem::exists(running));
}

}  // namespace
}  // namespace quillora::test
