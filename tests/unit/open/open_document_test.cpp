#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "app/runtime.h"
#include "base/files.h"
#include "base/runtime.h"
#include "open/document.h"
#include "open/open.h"
#include "open/theme.h"
#include "open_requests/open_requests.h"
#include "recent/previews.h"
#include "unit/open/open_fixture.h"

namespace quillora::open {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::OpenScenario;
namespace fs = std::filesystem;

// Opens run on the blocking pool, as in the application. The pool winds
// down before the application's state goes, with the main loop served
// meanwhile: an open in flight waits for it.
class OpenDocuments : public OpenScenario {
 protected:
  void SetUp() override {
    OpenScenario::SetUp();
    app().manage(app::AppRuntime{runtime_});
  }

  void TearDown() override {
    quit();
    OpenScenario::TearDown();
  }

  // As the application quits: the stop requested, the pool wound down.
  void quit() {
    std::atomic<bool> down{false};
    std::thread winding_down([&] {
      runtime_->shutdown();
      down = true;
    });
    (void)harness_.run_until([&] { return down.load(); }, std::chrono::minutes(2));
    winding_down.join();
  }

  // Far above what an open needs: the pool is never left running here.
  std::shared_ptr<base::Runtime> runtime_ =
      std::make_shared<base::Runtime>(base::Runtime::Options{.shutdown_bound = std::chrono::minutes(1)});
};

TEST_F(OpenDocuments, CommandLineDecksOpenInMainThenNewWindowsInOrder) {
  set_up_desktop();
  const fs::path a = deck("a.vexa"), b = deck("b.vexa"), c = deck("c.vexa");
  const int menus_before = backend().menus_installed();

  open_requests::open_paths(app(), "main", {a, b, c});
  ASSERT_TRUE(until([&] { return desktop().recent.snapshot().size() == 3 && labels_with_sessions().size() == 3; }));
  harness_.pump();

  EXPECT_EQ(shown_in("main"), fs::canonical(a));
  EXPECT_EQ(shown_in("document-1"), fs::canonical(b));
  EXPECT_EQ(shown_in("document-2"), fs::canonical(c));
  // "main" loaded the first host's page; the others were built on theirs.
  auto main = backend().window_state("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_THAT(main->navigations.back(), ::testing::StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(backend().window_state("document-1")->title, "b.vexa");
  EXPECT_EQ(backend().window_state("main")->title, "a.vexa");

  // Newest first, saved, and the menu rebuilt for each.
  EXPECT_THAT(desktop().recent.snapshot(), ElementsAre(fs::canonical(c), fs::canonical(b), fs::canonical(a)));
  EXPECT_EQ(recent::load(recent_file()), desktop().recent.snapshot());
  // The last rebuild may still be on its way to the main thread.
  EXPECT_TRUE(until([&] { return backend().menus_installed() >= menus_before + 3; }))
      << backend().menus_installed() << " menus against " << menus_before << " before";
  EXPECT_THAT(messages(), IsEmpty());
}

// The document opens and heads the list; that the list could not be
// written is said rather than passed over.
TEST_F(OpenDocuments, ARecentListThatCannotBeSavedIsReported) {
  set_up_desktop();
  temp_.make_dir("config/recent.json");  // where the file goes: the rename over it fails
  const fs::path a = deck("a.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, a); }));
  EXPECT_THAT(desktop().recent.snapshot(), ElementsAre(fs::canonical(a)));
  ASSERT_TRUE(until([&] { return !messages().empty(); }));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_THAT(messages()[0], ::testing::StartsWith(std::string(recent::kNotSaved) + ":\n" + recent_file().string()));
}

TEST_F(OpenDocuments, AnOpenDocumentIsFocusedWithoutANewHostOrRecentChange) {
  set_up_desktop();
  const fs::path a = deck("a.vexa"), other = deck("other.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, a); }));
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, other); }));
  ASSERT_EQ(host_starts(a), 1u);
  const auto recent_before = desktop().recent.snapshot();
  const int menus_before = backend().menus_installed();

  // Doubled separators and "." still name the same document.
  const fs::path spelled = a.parent_path().string() + "//./" + a.filename().string();
  ASSERT_TRUE(off_main([&] { open_document_path(app(), desktop(), std::nullopt, spelled); }));
  harness_.pump();

