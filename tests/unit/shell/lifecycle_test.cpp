#include <gmock/gmock.h>

#include "app/host_events.h"
#include "app/window_startup/window_startup.h"
#include "base/process.h"
#include "base/runtime.h"
#include "recent/store.h"
#include "session/session.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/file_age.h"
#include "support/processes.h"

namespace quillora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class Startup : public ShellTest {};

TEST_F(Startup, MainStartsHiddenOnItsStartScreenAndIsShownWhenHomeReports) {
  start();
  ASSERT_TRUE(alive("main"));
  EXPECT_FALSE(visible("main"));
  // The address it was made with: its start screen may already have come,
  // after 10 ms, when a loaded machine gets here.
  auto main = backend().window_state("main");
  EXPECT_THAT(main->config.url, HasSubstr("index.html?desktop-starting"));
  EXPECT_EQ(main->background, (app::window_startup::kLightBackground));

  ASSERT_TRUE(wait([&] { return url("main").find("start=home") != std::string::npos; }));
  EXPECT_FALSE(visible("main")) << "a document report must not reveal the home view";
  harness_.invoke("main", "desktop_window_ready", nlohmann::json{{"view", "document"}});
  harness_.pump();
  EXPECT_FALSE(visible("main"));

  auto ready = harness_.invoke("main", "desktop_window_ready", nlohmann::json{{"view", "home"}});
  ASSERT_TRUE(wait([&] { return visible("main"); }));
  EXPECT_TRUE(ready.settled());
  EXPECT_TRUE(backend().window_state("main")->focused);
}

TEST_F(Startup, InDarkAppearanceMainIsDarkBeforeItsPagePaints) {
  backend().set_new_window_theme(framework::Theme::Dark);
  start();
  auto main = backend().window_state("main");
  EXPECT_EQ(main->background, app::window_startup::kDarkBackground);
  EXPECT_EQ(main->webview_background, app::window_startup::kDarkBackground);
}

class SilentPage : public ShellTest {
 protected:
  SilentPage() : ShellTest({"quillora"}, {.start_screen = 10ms, .reveal_fallback = 30ms,
                                         .page_hand_over = 20ms, .session_stop_delay = 10ms}) {}
};

TEST_F(SilentPage, IsShownAtTheFallback) {
  start();
  ASSERT_TRUE(wait([&] { return visible("main"); }));
  EXPECT_TRUE(backend().window_state("main")->focused);
}

TEST_F(Startup, AnUnknownViewIsRejectedAndChangesNothing) {
  start();
  ASSERT_TRUE(wait([&] { return url("main").find("start=home") != std::string::npos; }));
  auto call = harness_.invoke("main", "desktop_window_ready", nlohmann::json{{"view", "start"}});
  harness_.pump();
  ASSERT_TRUE(call.settled());
  EXPECT_FALSE(call.answer().ok);
  EXPECT_FALSE(visible("main"));
}

TEST_F(Startup, MenuStartsInEnglishWithMemosShownAndTheSavedRecentList) {
  home_.write_file("home/Library/Application Support/com.quillora.desktop/recent.json",
                   "[\"/decks/a.vexa\", \"/decks/b.vexa\"]");
  start();
  EXPECT_EQ(desktop().recent.snapshot(), (recent::RecentList{"/decks/a.vexa", "/decks/b.vexa"}));
  EXPECT_EQ(desktop().recent_file,
            home_.home() / "Library/Application Support/com.quillora.desktop/recent.json");
  EXPECT_EQ(desktop().previews_dir, home_.home() / "Library/Caches/com.quillora.desktop/recent-previews");
  auto menu = backend().menu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(menu->submenus.at(1).label, "File");
  EXPECT_EQ(backend().menus_installed(), 1);
}

