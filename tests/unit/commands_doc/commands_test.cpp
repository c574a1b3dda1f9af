/*
 * Sends the document commands to the application by name with a JSON payload and checks the answer
 * together with what it left behind: files, windows, dialogs and recorded failures. The commands
 * are registered with a callback that appends to a log shared with the fixture, and the tests read
 * that log back. In each test set_up_desktop comes first, and a path for the save or open dialog
 * is queued before the command that asks for it. A window may show its document only after the
 * command has answered, so such checks poll with until before they compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "base/runtime.h"
#include "commands_doc/recent_commands.h"
#include "commands_doc/register.h"
#include "open/open.h"
#include "recent/previews.h"
#include "unit/open/open_fixture.h"

namespace quillora::commands_doc {
namespace {
namespace fs = std::filesystem;
using diagnostics::record::IpcCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;
using Payload = nlohmann::json;

// The failures the commands recorded, shared with the registered bodies.
struct FailureLog {
  // Held by shared_ptr because the registered callback keeps its own reference. The guard lets a
  // command append on one thread while the test takes a snapshot on another.
  std::shared_ptr<base::Guarded<std::vector<IpcCommand>>> failures =
      std::make_shared<base::Guarded<std::vector<IpcCommand>>>();
};

// FailureLog has to stay the first base. Bases are constructed in the order they are listed, and
// handler(failures) is evaluated for the OpenScenario constructor. As a member of this class the
// log would still be unconstructed at that point.
class DocumentCommands : private FailureLog, public open::testing_support::OpenScenario {
 protected:
  DocumentCommands() : OpenScenario("session-host-serving", handler(failures)) {}

  void SetUp() override {
    OpenScenario::SetUp();
    // Blocking work goes to a pool of its own, as in the application.
    app().manage(app::AppRuntime{std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 1})});
  }

  // Static because it runs while the bases are being built, when no member of the fixture exists
  // yet; all it needs comes in as the log.
  static framework::CommandHandler handler(std::shared_ptr<base::Guarded<std::vector<IpcCommand>>> log) {
    auto bodies = std::make_shared<app::CommandBodies>();
    auto installed = register_commands(
        *bodies, [log](IpcCommand command) { log->lock()->push_back(command); });
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns a handler. The registration error is printed with the failure.
    EXPECT_TRUE(installed.has_value()) << (installed ? "" : installed.error());
    // The handler gets a runtime of its own with two workers, apart from the single-worker one
    // that SetUp manages.
    return app::command_handler(bodies, std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 2}));
  }

  // Opens `deck` in "main" and gives its path.
  fs::path open_in_main(const std::string& name) {
    const fs::path deck_path = deck(name);
    EXPECT_TRUE(off_main([&] { open::open_path(app(), "main", deck_path); }));
    // Canonical, since the tests compare this with the path a window shows. A link anywhere in the
    // temporary folder's path would otherwise make the same file compare unequal.
    return fs::canonical(deck_path);
  }

  // Sends one command as the window `label` and pumps until it has settled. A refusal is returned
  // like any other answer, with ok false and the message as the value, so the caller has to check
  // ok where the difference matters.
  framework::IpcAnswer call(const std::string& command, Payload payload = Payload::object(),
                            std::string_view label = "main") {
    auto pending = harness_.invoke(label, command, std::move(payload));
    EXPECT_TRUE(until([&] { return pending.settled(); })) << command << " never answered";
    // Let the opening the command handed over finish too.
    harness_.pump();
    return pending.answer();
  }
  std::vector<IpcCommand> recorded() const { return failures->snapshot(); }
  void use_opener(std::string_view standin) {
    base::Context context;
    context.tools.open = base::ToolCommand{(fs::path(QUILLORA_STANDINS_DIR) / standin).string(), {}};
    context.environment = temp_.environment();
    app().manage(std::move(context));
  }
};

TEST_F(DocumentCommands, NewDocumentWithoutArgumentsWritesTheDefaultDeckBesideTheWindowsDocument) {
  set_up_desktop();
  const fs::path talk = open_in_main("talk.vexa");
  // Chosen without an extension: the command adds .vexa, so "fresh" becomes fresh.vexa both on
  // disk and in the window.
  backend().queue_path_answer(talk.parent_path() / "fresh");

  auto answer = call("new_document");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, Json(true));
  // No content in the payload means the default deck, a single page titled Untitled.
  EXPECT_EQ(temp_.read_file(talk.parent_path() / "fresh.vexa"), "+++\n[title: Untitled]\n");
  // The new deck gets a window of its own, document-1, because main already shows talk.vexa.
  ASSERT_TRUE(until([&] { return shown_in("document-1").has_value(); }));
  EXPECT_EQ(shown_in("document-1"), talk.parent_path() / "fresh.vexa");

  ASSERT_EQ(save_dialogs().size(), 1u);
  // Without a name in the payload the dialog offers main.vexa, in the folder of the calling
  // window's document.
  EXPECT_EQ(save_dialogs()[0].file_name, "main.vexa");
  EXPECT_EQ(save_dialogs()[0].directory, talk.parent_path());
  ASSERT_EQ(save_dialogs()[0].filters.size(), 1u);
  EXPECT_EQ(save_dialogs()[0].filters[0].name, "Vexa document");
  EXPECT_THAT(recorded(), IsEmpty());
}

TEST_F(DocumentCommands, NewDocumentWritesGivenContentEvenWhenEmpty) {
  set_up_desktop();
  // An extension in another case counts as present, so the file stays Deck.VEXA and does not
  // become Deck.VEXA.vexa.
  backend().queue_path_answer(temp_.path("decks/Deck.VEXA"));
  // The folder has to be there before the command runs: a write into a missing one fails, as
  // WriteOutcomes shows.
  fs::create_directories(temp_.path("decks"));
  // Empty content is still content, so the file ends up with no bytes instead of the default deck.
  // The colon is dropped from the suggested name: "Plan: Q3" becomes "Plan Q3.vexa".
  auto answer = call("new_document", {{"name", "Plan: Q3"}, {"content", ""}});
  EXPECT_EQ(answer.value, Json(true));
  EXPECT_EQ(temp_.read_file("decks/Deck.VEXA"), "");
  EXPECT_EQ(save_dialogs()[0].file_name, "Plan Q3.vexa");
  EXPECT_EQ(save_dialogs()[0].directory, std::nullopt) << "a window without a document starts nowhere in particular";
}

TEST_F(DocumentCommands, SaveAsOpensTheCopyInAnotherWindow) {
  set_up_desktop();
  const fs::path talk = open_in_main("talk.vexa");
  backend().queue_path_answer(talk.parent_path() / "copy");

  auto answer = call("save_document_as", {{"name", "Talk"}, {"content", "+++\n[title: Copy]\n"}});
  EXPECT_EQ(answer.value, Json(true));
  ASSERT_TRUE(until([&] { return shown_in("document-1").has_value(); }));
  EXPECT_EQ(shown_in("document-1"), talk.parent_path() / "copy.vexa");
  // The calling window stays on the deck it had; only the new window shows the copy.
  EXPECT_EQ(shown_in("main"), talk);
  EXPECT_EQ(temp_.read_file(talk.parent_path() / "copy.vexa"), "+++\n[title: Copy]\n");
  EXPECT_EQ(save_dialogs()[0].file_name, "Talk.vexa");
  EXPECT_EQ(save_dialogs()[0].directory, talk.parent_path());
}

// The way out of a folder that refused the save does not start in it.
TEST_F(DocumentCommands, SaveAsStartsElsewhereWhenTheDecksFolderIsGone) {
  set_up_desktop();
  const fs::path talk = open_in_main("talk.vexa");
  const fs::path away = talk.parent_path().parent_path() / "moved-away";
  // Moves the whole folder, so the window still holds a document whose path leads nowhere. That
  // differs from a window without a document, yet the dialog must get no starting folder in both
  // cases.
  fs::rename(talk.parent_path(), away);
  backend().queue_path_answer(away / "copy");

  auto answer = call("save_document_as", {{"name", "Talk"}, {"content", "+++\n[title: Copy]\n"}});
  EXPECT_EQ(answer.value, Json(true));
  ASSERT_EQ(save_dialogs().size(), 1u);
  EXPECT_EQ(save_dialogs()[0].directory, std::nullopt) << "the dialog started in the folder that is gone";
  EXPECT_EQ(temp_.read_file(away / "copy.vexa"), "+++\n[title: Copy]\n");
}

// One row per command that writes a file, with the failure it is expected to record.
struct WriteOutcome {
  std::string name;
  std::string command;
  IpcCommand recorded;
};

class WriteOutcomes : public DocumentCommands, public ::testing::WithParamInterface<WriteOutcome> {};

// One test goes through both outcomes in turn, so the log checked at the end covers the cancelled
// call as well as the failed one.
TEST_P(WriteOutcomes, AFailedWriteRejectsAndIsRecordedOnceCancellingIsNeither) {
  set_up_desktop();
  const Json payload = {{"name", "x"}, {"content", "c"}};

  // No path has been queued, so the dialog counts as cancelled. That is a successful answer of
  // false, not an error.
  auto cancelled = call(GetParam().command, payload);
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, Json(false));
  EXPECT_THAT(recorded(), IsEmpty());

  // The folder "missing" is never created, so the write fails and the answer is the chosen path
  // followed by the system's reason.
  const fs::path unwritable = temp_.path("missing/deck.vexa");
  backend().queue_path_answer(unwritable);
  auto failed = call(GetParam().command, payload);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json(unwritable.string() + ": No such file or directory"));
  // Exactly one entry: the cancelled call added nothing and the failed one was not recorded twice.
  EXPECT_THAT(recorded(), ElementsAre(GetParam().recorded));
  EXPECT_THAT(labels_with_sessions(), IsEmpty());
}

// The row's name becomes the end of the test's name, so it has to be unique in the table and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, WriteOutcomes,
                         ::testing::Values(WriteOutcome{"New", "new_document", IpcCommand::NewDocument},
                                           WriteOutcome{"SaveAs", "save_document_as", IpcCommand::SaveDocumentAs}),
                         [](const auto& info) { return info.param.name; });

// A copy asked for by a window that stays is named by that window; one
// asked for while its page hands its text over to a close or a quit is
// named by the next start, and only by that one.
TEST_F(DocumentCommands, AKeptCopyIsNamedOnceByTheWindowOrByTheNextStart) {
  app::Desktop& state = set_up_desktop();
  temp_.make_dir("config");
  const fs::path talk = open_in_main("talk.vexa");
  const fs::path first = talk.parent_path() / "talk (unsaved edits).vexa";
  const fs::path second = talk.parent_path() / "talk (unsaved edits 2).vexa";

  // The window is not saving here, so the answer itself tells the user where the copy is and
  // nothing is left for the next start to name.
  EXPECT_EQ(call("keep_unsaved_copy", {{"content", "mine\n"}}).value, Json(first.string()));
  EXPECT_EQ(call("desktop_kept_copies").value, Json::array()) << "the window named it";

  (void)state.page_states.hear("main", app::page_holds::Word::Saving, "mine again\n");
  // After main has said Saving, the same command also notes the path for the next start. The first
  // name is taken by now, so this copy gets "(unsaved edits 2)".
  EXPECT_EQ(call("keep_unsaved_copy", {{"content", "mine again\n"}}).value, Json(second.string()));
  // Reading the list also empties it: this call gives the one path and the next call gives an
  // empty array.
  EXPECT_EQ(call("desktop_kept_copies").value, Json::array({second.string()}));
  EXPECT_EQ(call("desktop_kept_copies").value, Json::array()) << "a later start";
  EXPECT_EQ(temp_.read_file(first), "mine\n");
  EXPECT_EQ(temp_.read_file(second), "mine again\n");
}

// A copy of the window's edits may be read by whom the deck the window
// opened may, and by no one else once another file (here a README of the
// user's that another user moved) sits at the deck's name.
TEST_F(DocumentCommands, AnEditsCopyTakesTheModeOfTheDeckTheWindowOpenedWhileItIsThere) {
  set_up_desktop();
  temp_.make_dir("config");
  const fs::path talk = open_in_main("talk.vexa");
  // The checks below rest on this mode. If the deck were 0600 already, the two copies could not be
  // told apart.
  ASSERT_EQ(temp_.mode_of(talk), 0644u);

  auto opened = call("keep_unsaved_copy", {{"content", "mine\n"}});
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  EXPECT_EQ(temp_.mode_of(opened.value.get<std::string>()), 0644u);

  // The rename puts a different file under the deck's name, and it has mode 0644 too. Taking the
  // mode of whatever sits at that name would therefore give 0644; only a check that it is still
  // the opened deck leads to 0600.
  fs::rename(temp_.write_file("decks/README.md", "the user's own\n", 0644), talk);
  auto moved = call("keep_unsaved_copy", {{"content", "mine\n"}});
  ASSERT_TRUE(moved.ok) << moved.value.dump();
  EXPECT_EQ(temp_.mode_of(moved.value.get<std::string>()), 0600u);
}

TEST_F(DocumentCommands, RevealShowsTheDocumentsFolderOrAnswersFalse) {
  set_up_desktop();
  use_opener("opener");
  // Having nothing to reveal is answered with false, not rejected. Rejections are kept for a tool
  // that fails, as in OpenerFailures.
  EXPECT_EQ(call("reveal_document_in_finder").value, Json(false)) << "no document yet";

  const fs::path talk = open_in_main("talk.vexa");
  EXPECT_EQ(call("reveal_document_in_finder").value, Json(true));
  EXPECT_EQ(temp_.read_file(talk.parent_path() / ".opened"), talk.parent_path().string() + "\n");

  // The window still holds its document, so the false that follows comes from looking at the disk
  // again.
  fs::remove(talk);
  EXPECT_EQ(call("reveal_document_in_finder").value, Json(false)) << "deleted meanwhile";
}

// A way for the open tool to fail and the whole message the page must get for it.
struct OpenerFailure {
  std::string name;
  std::string opener;
  std::string message;
};

class OpenerFailures : public DocumentCommands, public ::testing::WithParamInterface<OpenerFailure> {};

TEST_P(OpenerFailures, RejectWithTheReason) {
  set_up_desktop();
  use_opener(GetParam().opener);
  open_in_main("talk.vexa");
  auto answer = call("reveal_document_in_finder");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json(GetParam().message));
}

// The first row's tool runs and exits with 4; the second row's tool is not found, so the message
// ends with the system's reason.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenerFailures,
    ::testing::Values(OpenerFailure{"Fails", "opener-failing", "Finder exited with status exit status: 4"},
                      OpenerFailure{"CannotStart", "no-such-opener",
                                    "failed to launch Finder: No such file or directory"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DocumentCommands, ChooserDropsFollowTheLastCall) {
  set_up_desktop();
  EXPECT_EQ(call("desktop_chooser_drops", {{"open", true}}).value, Json(nullptr));
  // Sent twice on purpose: the state is a set of window labels and not a count, so a single false
  // takes main out again.
  call("desktop_chooser_drops", {{"open", true}});
  EXPECT_TRUE(desktop().chooser_drops.snapshot().contains("main"));
  call("desktop_chooser_drops", {{"open", false}});
  EXPECT_FALSE(desktop().chooser_drops.snapshot().contains("main"));
}

TEST_F(DocumentCommands, OpenDocumentReturnsAtOnceAndOpensTheChoiceInTheCallingWindow) {
  set_up_desktop();
  const fs::path talk = deck("talk.vexa");
  backend().queue_path_answer(talk);
  // Null says nothing about the outcome, since the document opens after the answer. Only the
  // window tells whether the choice was opened.
  EXPECT_EQ(call("open_document").value, Json(nullptr));
  ASSERT_TRUE(until([&] { return shown_in("main").has_value(); }));
  EXPECT_EQ(shown_in("main"), fs::canonical(talk));
}

TEST_F(DocumentCommands, ThemeOpensBesideTheDeckOrIsRefused) {
  set_up_desktop();
  EXPECT_EQ(call("desktop_open_theme", {{"reference", "theme.vexa"}}).value, Json("This window has no document open"));
  const fs::path talk = open_in_main("talk.vexa");
  // The theme lies in the deck's own folder, because references are resolved from there and not
  // from the working directory.
  const fs::path theme = temp_.write_file("decks/theme.vexa", "+++\n");

  // This reference climbs out of the decks folder, so it is refused for its form, before any
  // window opens.
  EXPECT_EQ(call("desktop_open_theme", {{"reference", "../theme.vexa"}}).value,
            Json("The theme reference is not a path inside the document's folder"));

  auto answer = call("desktop_open_theme", {{"reference", "./theme.vexa"}});
  EXPECT_EQ(answer.value, Json(true));
  ASSERT_TRUE(until([&] { return shown_in("document-1").has_value(); }));
  EXPECT_EQ(shown_in("document-1"), fs::canonical(theme));
}

// A theme whose host cannot start is shown as failed, and the page hears
// it: never a true for an open that did not happen.
TEST_F(DocumentCommands, AThemeThatCannotOpenIsRefusedWithWhatWasShown) {
  set_up_desktop();
  open_in_main("talk.vexa");
  const fs::path theme = temp_.write_file("decks/theme.vexa", "+++\n");
  session::Launcher failing{"/bin/sh", fs::path(QUILLORA_STANDINS_DIR) / "session-host-failing",
                            fs::path(QUILLORA_STANDINS_DIR) / "importer/quillora"};
  // Swapped only after talk.vexa has opened, so that just the theme's host fails, and put back
  // once the command has answered.
  auto kept = std::exchange(desktop().launcher, failing);
  auto refused = call("desktop_open_theme", {{"reference", "./theme.vexa"}});
  desktop().launcher = std::move(kept);
  EXPECT_FALSE(refused.ok) << refused.value.dump();
  ASSERT_TRUE(refused.value.is_string()) << refused.value.dump();
  // Only the beginning is fixed here; the reason after the path comes from the failed start. The
  // dialog is then compared with the complete text.
  EXPECT_THAT(refused.value.get<std::string>(), StartsWith("Could not open " + fs::canonical(theme).string()));
  ASSERT_TRUE(until([&] { return !backend().dialogs_shown().empty(); }));
  EXPECT_EQ(backend().dialogs_shown().back().message->message, refused.value.get<std::string>());
}

// --- the recent commands ----------------------------------------------------

TEST_F(DocumentCommands, NoteListAndForgetRecent) {
  set_up_desktop();
  EXPECT_EQ(call("desktop_note_recent", {{"title", "T"}}).value, Json(false)) << "no document";

  const fs::path talk = open_in_main("talk.vexa");
  EXPECT_EQ(call("desktop_note_recent", {{"title", "  Talk "}, {"pageCount", 3}}).value, Json(true));
  // A note replaces the stored entry as a whole and is not merged into it: the title and page
  // count of the first note are gone afterwards.
  EXPECT_EQ(call("desktop_note_recent", {{"previewSource", "src"}}).value, Json(true)) << "replaces the first";

  auto listed = call("desktop_list_recent");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u);
  const Json& entry = listed.value[0];
  EXPECT_EQ(entry["path"], talk.string());
  EXPECT_EQ(entry["name"], "talk.vexa");
  EXPECT_EQ(entry["previewSource"], "src");
  EXPECT_FALSE(entry.contains("title")) << "the second note replaced the first completely";
  EXPECT_TRUE(entry["modifiedMs"].is_number_unsigned());
  // Json is an ordered type, so this checks the order of the keys as well as their names. Details
  // that were not noted are left out instead of being sent as null.
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("path", "name", "place", "modifiedMs", "previewSource"));

  // Counted beforehand because earlier steps install menus too; the forget has to install at least
  // one more.
  const int menus_before = backend().menus_installed();
  EXPECT_EQ(call("desktop_forget_recent", {{"path", talk.string()}}).value, Json(nullptr));
  EXPECT_EQ(call("desktop_list_recent").value, Json::array());
  // An emptied list is written as an empty array, and the file stays in place.
  EXPECT_EQ(temp_.read_file(recent_file()), "[]");
  EXPECT_FALSE(fs::exists(recent::previews::snapshot_file(previews_dir(), talk.string())));
  EXPECT_GT(backend().menus_installed(), menus_before);

  // The window's document is off the list now: nothing is stored.
  EXPECT_EQ(call("desktop_note_recent", {{"title", "T"}}).value, Json(false));
}

// A list that cannot be written is said, not answered as saved; the entry
// leaves the list in memory all the same.
TEST_F(DocumentCommands, AForgetWhoseSaveFailsIsRejected) {
  set_up_desktop();
  const fs::path talk = fs::canonical(deck("talk.vexa"));
  // Fills the list in memory directly, so that no earlier command has to save it before the
  // failing save.
  desktop().recent.update([&](recent::RecentList& list) { list = {talk}; });
  temp_.make_dir("config/recent.json");  // where the file goes: the rename over it fails
  auto answer = call("desktop_forget_recent", {{"path", talk.string()}});
  EXPECT_FALSE(answer.ok);
  ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
  // The answer is the fixed sentence, a colon and the cause, and the cause names the file that
  // could not be written.
  EXPECT_THAT(answer.value.get<std::string>(), StartsWith(std::string(recent::kNotSaved) + ": "));
  EXPECT_THAT(answer.value.get<std::string>(), HasSubstr(recent_file().string()));
  EXPECT_THAT(desktop().recent.snapshot(), IsEmpty());
}

// A path the command must refuse, the message for it, and whether the entry leaves the list.
struct RecentRejection {
  std::string name;
  std::string path;  // {dir} is the decks folder
  std::string message;
  bool forgotten;
};

class OpenRecentPath : public DocumentCommands, public ::testing::WithParamInterface<RecentRejection> {};

TEST_P(OpenRecentPath, RejectionsInOrder) {
  set_up_desktop();
  const fs::path listed = deck("listed.vexa");
  const fs::path gone = deck("gone.vexa");
  temp_.make_dir("decks/folder.vexa");
  // Three entries: a deck that exists, one that is removed below, and a folder with a deck's
  // extension. A forgotten entry therefore leaves 2 of them, any other refusal leaves 3.
  desktop().recent.update([&](recent::RecentList& list) {
    list = {fs::canonical(listed), gone, fs::canonical(temp_.path("decks/folder.vexa"))};
  });
  fs::remove(gone);

  std::string path = GetParam().path;
  // The 5 is the length of "{dir}". With it replaced, "{dir}/gone.vexa" becomes the absolute path
  // of gone.vexa in the decks folder.
  if (auto at = path.find("{dir}"); at != std::string::npos) path.replace(at, 5, temp_.path("decks").string());
  auto answer = call("desktop_open_recent_path", {{"path", path}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json(GetParam().message));
  EXPECT_EQ(desktop().recent.snapshot().size(), GetParam().forgotten ? 2u : 3u);
  EXPECT_THAT(labels_with_sessions(), IsEmpty());
}

// The rows fix the order of the checks. A relative path is refused as relative even if its file is
// missing, and other.vexa, which does not exist either, is refused as not listed. Only a listed
// path is looked up on disk, and only then can it be forgotten.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenRecentPath,
    ::testing::Values(RecentRejection{"Relative", "decks/listed.vexa", "Recent path must be absolute", false},
                      RecentRejection{"RelativeAndGone", "gone.vexa", "Recent path must be absolute", false},
                      RecentRejection{"NotListed", "{dir}/other.vexa", "Path is not in the recent documents list", false},
                      RecentRejection{"Deleted", "{dir}/gone.vexa", "Document no longer exists", true},
                      RecentRejection{"NowAFolder", "{dir}/folder.vexa", "Document no longer exists", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(DocumentCommands, AListedRecentDocumentOpensInTheCallingWindow) {
  set_up_desktop();
  const fs::path listed = fs::canonical(deck("listed.vexa"));
  desktop().recent.update([&](recent::RecentList& list) { list = {listed}; });
  // Spelled with a doubled separator: still the listed document.
  auto answer = call("desktop_open_recent_path",
                     {{"path", listed.parent_path().string() + "//" + listed.filename().string()}});
  // Null only means that the path was accepted; the opening is awaited separately, and the window
  // shows the listed spelling.
  EXPECT_EQ(answer.value, Json(nullptr));
  ASSERT_TRUE(until([&] { return shown_in("main").has_value(); }));
  EXPECT_EQ(shown_in("main"), listed);
}

}  // namespace
}  // namespace quillora::commands_doc