  EXPECT_EQ(host_starts(a), 1u);
  EXPECT_THAT(labels_with_sessions(), ElementsAre("document-1", "main"));
  EXPECT_EQ(desktop().recent.snapshot(), recent_before);
  EXPECT_EQ(backend().menus_installed(), menus_before);
}

TEST_F(OpenDocuments, PresenterConsolesAndBusyWindowsAreNeverReused) {
  set_up_desktop();
  const fs::path a = deck("a.vexa"), b = deck("b.vexa"), c = deck("c.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", a); }));
  ASSERT_TRUE(app().create_window(framework::WindowOptions{.label = "presenter-main"}).has_value());

  // Asked for by the console: the console is skipped, "main" is taken, so a
  // new window is built.
  ASSERT_TRUE(off_main([&] { open_path(app(), "presenter-main", b); }));
  // Asked for by "main", which already shows a document.
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", c); }));

  EXPECT_EQ(shown_in("main"), fs::canonical(a));
  EXPECT_EQ(shown_in("presenter-main"), std::nullopt);
  EXPECT_EQ(shown_in("document-1"), fs::canonical(b));
  EXPECT_EQ(shown_in("document-2"), fs::canonical(c));
}

TEST_F(OpenDocuments, RefusedNavigationFallsBackToANewWindowSilently) {
  set_up_desktop();
  backend().edit_window("main", [](auto& window) { window.fail_navigate = true; });
  const fs::path a = deck("a.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", a); }));

  EXPECT_EQ(shown_in("main"), std::nullopt);
  EXPECT_EQ(shown_in("document-1"), fs::canonical(a));
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(OpenDocuments, AFreeWindowIsPreferredOverANewOne) {
  set_up_desktop();
  const fs::path a = deck("a.vexa"), b = deck("b.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, a); }));
  ASSERT_TRUE(app().create_window(framework::WindowOptions{.label = "document-7"}).has_value());
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, b); }));
  EXPECT_EQ(shown_in("document-7"), fs::canonical(b));
  EXPECT_FALSE(app().window("document-1").has_value());
}

TEST_F(OpenDocuments, ARevealedWindowIsBroughtForwardAHiddenOneWaitsForItsPage) {
  set_up_desktop();
  const fs::path a = deck("a.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", a); }));
  harness_.pump();
  EXPECT_FALSE(backend().window_state("main")->visible) << "revealed only when the page shows the document";

  app::window_startup::desktop_window_ready(*app().window("main"), app::window_startup::FirstView::Document);
  harness_.pump();
  EXPECT_TRUE(backend().window_state("main")->visible);
}

TEST_F(OpenDocuments, RecentListIsSavedAndPreviewsArePrunedToIt) {
  set_up_desktop();
  const fs::path a = deck("a.vexa");
  ASSERT_TRUE(base::create_private_dir(previews_dir()).has_value());
  temp_.write_file(previews_dir() / "stale.json", "{}");

  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, a); }));
  EXPECT_EQ(temp_.read_file(recent_file()), "[\n  \"" + fs::canonical(a).string() + "\"\n]");
  EXPECT_FALSE(fs::exists(previews_dir() / "stale.json"));
}

struct RefusalCase {
  std::string name;
  std::string file;     // created in the decks folder unless empty
  std::string opened;   // what is asked for, relative to the decks folder
  std::string message;  // with {dir} for the decks folder
};