// What killed saves and exports left beside the user's decks goes at the
// start, also in a folder no recent deck is in (only the note of the killed
// Save As leads there); the user's own hidden files stay, however old.
TEST_F(Startup, SweepsOnlyMarkedLeftoversOfGoneWritersAlsoWhereOnlyANoteLeads) {
  const std::string dead = std::to_string(gone_pid());
  const fs::path decks = home_.make_dir("decks");
  const fs::path saved_as = home_.make_dir("elsewhere");
  home_.write_file(decks / "a.vexa", "+++\n");
  home_.write_file("home/Library/Application Support/com.quillora.desktop/recent.json",
                   nlohmann::json::array({(decks / "a.vexa").string()}).dump());
  const std::vector<std::string> users = {".notes.2024-999999.part", ".deck.vexa.12-999998.part", ".a.b.3-1.part"};
  for (const auto& name : users) {
    home_.write_file(decks / name, "the user's own");
    age(decks / name);
  }
  const fs::path killed_save = home_.write_file(decks / (".a.vexa.saveas-1-" + dead + "-quillora-" + dead + "-0123456789abcdef.part"), "half");
  const fs::path killed_save_as =
      home_.write_file(saved_as / (".b.vexa.saveas-2-" + dead + "-quillora-" + dead + "-fedcba9876543210.part"), "half");
  const fs::path note = home_.write_file(
      "home/Library/Application Support/com.quillora.desktop/staged-writes/." + dead + "-2.folder", saved_as.string(), 0600);

  start();

  ASSERT_TRUE(wait([&] { return !fs::exists(killed_save) && !fs::exists(killed_save_as) && !fs::exists(note); }))
      << "left: " << testing::PrintToString(names_in(decks)) << testing::PrintToString(names_in(saved_as));
  std::set<std::string> kept(users.begin(), users.end());
  kept.insert("a.vexa");
  EXPECT_EQ(names_in(decks), kept);
  EXPECT_TRUE(names_in(saved_as).empty());
}

struct BridgeFolderCase {
  const char* name;
  std::optional<std::string> variable;
  std::string expected_suffix;  // relative to the temporary root, or the configuration folder
};

class BridgeFolder : public Startup, public ::testing::WithParamInterface<BridgeFolderCase> {};

TEST_P(BridgeFolder, FollowsTheVariableWhenItNamesAFolder) {
  if (GetParam().variable) environment_ = environment_.with("VEXA_APP_MCP_DIR", *GetParam().variable);
  start();
  ASSERT_TRUE(desktop().mcp->folder().has_value());
  EXPECT_EQ(desktop().mcp->folder()->string(), GetParam().expected_suffix == "mcp"
                                                   ? (home_.home() / "Library/Application Support/"
                                                                     "com.quillora.desktop/mcp")
                                                         .string()
                                                   : GetParam().expected_suffix);
}

