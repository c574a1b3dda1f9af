/*
 * Fires menu ids at a headless shell and checks what follows: scripts evaluated in pages, menus
 * installed, dialogs shown, and changes to the recent list and the sessions. The base fixture
 * starts with two recent paths and opens a document window and a presenter window beside "main"; a
 * second fixture adds a system opener that fails. A recent row is resolved against the list the
 * menu was built from, so tests that add a path and then want to choose it call refresh_menu()
 * first. Much of the work ends later, so tests wait for a condition, or run the loop for a fixed
 * time when nothing should happen.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <latch>

#include "app/host_events.h"
#include "base/process.h"
#include "open/document.h"
#include "recent/store.h"
#include "session/session.h"
#include "shell/menu/refresh.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/held_elsewhere.h"
#include "support/processes.h"

namespace quillora::test {
namespace {

using ::testing::ElementsAre;

class MenuEvents : public ShellTest {
 protected:
  void SetUp() override {
    // Written before start() so that the shell comes up with this list: "recent:0" is gone.vexa,
    // "recent:1" is old.vexa, and "recent:2" is the first position past the end.
    home_.write_file("home/Library/Application Support/com.quillora.desktop/recent.json",
                     "[\"/decks/gone.vexa\", \"/decks/old.vexa\"]");
    start();
    open_window("document-1");
    open_window("presenter-document-1");
  }

  // The texts of the message dialogs in the order shown, over the whole test so far. File dialogs
  // carry no message and are skipped.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& shown : backend().dialogs_shown()) {
      if (shown.message) out.push_back(shown.message->message);
    }
    return out;
  }
};

// No `focused` means the test focuses no window itself. No `target` means that none of the three
// windows may evaluate `script`.
struct TargetCase {
  const char* id;
  std::optional<std::string> focused;
  std::optional<std::string> target;
  std::string script;
};

class MenuTargets : public MenuEvents, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(MenuTargets, ReachTheRightWindow) {
  const auto& c = GetParam();
  if (c.focused) focus(*c.focused);
  harness_.fire_menu(c.id);
  // Each window is checked in each case, so a script sent to a wrong or second window fails as
  // well as one that never arrives. With the presenter focused, "check-for-updates" must reach
  // "main" alone, while "save-as" must reach nobody.
  for (const char* label : {"main", "document-1", "presenter-document-1"}) {
    bool expected = c.target && *c.target == label;
    EXPECT_EQ(evaluated(label, c.script), expected) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MenuTargets,
    ::testing::Values(
        TargetCase{"settings", std::nullopt, "main", std::string(app::host_events::kSettings)},
        TargetCase{"settings", "document-1", "document-1", std::string(app::host_events::kSettings)},
        TargetCase{"check-for-updates", "presenter-document-1", "main", std::string(app::host_events::kCheckUpdates)},
        TargetCase{"save-as", "presenter-document-1", std::nullopt, std::string(app::host_events::kSaveAs)},
        TargetCase{"save-as", "document-1", "document-1", std::string(app::host_events::kSaveAs)},
        TargetCase{"choose-document", std::nullopt, std::nullopt, std::string(app::host_events::kChooseDocument)},
        TargetCase{"zoom-in", std::nullopt, "main", app::host_events::command("zoom-in")},
        TargetCase{"navigate-back", "document-1", "document-1", app::host_events::command("navigate-back")}));

TEST_F(MenuEvents, ShowMemosRebuildsTheMenuThenTellsThePage) {
  // The count is taken relative to this value because starting up may already have installed
  // menus. Nothing is pumped below, so both effects must be there when fire_menu() returns.
  int before = backend().menus_installed();
  harness_.fire_menu("show-memos");
  EXPECT_TRUE(evaluated("main", app::host_events::command("show-memos")));
  EXPECT_EQ(backend().menus_installed(), before + 1);
}

// Counted from `before`, the installs go: "ja" +1, "ja" again still +1, three refused languages
// still +1, memos hidden +2, hidden again still +2. The first calls count only because the menu
// starts in another language and with memos shown.
TEST_F(MenuEvents, LanguageAndMemoSwitchesRebuildOnlyOnChange) {
  int before = backend().menus_installed();
  auto call = [&](const char* command, nlohmann::json args) {
    auto pending = harness_.invoke("main", command, std::move(args));
    // Runs the main loop once so that the command has answered before the answer is read.
    harness_.pump();
    return pending.answer();
  };
  EXPECT_TRUE(call("desktop_set_menu_language", {{"language", "ja"}}).ok);
  EXPECT_EQ(backend().menus_installed(), before + 1);
  EXPECT_EQ(backend().menu()->submenus.at(1).label, "ファイル");
  EXPECT_TRUE(call("desktop_set_menu_language", {{"language", "ja"}}).ok);
  EXPECT_EQ(backend().menus_installed(), before + 1);

  // Language codes match exactly: capitals or a leading space are refused, and the error repeats
  // the text as it was given.
  for (const char* wrong : {"JA", " en", ""}) {
    auto answer = call("desktop_set_menu_language", {{"language", wrong}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, nlohmann::json(std::string("unknown language: ") + wrong));
  }
  EXPECT_EQ(backend().menus_installed(), before + 1);

  EXPECT_TRUE(call("desktop_set_menu_memos_shown", {{"shown", false}}).ok);
  EXPECT_TRUE(call("desktop_set_menu_memos_shown", {{"shown", false}}).ok);
  EXPECT_EQ(backend().menus_installed(), before + 2);
}

// A writer of the recent list keeps its turn while it saves, with flushes
// that can take long; the menu rows run on the main thread and rebuild the
// menu from the list as last published, without waiting for that writer.
TEST_F(MenuEvents, MenuSwitchesDoNotWaitForAWriterOfTheRecentList) {
  desktop().recent.update([](recent::RecentList& list) { list.insert(list.begin(), "/decks/new.vexa"); });
  // Lets any rebuild caused by the update happen now, so that `before` does not miss it and the
  // count below covers the two commands alone.
  harness_.pump();
  const int before = backend().menus_installed();
  // The turn is a local of this callback, so it stays taken until while_held() returns.
  LockHeldElsewhere saving([this](const auto& while_held) {
    auto turn = desktop().recent.write();
    while_held();
  });
  // Both commands are started before either is waited for. Each one changes a setting, so two
  // rebuilds are due.
  auto memos = harness_.invoke("main", "desktop_set_menu_memos_shown", nlohmann::json{{"shown", false}});
  auto language = harness_.invoke("main", "desktop_set_menu_language", nlohmann::json{{"language", "ja"}});
  ASSERT_TRUE(wait([&] { return backend().menus_installed() == before + 2; }));
  // Needed besides the wait above: the two rebuilds would also turn up if they had waited until
  // the writer gave up.
  EXPECT_FALSE(saving.ran_out()) << "the menu was rebuilt only once the writer gave up its turn";
  EXPECT_TRUE(memos.answer().ok);
  EXPECT_TRUE(language.answer().ok);
  const auto menu = backend().menu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(menu->submenus.at(1).label, "ファイル");
  // shown_recent is the list the installed menu was built from; new.vexa at its front shows that
  // the rebuild used the published list.
  EXPECT_EQ(app().state<app::MenuState>().shown_recent.snapshot().front(), "/decks/new.vexa");
  saving.release();
}

TEST_F(MenuEvents, AMissingRecentDocumentIsRemovedWithAMessage) {
  harness_.fire_menu("recent:0");
  ASSERT_TRUE(wait([&] { return !messages().empty(); }));
  EXPECT_THAT(messages(), ElementsAre("gone.vexa — decks could not be found and was removed from Open Recent."));
  // The removal gets a wait of its own, so the test does not depend on it being finished when the
  // message appears.
  ASSERT_TRUE(wait([&] { return desktop().recent.snapshot().size() == 1; }));
  EXPECT_EQ(desktop().recent.snapshot(), recent::RecentList{"/decks/old.vexa"});
}

// A choice names a position in the menu the user saw; the list may have
// changed since the menu was built.
TEST_F(MenuEvents, ARecentChoiceOpensWhatItsLabelShowed) {
  // Neither a pump nor refresh_menu() follows, so the menu still shows gone.vexa at position 0
  // while the list now has newer.vexa there. The message must name gone.vexa.
  desktop().recent.update([&](recent::RecentList& list) { list.insert(list.begin(), "/decks/newer.vexa"); });
  harness_.fire_menu("recent:0");
  ASSERT_TRUE(wait([&] { return !messages().empty(); }));
  EXPECT_THAT(messages(), ElementsAre("gone.vexa — decks could not be found and was removed from Open Recent."));
}

TEST_F(MenuEvents, MalformedRecentIdsDoNothing) {
  // In turn: one past the two entries, no number, a letter, a negative number, and an id without
  // the colon.
  for (const char* id : {"recent:2", "recent:", "recent:a", "recent:-1", "recent-none"}) harness_.fire_menu(id);
  // The condition is never met, so the loop runs for the full 50 ms and a wrongly accepted id has
  // time to show its message.
  harness_.run_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(desktop().recent.snapshot().size(), 2u);
}

// Menu actions that act natively rather than in a page. The system opener
// is one that fails.
class MenuActions : public MenuEvents {
 protected:
  // The base set-up goes first because the context is handed to the application that start()
  // brings up.
  void SetUp() override {
    MenuEvents::SetUp();
    base::Context context;
    const std::filesystem::path opener = std::filesystem::path(QUILLORA_STANDINS_DIR) / "opener-failing";
    context.tools.open = base::ToolCommand{opener.string(), {}};
    context.environment = environment_;
    ASSERT_TRUE(app().manage(std::move(context)));
  }

  // Returns copies, so a result stays valid while further dialogs are shown; it is empty when none
  // of that kind was.
  std::vector<framework::headless::ShownDialog> dialogs_of(framework::headless::ShownDialog::Kind kind) const {
    std::vector<framework::headless::ShownDialog> found;
    for (const auto& shown : backend().dialogs_shown()) {
      if (shown.kind == kind) found.push_back(shown);
    }
    return found;
  }
  // Lets detached work run for a while.
  void settle() {
    harness_.run_until([] { return false; }, std::chrono::milliseconds(200));
  }
};

TEST_F(MenuActions, OpenAsksForAFileOnBehalfOfTheFocusedWindow) {
  focus("document-1");
  harness_.fire_menu("open");
  using Kind = framework::headless::ShownDialog::Kind;
  ASSERT_TRUE(wait([&] { return !dialogs_of(Kind::PickFile).empty(); }));
  EXPECT_EQ(dialogs_of(Kind::PickFile).front().file->parent, std::optional<std::string>("document-1"));
}

// The focused window has no session and so no path to reveal. Had the opener run, its failure
// would have shown a message.
TEST_F(MenuActions, RevealWithoutADocumentDoesNothing) {
  focus("document-1");
  harness_.fire_menu("reveal-in-finder");
  settle();
  EXPECT_TRUE(messages().empty()) << "the failing opener never ran";
}

TEST_F(MenuActions, RevealWithAFailingOpenerReportsIt) {
  const std::filesystem::path talk = home_.write_file("decks/talk.vexa", "+++\n");
  // The shell reads its input until that closes, so the process stays alive for as long as the
  // session holds the other end of the pipe.
  base::Command host("/bin/sh", {"-c", "cat >/dev/null"});
  host.in = base::Stdio::pipe();
  host.out = base::Stdio::null();
  host.err = base::Stdio::null();
  auto child = base::spawn(host);
  ASSERT_TRUE(child.has_value());
  // Taken in a statement of its own: the arguments of one call are evaluated in no fixed order, so
  // inside the insert() below the child could be moved away before its pipe was taken.
  base::UniqueFd input = child->take_stdin();
  desktop().sessions.insert("document-1",
                            session::Session(talk, "http://127.0.0.1:41000/", std::move(*child), std::move(input)));
  focus("document-1");

  harness_.fire_menu("reveal-in-finder");
  ASSERT_TRUE(wait([&] { return !messages().empty(); }));
  EXPECT_THAT(messages(), ElementsAre("Finder exited with status exit status: 4"));
  // Takes the sessions out of the table and stops them, so that no host process is left behind by
  // the test.
  for (auto& [label, session] : desktop().sessions.take_all()) std::move(session).stop();
}

TEST_F(MenuActions, NewWithNoWindowLeftCreatesTheDeckNatively) {
  for (const char* label : {"presenter-document-1", "document-1", "main"}) {
    ASSERT_TRUE(app().window(label)->destroy().has_value()) << label;
  }
  // Lets the shell handle the closed windows before the menu choice looks for one.
  harness_.pump();
  // Answers the save dialog with no path, as when the user cancels, so no deck is created.
  backend().queue_path_answer(std::nullopt);
  harness_.fire_menu("new");
  using Kind = framework::headless::ShownDialog::Kind;
  ASSERT_TRUE(wait([&] { return !dialogs_of(Kind::SaveFile).empty(); })) << "the new deck's save dialog";
  EXPECT_EQ(dialogs_of(Kind::SaveFile).front().file->parent, std::nullopt) << "no window to belong to";
}

TEST_F(MenuActions, ARecentPathThatIsNowAFolderIsRemoved) {
  // The path exists and has the right extension, so a check for existence alone would not catch
  // it.
  const std::filesystem::path folder = home_.root() / "decks" / "now-a-folder.vexa";
  std::filesystem::create_directories(folder);
  desktop().recent.update([&](recent::RecentList& list) { list.insert(list.begin(), folder); });
  // Without this, "recent:0" would still mean gone.vexa. The list holds three paths here and two
  // after the removal.
  shell::menu::refresh_menu(app());

  harness_.fire_menu("recent:0");
  ASSERT_TRUE(wait([&] { return !messages().empty(); }));
  EXPECT_THAT(messages(), ElementsAre(recent::label(folder) + " could not be found and was removed from Open Recent."));
  ASSERT_TRUE(wait([&] { return desktop().recent.snapshot().size() == 2; }));
  EXPECT_THAT(desktop().recent.snapshot(), ElementsAre("/decks/gone.vexa", "/decks/old.vexa"));
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "the folder itself is left alone";
}

TEST_F(MenuActions, ARecentDocumentOpensInTheFocusedWindow) {
  const std::filesystem::path standins = QUILLORA_STANDINS_DIR;
  desktop().launcher =
      session::Launcher{"/bin/sh", standins / "session-host-serving", standins / "importer/quillora"};
  // The path is resolved because path_of() is compared with it exactly, and a temporary folder can
  // lie behind a symbolic link, as /var does on macOS. canonical() needs an existing file, so the
  // file is written first.
  const std::filesystem::path talk =
      std::filesystem::canonical(home_.write_file("decks/talk.vexa", "+++\n[title: T]\n"));
  desktop().recent.update([&](recent::RecentList& list) { list.insert(list.begin(), talk); });
  shell::menu::refresh_menu(app());
  focus("document-1");

  harness_.fire_menu("recent:0");
  ASSERT_TRUE(wait([&] { return desktop().sessions.path_of("document-1").has_value(); }, 20s));
  EXPECT_EQ(desktop().sessions.path_of("document-1"), talk);
  EXPECT_EQ(desktop().sessions.path_of("main"), std::nullopt);
  EXPECT_TRUE(messages().empty());
  for (auto& [label, session] : desktop().sessions.take_all()) std::move(session).stop();
}

// A menu action still under way when the application ends (an Open Recent,
// held by the test just before it records the host it started) works on the
// application's state: the end waits for it a bounded time and, as it runs
// on past that, keeps the state instead of freeing it under the action (a
// use after free in the sanitizer build). Its window gone, the action then
// stops its host.
TEST_F(MenuActions, AnOpenUnderWayKeepsTheApplicationsStatePastItsEnd) {
  const std::filesystem::path standins = QUILLORA_STANDINS_DIR;
  desktop().launcher = session::Launcher{"/bin/sh", standins / "session-host-serving", standins / "importer/quillora"};
  const std::filesystem::path talk =
      std::filesystem::canonical(home_.write_file("decks/talk.vexa", "+++\n[title: T]\n"));
  desktop().recent.update([&](recent::RecentList& list) { list.insert(list.begin(), talk); });
  shell::menu::refresh_menu(app());
  focus("document-1");
  // `reached` tells the test that the open has come to the hook, and `released` lets it go on.
  // Both count down from 1, so the hook may run only once.
  struct Gate {
    std::latch reached{1};
    std::latch released{1};
  };
  // Shared with the hook, since the application's state that holds the hook may live on after this
  // test body returns.
  auto gate = std::make_shared<Gate>();
  ASSERT_TRUE(app().manage(open::BeforeSessionStored{[gate](const std::string&) {
    gate->reached.count_down();
    gate->released.wait();
  }}));

  harness_.fire_menu("recent:0");
  // Kept and asserted only after the release: returning early here would leave the action blocked
  // in the hook.
  const bool reached = wait([&] { return gate->reached.try_wait(); }, kPatience);
  // The action is still blocked during the whole tear-down, so the end has to run out its bounded
  // wait.
  harness_.tear_down();
  gate->released.count_down();
  ASSERT_TRUE(reached) << "the open never got to record its host";

  // The host's process id is read from a file beside the deck. It stays 0 if that file is missing
  // or unreadable, which the assertion catches.
  pid_t host = 0;
  std::ifstream(talk.string() + ".pid") >> host;
  ASSERT_NE(host, 0);
  EXPECT_TRUE(eventually([&] { return process_gone(host); })) << "the host outlived the application";
}

}  // namespace
}  // namespace quillora::test