class OpenRefusals : public OpenScenario, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OpenRefusals, ShowTheExactTextAndOpenNothing) {
  set_up_desktop();
  if (!GetParam().file.empty()) deck(GetParam().file);
  const fs::path dir = temp_.path("decks");
  fs::create_directories(dir);
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, dir / GetParam().opened); }));

  std::string expected = GetParam().message;
  if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.string());
  EXPECT_THAT(messages(), ElementsAre(expected));
  EXPECT_THAT(labels_with_sessions(), IsEmpty());
  EXPECT_THAT(desktop().recent.snapshot(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenRefusals,
    ::testing::Values(RefusalCase{"Unsupported", "notes.txt", "notes.txt",
                                  "Only .vexa and .quillor documents, and Markdown, LaTeX Beamer, Reveal.js, remark.js, "
                                  "PowerPoint, OpenDocument and PDF files, can be opened in Quillora (notes.txt is not "
                                  "supported)."},
                      RefusalCase{"Missing", "", "gone.vexa", "{dir}/gone.vexa: No such file or directory"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OpenDocuments, WithoutALauncherItsTextIsShown) {
  set_up_desktop(std::unexpected(std::string("No Node runtime was found.")));
  const fs::path a = deck("a.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, a); }));
  EXPECT_THAT(messages(), ElementsAre("No Node runtime was found."));
  EXPECT_THAT(desktop().recent.snapshot(), IsEmpty());
}

class FailingHost : public OpenScenario {
 protected:
  FailingHost() : OpenScenario("session-host-failing") {}
};

TEST_F(FailingHost, AHostThatDoesNotStartIsReportedWithThePath) {
  set_up_desktop();
  const fs::path a = deck("a.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, a); }, std::chrono::seconds(60)));
  auto shown = messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0], ::testing::StartsWith("Could not open " + fs::canonical(a).string() + ":\n"));
  EXPECT_THAT(labels_with_sessions(), IsEmpty());
}

TEST_F(OpenDocuments, DocumentsAskedForAtOnceOpenOneAfterTheOther) {
  set_up_desktop();
  const fs::path a = deck("a.vexa"), b = deck("b.vexa");
  // Two separate requests for the same free window: the opening lock makes
  // the second see the first's session and take a new window.
  open_requests::open_paths(app(), std::nullopt, {a});
  open_requests::open_paths(app(), std::nullopt, {b});
  ASSERT_TRUE(until([&] { return desktop().recent.snapshot().size() == 2; }));
  EXPECT_THAT(labels_with_sessions(), ElementsAre("document-1", "main"));
  EXPECT_NE(shown_in("main"), shown_in("document-1"));
  EXPECT_EQ(desktop().window_counter.load(), 2u) << "one new window";
}

TEST_F(OpenDocuments, AStaleSessionOfAGoneWindowDoesNotHoldTheDocument) {
  set_up_desktop();
  const fs::path a = deck("a.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", a); }));
  // Destroyed without the shell's clean-up: its entry stays in the table.
  ASSERT_TRUE(app().window("main")->destroy().has_value());
  harness_.pump();

  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, a); }));
  EXPECT_EQ(host_starts(fs::canonical(a)), 2u);
  EXPECT_EQ(shown_in("document-1"), fs::canonical(a));
}

TEST_F(OpenDocuments, AWindowClosedBeforeItsSessionIsRecordedLeavesNoHostBehind) {
  set_up_desktop();
  const fs::path a = deck("a.vexa");
  // The user closes "main" after it loaded the host's page, just before the
  // session is recorded for it; its clean-up has nothing to stop yet.
  const framework::AppHandle handle = app();
  app().manage(BeforeSessionStored{[handle](const std::string& label) {
    if (label != "main") return;
    std::promise<void> closed;
    auto done = closed.get_future();
    ASSERT_TRUE(handle
                    .run_on_main([&] {
                      if (auto window = handle.window(label)) (void)window->destroy();
                      closed.set_value();
                    })
                    .has_value());
    done.wait();
  }});

  ASSERT_TRUE(off_main([&] { open_path(app(), "main", a); }));
  harness_.pump();

  EXPECT_EQ(shown_in("main"), std::nullopt) << "no session under the label of a closed window";
  EXPECT_EQ(shown_in("document-1"), fs::canonical(a));
  EXPECT_THAT(backend().window_state("document-1")->url, ::testing::StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(host_starts(fs::canonical(a)), 1u) << "the first host serves the new window";
  EXPECT_THAT(desktop().recent.snapshot(), ElementsAre(fs::canonical(a)));
  EXPECT_THAT(messages(), IsEmpty());

  // Opening it again finds the window that shows it.
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, a); }));
  EXPECT_EQ(host_starts(fs::canonical(a)), 1u);
  EXPECT_THAT(labels_with_sessions(), ElementsAre("document-1"));
}

