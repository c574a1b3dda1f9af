#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "framework/core/app.h"
#include "framework/headless/harness.h"

namespace quillora::framework {
namespace {

using headless::Harness;
using headless::ShownDialog;

TEST(Dialogs, BlockingFormsWaitForTheAnswerGivenOnTheMainThread) {
  Harness harness{AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt})};
  harness.start();
  harness.backend().hold_dialogs(true);
  harness.backend().queue_path_answer(std::filesystem::path("/tmp/deck.vexa"));

  std::optional<std::filesystem::path> chosen;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    chosen = blocking_save_file(harness.app().dialogs(),
                                FileDialog{.filters = {{"Vexa document", {"vexa"}}}, .file_name = "main.vexa"});
    done = true;
  });
  ASSERT_TRUE(harness.run_until([&] { return harness.backend().dialogs_shown().size() == 1; }));
  EXPECT_FALSE(done) << "the caller waits while the dialog is open";
  harness.backend().release_dialogs();
  worker.join();
  EXPECT_EQ(chosen, std::filesystem::path("/tmp/deck.vexa"));
  auto shown = harness.backend().dialogs_shown();
  EXPECT_EQ(shown[0].kind, ShownDialog::Kind::SaveFile);
  EXPECT_EQ(shown[0].file->file_name, "main.vexa");
}

TEST(Dialogs, MessageWithoutAnAnswerIsCancelledAndNonBlockingFormReturnsAtOnce) {
  Harness harness{AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt})};
  harness.start();
  std::optional<bool> answer;
  harness.app().dialogs().show_message({.title = "Quillora", .message = "boom", .kind = MessageKind::Error},
                                       [&](bool confirmed) { answer = confirmed; });
  EXPECT_EQ(answer, false);
  ASSERT_EQ(harness.backend().dialogs_shown().size(), 1u);
  EXPECT_EQ(harness.backend().dialogs_shown()[0].message->message, "boom");
}

TEST(Dialogs, BlockingFormAfterTheEndIsCancelled) {
  Harness harness{AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt})};
  harness.start();
  harness.app().exit(0);
  harness.pump();
  std::optional<std::filesystem::path> picked = std::filesystem::path("unchanged");
  std::thread([&] { picked = blocking_pick_file(harness.app().dialogs(), {}); }).join();
  EXPECT_FALSE(picked);
}

}  // namespace
}  // namespace quillora::framework
