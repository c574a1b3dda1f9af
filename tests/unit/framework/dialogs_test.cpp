/*
 * Runs the dialog calls against a headless harness whose backend records the dialogs it is asked
 * to show and answers them from queues the test fills beforehand. The test thread stands in for
 * the main thread, so a blocking form is called from a worker while the test thread runs the loop,
 * and the result is read after the join. A dialog with no queued answer ends as cancelled, or as
 * "no" for a question. The later tests share a fixture with a real folder, because the replace
 * question depends on what exists on disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/files.h"
#include "framework/core/app.h"
#include "framework/headless/harness.h"

namespace quillora::framework {
namespace {

using headless::Harness;
using headless::ShownDialog;

TEST(Dialogs, BlockingFormsWaitForTheAnswerGivenOnTheMainThread) {
  Harness harness{AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt})};
  harness.start();
  // Holding keeps the queued answer back while the dialog is open. Without it the worker could
  // finish before the check of `done`, and the test could not tell waiting from returning early.
  harness.backend().hold_dialogs(true);
  harness.backend().queue_path_answer(std::filesystem::path("/tmp/deck.vexa"));

  std::optional<std::filesystem::path> chosen;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    chosen = blocking_save_file(harness.app().dialogs(),
                                FileDialog{.filters = {{"Vexa document", {"vexa"}}}, .file_name = "main.vexa"});
    done = true;
  });
  // The worker's request needs the main thread, so the loop has to run here until the dialog is
  // recorded.
  ASSERT_TRUE(harness.run_until([&] { return harness.backend().dialogs_shown().size() == 1; }));
  EXPECT_FALSE(done) << "the caller waits while the dialog is open";
  harness.backend().release_dialogs();
  // Nothing pumps the loop after the release, so the release alone must free the worker. `chosen`
  // is a plain optional written by that thread; the join makes it readable here.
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
  // There is no pump before this line, so the callback has already run inside show_message. The
  // optional tells an answer of false from a callback that was not called, which would leave it
  // empty.
  EXPECT_EQ(answer, false);
  ASSERT_EQ(harness.backend().dialogs_shown().size(), 1u);
  EXPECT_EQ(harness.backend().dialogs_shown()[0].message->message, "boom");
}

TEST(Dialogs, BlockingFormAfterTheEndIsCancelled) {
  Harness harness{AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt})};
  harness.start();
  harness.app().exit(0);
  harness.pump();
  // Starts with a value so that an empty result can come from the call alone; an optional that
  // began empty would pass even if nothing were assigned.
  std::optional<std::filesystem::path> picked = std::filesystem::path("unchanged");
  // The loop has ended and the test thread sits in join, so the call must return without help from
  // the main thread or the test hangs.
  std::thread([&] { picked = blocking_pick_file(harness.app().dialogs(), {}); }).join();
  EXPECT_FALSE(picked);
}

// The extension is appended, not substituted: deck.txt becomes deck.txt.vexa. A name that already
// ends in it, in either case, stays as typed, so talk.VEXA is kept. A name that is just ".vexa"
// counts as a stem without an extension and becomes ".vexa.vexa", and an empty name after "/d/"
// yields ".quillor".
TEST(Dialogs, DefaultExtensionIsAddedAsTheApplicationAddsIt) {
  struct Case {
    const char* chosen;
    const char* extension;
    const char* expected;
  };
  for (const Case& c : {Case{"/d/talk", "vexa", "/d/talk.vexa"}, Case{"/d/talk.vexa", "vexa", "/d/talk.vexa"},
                        Case{"/d/talk.VEXA", "vexa", "/d/talk.VEXA"}, Case{"/d/deck.txt", "vexa", "/d/deck.txt.vexa"},
                        Case{"/d/.vexa", "vexa", "/d/.vexa.vexa"}, Case{"/d/deck", "quillor", "/d/deck.quillor"},
                        Case{"/d/", "quillor", "/d/.quillor"}}) {
    EXPECT_EQ(with_default_extension(c.chosen, c.extension), std::filesystem::path(c.expected)) << c.chosen;
  }
}

// The user types "talk" where "talk.vexa" exists: the dialog saw no file of
// that name, so it asks before the extended name replaces one.
class SaveWithExtension : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.start();
    auto folder = base::TempDir::create("quillora-save-");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    // The path is copied out before the next line moves the directory object away.
    folder_ = folder->path();
    temp_.emplace(std::move(*folder));
    // The one file in the folder. The tests get their conflict by answering "talk", which turns
    // into this name.
    ASSERT_TRUE(base::write_atomic(folder_ / "talk.vexa", "old"));
  }

  // The dialog as a command shows it: from a worker, answered on the main
  // thread.
  std::optional<std::filesystem::path> save() {
    std::optional<std::filesystem::path> chosen;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      chosen = blocking_save_file(harness_.app().dialogs(), FileDialog{.filters = {{"Vexa document", {"vexa"}}},
                                                                       .directory = folder_,
                                                                       .file_name = "main.vexa",
                                                                       .parent = "main",
                                                                       .default_extension = "vexa"});
      done = true;
    });
    // One save may show several dialogs, all needing the main thread, so the loop runs until the
    // worker is done and not just until a first dialog appears.
    EXPECT_TRUE(harness_.run_until([&] { return done.load(); }));
    worker.join();
    return chosen;
  }

  std::vector<ShownDialog> shown() { return harness_.backend().dialogs_shown(); }

  Harness harness_{AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt})};
  // Optional because the folder is created in SetUp, where a failure can be reported with its
  // reason.
  std::optional<base::TempDir> temp_;
  std::filesystem::path folder_;
};

TEST_F(SaveWithExtension, ReplacingTheExtendedNameIsConfirmed) {
  harness_.backend().queue_path_answer(folder_ / "talk");
  harness_.backend().queue_message_answer(true);
  EXPECT_EQ(save(), folder_ / "talk.vexa");
  auto dialogs = shown();
  // ASSERT, since the lines below index into the list.
  ASSERT_EQ(dialogs.size(), 2u);
  ASSERT_EQ(dialogs[1].kind, ShownDialog::Kind::Message);
  EXPECT_EQ(dialogs[1].message->message, "A file named “talk.vexa” already exists. Do you want to replace it?");
  EXPECT_EQ(dialogs[1].message->ok_label, "Replace");
  EXPECT_EQ(dialogs[1].message->parent, "main");
}

TEST_F(SaveWithExtension, DecliningShowsTheDialogAgainWhereTheUserWas) {
  harness_.backend().queue_path_answer(folder_ / "talk");
  harness_.backend().queue_message_answer(false);
  harness_.backend().queue_path_answer(folder_ / "talk-2");
  // "talk" becomes talk.vexa, which exists, and the question is declined. The second dialog's
  // "talk-2" becomes talk-2.vexa, which does not exist, so it is returned unasked: save, message,
  // save makes three dialogs.
  EXPECT_EQ(save(), folder_ / "talk-2.vexa");
  auto dialogs = shown();
  ASSERT_EQ(dialogs.size(), 3u);
  ASSERT_EQ(dialogs[2].kind, ShownDialog::Kind::SaveFile);
  // The reopened dialog offers the name as typed, without the added extension, in place of the
  // original "main.vexa".
  EXPECT_EQ(dialogs[2].file->file_name, "talk");
  EXPECT_EQ(dialogs[2].file->directory, folder_);
}

TEST_F(SaveWithExtension, DecliningAndThenCancellingSavesNothing) {
  harness_.backend().queue_path_answer(folder_ / "talk");
  // One path is queued and nothing else: the question goes unanswered and counts as no, then the
  // reopened dialog goes unanswered and counts as cancelled.
  EXPECT_EQ(save(), std::nullopt) << "no answer to the question is no";
  EXPECT_EQ(shown().size(), 3u);
}

TEST_F(SaveWithExtension, NamesTheDialogAskedAboutAreNotAskedAgain) {
  for (const char* typed : {"talk.vexa", "new"}) {
    harness_.backend().queue_path_answer(folder_ / typed);
    EXPECT_TRUE(save().has_value()) << typed;
  }
  // The record grows over both rounds, so two entries mean one save dialog per round and no
  // question. "talk.vexa" is not changed by the extension rule, and "new" becomes new.vexa, which
  // is not there.
  EXPECT_EQ(shown().size(), 2u) << "an existing name typed in full, or a new one, asks nothing more";
}

}  // namespace
}  // namespace quillora::framework