TEST_F(OpenDocuments, AWindowThatCannotBeBuiltIsReportedAndItsHostStopped) {
  set_up_desktop();
  const fs::path a = deck("a.vexa"), b = deck("b.vexa"), c = deck("c.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", a); }));
  // A window that took the next document window's label by another road.
  ASSERT_TRUE(app().create_window(framework::WindowOptions{.label = "document-1"}).has_value());
  ASSERT_TRUE(off_main([&] { open_path(app(), "document-1", b); }));
  ASSERT_EQ(shown_in("document-1"), fs::canonical(b));

  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, c); }));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_THAT(messages()[0], ::testing::HasSubstr("document-1"));
  EXPECT_TRUE(fs::exists(fs::canonical(c).string() + ".stopped")) << "the host saw its input close";
  EXPECT_THAT(desktop().recent.snapshot(), ElementsAre(fs::canonical(b), fs::canonical(a)));
}

class SlowHost : public OpenScenario {
 protected:
  SlowHost() : OpenScenario("session-host-gated") {}
};

TEST_F(SlowHost, ANewWindowShowsTheStartScreenWhileItsHostStarts) {
  set_up_desktop();
  const fs::path a = deck("a.vexa"), b = deck("b.vexa");
  temp_.write_file(a.string() + ".go", "");
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", a); }));

  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([this, b, done] {
    open_path(app(), "main", b);
    done->store(true);
  }).detach();
  // The host has not answered, yet the document already has its window,
  // on the start screen, under the document's name.
  ASSERT_TRUE(until([&] {
    auto waiting = backend().window_state("document-1");
    return waiting && waiting->url.ends_with("index.html?desktop-starting");
  })) << "no window while the host starts";
  ASSERT_TRUE(until([&] { return host_starts(fs::canonical(b)) == 1; })) << "the host never started";
  EXPECT_EQ(backend().window_state("document-1")->title, "b.vexa");
  EXPECT_FALSE(done->load());
  EXPECT_TRUE(app::window_startup::pending(*app().window("document-1"))) << "shown by its page or the fallback only";

  temp_.write_file(fs::canonical(b).string() + ".go", "");
  ASSERT_TRUE(until([&] { return done->load(); }));
  harness_.pump();
  EXPECT_EQ(shown_in("document-1"), fs::canonical(b));
  EXPECT_THAT(backend().window_state("document-1")->navigations.back(), ::testing::StartsWith("http://127.0.0.1:"));
  EXPECT_FALSE(app().window("document-2").has_value()) << "the waiting window took the document";
  EXPECT_EQ(desktop().window_counter.load(), 2u);
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(FailingHost, TheStartScreenWindowGoesWhenTheHostFails) {
  set_up_desktop();
  // "main" already shows a document, so this one needs a window of its own.
  desktop().sessions.insert("main", session::Session(deck("shown.vexa"), "http://127.0.0.1:1/", base::Child(),
                                                     base::UniqueFd()));
  const fs::path b = deck("b.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, b); }, std::chrono::seconds(60)));
  harness_.pump();
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_THAT(messages()[0], ::testing::StartsWith("Could not open " + fs::canonical(b).string() + ":\n"));
  ASSERT_TRUE(until([&] {
    auto waiting = app().window("document-1");
    return !waiting || !waiting->is_alive();
  })) << "the start screen stayed for a document that will not open";
  EXPECT_THAT(labels_with_sessions(), ElementsAre("main"));
}

// --- requests and drops -----------------------------------------------------

TEST_F(OpenDocuments, RequestsBeforeSetUpAreQueuedUnchanged) {
  open_path(app(), "main", "relative/a.vexa");
  open_path(app(), std::nullopt, "/nowhere/b.md");
  EXPECT_THAT(app().state<app::PendingOpens>().paths.snapshot(),
              ElementsAre(fs::path("relative/a.vexa"), fs::path("/nowhere/b.md")));
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(OpenDocuments, DropsKeepDecksUnlessTheChooserIsOpen) {
  set_up_desktop();
  const fs::path a = deck("a.vexa"), notes = deck("notes.md"), text = deck("notes.txt");

  open_requests::open_dropped_documents(app(), "main", {notes, text, a});
  ASSERT_TRUE(until([&] { return shown_in("main").has_value(); }));
  harness_.pump();
  EXPECT_THAT(messages(), IsEmpty()) << "the Markdown file and the text file are ignored silently";

  // With the chooser open the Markdown file is taken: its conversion asks
  // where the new deck goes (cancelled here). The text file is still
  // ignored without a word.
  desktop().chooser_drops.lock()->insert("document-9");
  ASSERT_TRUE(app().create_window(framework::WindowOptions{.label = "document-9"}).has_value());
  open_requests::open_dropped_documents(app(), "document-9", {text, notes});
  ASSERT_TRUE(until([&] { return !save_dialogs().empty(); }));
  EXPECT_EQ(save_dialogs()[0].file_name, "notes.vexa");
  EXPECT_EQ(save_dialogs()[0].parent, "document-9");
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(OpenDocuments, PresenterConsolesIgnoreDrops) {
  set_up_desktop();
  desktop().chooser_drops.lock()->insert("presenter-main");
  open_requests::open_dropped_documents(app(), "presenter-main", {deck("a.vexa")});
  // A later drop on the main window: once it shows, the console's drop has
  // had its turn.
  const fs::path b = deck("b.vexa");
  open_requests::open_dropped_documents(app(), "main", {b});
  ASSERT_TRUE(until([&] { return shown_in("main").has_value(); }));
  harness_.pump();
  EXPECT_THAT(labels_with_sessions(), ElementsAre("main")) << "the console's drop opened a document";
  EXPECT_EQ(shown_in("main"), fs::canonical(b));
}

TEST_F(OpenDocuments, QuittingStopsAnOpenWaitingForItsHostAndWaitsForIt) {
  set_up_desktop(session::Launcher{"/bin/sh", fs::path(QUILLORA_STANDINS_DIR) / "session-host-hanging",
                                   fs::path(QUILLORA_STANDINS_DIR) / "importer/quillora"});
  const fs::path a = deck("a.vexa");
  open_requests::open_paths(app(), "main", {a});
  ASSERT_TRUE(until([&] { return fs::exists(a.string() + ".pid"); }));
  quit();
  // Ended by the stop, not by the host's thirty seconds, and before the
  // application's state could go.
  EXPECT_THAT(messages(), ElementsAre(::testing::HasSubstr(std::string(session::kStartStopped))));
  EXPECT_EQ(shown_in("main"), std::nullopt);
}

TEST_F(OpenDocuments, RelativeAndLinkedPathsAreOpenedUnderTheirCanonicalForm) {
  set_up_desktop();
  const fs::path a = deck("a.vexa");
  fs::create_symlink(a, temp_.path("link.vexa"));
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, temp_.path("link.vexa")); }));
  EXPECT_EQ(shown_in("main"), fs::canonical(a));
  EXPECT_THAT(desktop().recent.snapshot(), ElementsAre(fs::canonical(a)));

  // Through the link again: the same window, no second host.
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, temp_.path("link.vexa")); }));
  EXPECT_EQ(host_starts(fs::canonical(a)), 1u);
}