// An empty value would put the bridge's token and socket in the working
// folder; it counts as unset.
INSTANTIATE_TEST_SUITE_P(Table, BridgeFolder,
                         ::testing::Values(BridgeFolderCase{"Unset", std::nullopt, "mcp"},
                                           BridgeFolderCase{"Empty", "", "mcp"},
                                           BridgeFolderCase{"Set", "/srv/bridge", "/srv/bridge"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bridge that cannot start leaves the application running, and says so
// in a dialog: nothing else would tell the person before an outside agent
// fails to reach the documents.
TEST_F(Startup, ABridgeThatCannotStartIsReportedInADialog) {
  home_.write_file("not-a-folder", "");
  environment_ = environment_.with("VEXA_APP_MCP_DIR", (home_.root() / "not-a-folder" / "mcp").string());
  start();
  ASSERT_TRUE(alive("main"));
  ASSERT_TRUE(wait([&] { return !backend().dialogs_shown().empty(); }));
  auto shown = backend().dialogs_shown();
  ASSERT_TRUE(shown[0].message.has_value());
  EXPECT_THAT(shown[0].message->message, HasSubstr("The agent bridge could not start"));
  EXPECT_THAT(shown[0].message->message, HasSubstr("not-a-folder/mcp"));
}

class QuitHandOver : public Startup {};

class HeldQuitHandOver : public HeldHandOverTest {};

TEST_F(HeldQuitHandOver, EveryPageGetsPagehideOnceThenTheAppExitsWithZero) {
  open_window("document-1");
  open_window("presenter-main");
  harness_.fire_exit_request();
  EXPECT_FALSE(harness_.ended());
  for (const char* label : {"main", "document-1", "presenter-main"}) {
    EXPECT_TRUE(evaluated(label, app::host_events::kPageHide)) << label;
  }
  app::request_stop(app());
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
  EXPECT_EQ(harness_.exit_code(), 0);
  for (const char* label : {"main", "document-1"}) {
    EXPECT_EQ(std::ranges::count(evals(label), std::string(app::host_events::kPageHide)), 1) << label;
  }
}

TEST_F(QuitHandOver, ASecondRequestExitsAtOnce) {
  start();
  harness_.fire_exit_request();
  harness_.fire_exit_request();
  EXPECT_TRUE(harness_.ended());
  EXPECT_EQ(std::ranges::count(evals("main"), std::string(app::host_events::kPageHide)), 1);
}

TEST_F(QuitHandOver, APageStillSavingHoldsTheExitUntilItsSaveEnds) {
  start();
  open_window("document-1");
  page_says("document-1", "saving");
  harness_.fire_exit_request();
  // Ten times the hand-over time: the exit waits for the save.
  harness_.run_until([] { return false; }, 200ms);
  EXPECT_FALSE(harness_.ended());
  // The page's answer, and the end of the save it had started.
  page_says("document-1", "nothing-to-save");
  page_says("document-1", "settled");
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
  EXPECT_EQ(harness_.exit_code(), 0);
}

TEST_F(QuitHandOver, EditsAPageCouldNotWriteCallTheQuitOff) {
  start();
  open_window("document-1");
  page_says("document-1", "saving");
  harness_.fire_exit_request();
  page_says("document-1", "failed");
  ASSERT_TRUE(wait([&] { return !desktop().quitting.load(); }));
  EXPECT_FALSE(harness_.ended());
  EXPECT_TRUE(alive("document-1"));
  // Quit again once the page let its edits go: a hand-over of its own.
  page_says("document-1", "settled");
  harness_.fire_exit_request();
  EXPECT_EQ(std::ranges::count(evals("document-1"), std::string(app::host_events::kPageHide)), 2);
  page_says("document-1", "nothing-to-save");
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
}

TEST_F(QuitHandOver, TheQuitGoesOnOnceThePageLetsItsEditsGo) {
  start();
  open_window("document-1");
  page_says("document-1", "settled");
  harness_.fire_exit_request();
  page_says("document-1", "failed");
  ASSERT_TRUE(wait([&] { return !desktop().quitting.load(); }));
  EXPECT_FALSE(harness_.ended());
  // Saved elsewhere (Save As… in the page's question): the quit goes on.
  page_says("document-1", "saved");
  ASSERT_TRUE(wait([&] { return std::ranges::count(evals("document-1"), std::string(app::host_events::kPageHide)) == 2; }));
  page_says("document-1", "nothing-to-save");
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
  EXPECT_EQ(harness_.exit_code(), 0);
}

class SaveThatNeverEnds : public ShellTest {
 protected:
  SaveThatNeverEnds()
      : ShellTest({"quillora"}, {.start_screen = 10ms, .reveal_fallback = 120s, .page_hand_over = 20ms,
                                 .save_wait = 50ms, .session_stop_delay = 10ms}) {}
};

// The bound is on a save whose text was handed over: past it the text is
// beside the deck, and the exit goes on.
TEST_F(SaveThatNeverEnds, TheExitGoesOnAfterTheBoundWithTheHandedTextBesideTheDeck) {
  start();
  open_window("document-1");
  const auto deck = home_.write_file("decks/talk.vexa", "theirs\n");
  desktop().sessions.insert("document-1", polite_host(deck.string()));
  page_says("document-1", "settled");
  harness_.fire_exit_request();
  page_says("document-1", "saving", "mine\n");
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
  EXPECT_EQ(harness_.exit_code(), 0);
  EXPECT_EQ(base::read_file(deck.parent_path() / "talk (unsaved edits).vexa").value_or("<no copy>"), "mine\n");
  EXPECT_EQ(base::read_file(deck).value_or(""), "theirs\n");
}

class Reopen : public Startup {};

TEST_F(Reopen, BuildsMainOnTheHomePageWhenNoWindowIsLeft) {
  start();
  ASSERT_TRUE(harness_.fire_close("main") || wait([&] { return !alive("main"); }));
  open_window("presenter-main");
  shell::desktop_events::handle_reopen(app(), false);
  ASSERT_TRUE(alive("main"));
  EXPECT_THAT(url("main"), HasSubstr("index.html?start=home"));
  EXPECT_FALSE(visible("main"));
}

TEST_F(Reopen, BringsAnExistingWindowForwardAndIgnoresVisibleApps) {
  start();
  auto main = app().window("main");
  app::window_startup::reveal(*main, *app::window_startup::launch_of(app(), "main"), std::nullopt);
  backend().edit_window("main", [](auto& w) {
    w.visible = false;
    w.minimized = true;
  });
  shell::desktop_events::handle_reopen(app(), true);
  EXPECT_FALSE(visible("main"));
  shell::desktop_events::handle_reopen(app(), false);
  harness_.pump();
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(backend().window_state("main")->minimized);
}

TEST_F(Reopen, PendingWindowIsNotBroughtForwardEarly) {
  start();
  shell::desktop_events::handle_reopen(app(), false);
  harness_.pump();
  EXPECT_FALSE(visible("main"));
}

class OpenRequests : public Startup {};

TEST_F(OpenRequests, OtherSchemesAreReportedAndFileUrlsStillOpen) {
  start();
  harness_.fire_opened({"https://example.com/deck.vexa", "file:///decks/missing.vexa"});
  harness_.pump();
  ASSERT_TRUE(wait([&] { return backend().dialogs_shown().size() >= 2; }));
  auto shown = backend().dialogs_shown();
  EXPECT_EQ(shown[0].message->message, "Unsupported URL scheme for opening in Quillora: https://example.com/deck.vexa");
  EXPECT_THAT(shown[1].message->message, HasSubstr("/decks/missing.vexa: No such file or directory"));
}

// A system that can start no more threads: the blocking pool refuses the
// set-up's sweep of leftovers and an open the system asks for, and each runs
// its fallback. Nothing throws through the main loop's handlers.
class NoThreadToStart : public ShellTest {
 protected:
  NoThreadToStart() {
    base::Runtime::Options options{.workers = 1};
    options.start_thread = [](std::move_only_function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    app().state<app::AppRuntime>().runtime = std::make_shared<base::Runtime>(std::move(options));
  }
};

TEST_F(NoThreadToStart, TheSweepAndAnOpenRequestDoWithoutOne) {
  start();
  ASSERT_TRUE(alive("main"));
  harness_.fire_opened({"file:///decks/missing.vexa"});
  harness_.pump();
  ASSERT_TRUE(wait([&] { return !backend().dialogs_shown().empty(); }));
  EXPECT_EQ(backend().dialogs_shown().back().message->message, base::error_text(EAGAIN))
      << "the open the pool refused is reported";
}

class PendingBeforeSetup : public ShellTest {
 protected:
  PendingBeforeSetup() : ShellTest({"quillora", "-x", "", "/decks/first.vexa"}) {}
};

TEST_F(PendingBeforeSetup, CommandLineFilesComeBeforeTheOnesTheSystemSentEarly) {
  // The system's request arrives while the loop starts, before set-up ran.
  framework::AppHandle handle = app();
  framework::RunEvent opened = framework::Opened{{"file:///decks/early.vexa"}};
  shell::desktop_events::on_run_event(handle, opened);
  EXPECT_THAT(app().state<app::PendingOpens>().paths.snapshot(), ElementsAre(std::filesystem::path("/decks/early.vexa")));
  start();
  EXPECT_TRUE(app().state<app::PendingOpens>().paths.snapshot().empty());
  // Both are opened, the command line's first: each missing file is reported.
  ASSERT_TRUE(wait([&] { return backend().dialogs_shown().size() >= 2; }));
  auto shown = backend().dialogs_shown();
  EXPECT_THAT(shown[0].message->message, HasSubstr("/decks/first.vexa"));
  EXPECT_THAT(shown[1].message->message, HasSubstr("/decks/early.vexa"));
}

}  // namespace
}  // namespace quillora::test

namespace quillora::test {
namespace {


bool process_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

class Shutdown : public ShellTest {
 protected:
  explicit Shutdown(app::Timings timings = kShortTimings) : ShellTest({"quillora"}, timings) {}

  // Starts, then destroys a window whose document a polite host serves;
  // `host` is the host's id.
  void destroy_a_window_with_its_host(pid_t& host) {
    start();
    open_window("document-1");
    auto session = polite_host("/decks/talk.vexa");
    host = session.pid();
    desktop().sessions.insert("document-1", std::move(session));
    ASSERT_TRUE(app().window("document-1")->destroy().has_value());
    harness_.pump();
    EXPECT_EQ(desktop().sessions.path_of("document-1"), std::nullopt);
  }
};

TEST_F(Shutdown, StopsEverySessionHostAndEmptiesTheTable) {
  start();
  std::vector<pid_t> pids;
  for (const char* label : {"main", "document-1", "document-2"}) {
    auto session = polite_host(std::string("/decks/") + label + ".vexa");
    pids.push_back(session.pid());
    desktop().sessions.insert(label, std::move(session));
  }
  shell::desktop_events::shutdown(app());
  for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_TRUE(desktop().sessions.take_all().empty());
}

// Hosts that go on after their input closed: each is killed only when its
// grace period is over. Stopped one after the other, three would take three
// periods; stopped together, about one.
TEST_F(Shutdown, HostsThatIgnoreTheirInputAreStoppedTogether) {
  start();
  const session::StopOptions grace{.limit = std::chrono::milliseconds(1'500)};
  std::vector<pid_t> pids;
  for (const char* label : {"main", "document-1", "document-2"}) {
    base::Command command("/bin/sh", {"-c", "exec sleep 60"});
    command.in = base::Stdio::pipe();
    command.out = base::Stdio::null();
    command.err = base::Stdio::null();
    auto child = base::spawn(command);
    ASSERT_TRUE(child.has_value());
    base::UniqueFd input = child->take_stdin();
    session::Session session(std::string("/decks/") + label + ".vexa", "http://127.0.0.1:41000/", std::move(*child),
                             std::move(input), grace);
    pids.push_back(session.pid());
    desktop().sessions.insert(label, std::move(session));
  }

  const auto began = std::chrono::steady_clock::now();
  shell::desktop_events::shutdown(app());
  const auto took = std::chrono::steady_clock::now() - began;

  for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_GE(took, grace.limit) << "the hosts were given their grace period";
  // Generous: one period plus room for a loaded machine, still short of the
  // three periods of stopping them in turn.
  EXPECT_LT(took, grace.limit * 5 / 2);
}

TEST_F(Shutdown, ADestroyedWindowsHostIsStoppedAfterTheDelay) {
  pid_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(destroy_a_window_with_its_host(pid));
  ASSERT_TRUE(wait([&] { return process_gone(pid); }));
}

// The application ends before a destroyed window's host is due to stop:
// its end does not wait the delay out, and the host goes with it.
class ShutdownBeforeTheHostIsDue : public Shutdown {
 protected:
  ShutdownBeforeTheHostIsDue()
      : Shutdown({.start_screen = 10ms, .reveal_fallback = 120s, .page_hand_over = 20ms,
                  .session_stop_delay = std::chrono::hours(1)}) {}
};

TEST_F(ShutdownBeforeTheHostIsDue, TheApplicationsEndStopsADestroyedWindowsHost) {
  pid_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(destroy_a_window_with_its_host(pid));

  // As the application's run ends: the stop, then the runtime's shutdown.
  runtime_->shutdown();

  EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "the host outlived the application";
}

}  // namespace
}  // namespace quillora::test