TEST_F(OpenDocuments, TheOpenDialogStartsInTheFolderOfTheWindowsDeck) {
  set_up_desktop();
  const fs::path a = deck("talks/a.vexa");
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", a); }));
  ASSERT_EQ(shown_in("main"), fs::canonical(a));
  // Cancelled (no answer queued): only where it started matters.
  ASSERT_TRUE(off_main([&] { (void)pick(app(), "main"); }));
  ASSERT_TRUE(off_main([&] { (void)pick(app(), std::nullopt); }));
  std::vector<framework::FileDialog> picks;
  for (const auto& shown : backend().dialogs_shown()) {
    if (shown.kind == framework::headless::ShownDialog::Kind::PickFile) picks.push_back(*shown.file);
  }
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_EQ(picks[0].directory, fs::canonical(a).parent_path());
  EXPECT_EQ(picks[0].parent, "main");
  EXPECT_EQ(picks[1].directory, std::nullopt) << "no window, no deck: the dialog's own choice";
}

TEST(WindowShowing, ComparesByComponentsInTableOrder) {
  const std::vector<theme::WindowDocument> table{{"main", "/d/talk.vexa"}, {"document-1", "/d/other.vexa"},
                                                 {"document-2", "/d/talk.vexa/"}};
  EXPECT_EQ(theme::window_showing(table, "/d//talk.vexa")->first, "main");
  EXPECT_EQ(theme::window_showing(table, "/d/./other.vexa")->first, "document-1");
  EXPECT_EQ(theme::window_showing(table, "/e/talk.vexa"), std::nullopt);
  EXPECT_EQ(theme::window_showing(table, "/d/x/../talk.vexa"), std::nullopt) << "\"..\" is compared as it stands";
}

}  // namespace
}  // namespace quillora::open
