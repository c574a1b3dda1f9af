// A page in a real WebKitGTK window, under a private Xvfb, talks to a test
// dispatcher through the page bridge: commands that run at once and as tasks,
// rejections by the args reader and by the capability table, channels, raw
// bodies with headers, scripted dialogs, monitors and a menu shortcut. The
// page reports what it saw over HTTP to a loopback server of the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "tests/e2e/support/xvfb.h"
#include "support/patience.h"

namespace quillora::e2e {
namespace {

using nlohmann::json;

// The driver's own limit, which it reports, and the run's, past it.
constexpr auto kDriverLimit = std::chrono::duration_cast<std::chrono::milliseconds>(test::kPatience);
constexpr auto kRunTimeout = test::kPatience + test::kPatience / 5;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<json> read_lines(const std::filesystem::path& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(json::parse(line));
  }
  return lines;
}

class GtkScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto program = find_xvfb();
    if (!program) GTEST_SKIP() << "Xvfb is not installed";
    auto xvfb = Xvfb::start(*program);
    ASSERT_TRUE(xvfb) << xvfb.error();
    xvfb_.emplace(std::move(*xvfb));

    server_.on("GET", "/scenario.html",
               test::HttpReply{200,
                               {{"Content-Type", "text/html; charset=utf-8"}},
                               read_file(std::filesystem::path(QUILLORA_E2E_PAGES) / "scenario.html")});
    server_.on("POST", "/results", test::HttpReply{200, {{"Content-Type", "text/plain"}}, "ok"});
    server_.on("GET", "/lifecycle.html",
               test::HttpReply{200,
                               {{"Content-Type", "text/html; charset=utf-8"}},
                               read_file(std::filesystem::path(QUILLORA_E2E_PAGES) / "lifecycle.html")});
    server_.on("GET", "/hop.html",
               test::HttpReply{200,
                               {{"Content-Type", "text/html; charset=utf-8"}},
                               read_file(std::filesystem::path(QUILLORA_E2E_PAGES) / "hop.html")});
    server_.on("GET", "/two_windows.html",
               test::HttpReply{200,
                               {{"Content-Type", "text/html; charset=utf-8"}},
                               read_file(std::filesystem::path(QUILLORA_E2E_PAGES) / "two_windows.html")});
    for (const char* page : {"frames.html", "frame.html", "outside.html", "late.html"}) {
      server_.on("GET", std::string("/") + page,
                 test::HttpReply{200,
                                 {{"Content-Type", "text/html; charset=utf-8"}},
                                 read_file(std::filesystem::path(QUILLORA_E2E_PAGES) / page)});
    }
    server_.on("GET", "/patience.js",
               test::HttpReply{200, {{"Content-Type", "text/javascript"}}, test::patience_script()});
    server_.on("GET", "/elsewhere.html", test::HttpReply{200, {{"Content-Type", "text/html"}}, "<p>elsewhere</p>"});
    server_.on("GET", "/done", test::HttpReply{200, {{"Content-Type", "text/html"}}, "<p>done</p>"});
  }

  // Runs the driver to its end; its output is kept for failure messages.
  // Dialogs are scripted (none answered unless `extra` says so) unless
  // `real_dialogs`.
  base::Output run_driver(std::vector<std::string> args, const base::Environment& extra = {}, bool real_dialogs = false,
                          int timeout_ms = static_cast<int>(kDriverLimit.count())) {
    base::Environment env = home_.environment();
    if (!real_dialogs) env.set("QUILLORA_TEST_DIALOG_ANSWERS", "[]");
    env.set("DISPLAY", xvfb_->display());
    env.set("XDG_RUNTIME_DIR", home_.make_dir("runtime", 0700).string());
    env.set("XDG_CONFIG_HOME", home_.make_dir("xdg/config").string());
    env.set("XDG_CACHE_HOME", home_.make_dir("xdg/cache").string());
    env.set("XDG_DATA_HOME", home_.make_dir("xdg/data").string());
    // No accessibility bus to wait for under Xvfb.
    env.set("NO_AT_BRIDGE", "1");
    env.set("GDK_BACKEND", "x11");
    // Nothing of the desktop settings database is read or written.
    env.set("GSETTINGS_BACKEND", "memory");
    // A machine without user namespaces cannot run WebKit's sandbox; its
    // test run may turn it off for the driver.
    const auto& own = base::Environment::process();
    if (auto sandbox = own.get("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS")) {
      env.set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", *sandbox);
    }
    for (const auto& [name, value] : extra.entries()) env.set(name, value);

    args.insert(args.end(),
                {"--data-dir", home_.make_dir("webdata").string(), "--timeout-ms", std::to_string(timeout_ms)});
    base::Command command(QUILLORA_E2E_DRIVER, std::move(args));
    command.env_base(std::move(env));
    command.err = base::Stdio::to_stdout();
    command.group = base::ProcessGroup::kNewGroup;
    auto output = base::run(command, {.deadline = std::chrono::steady_clock::now() + kRunTimeout});
    EXPECT_TRUE(output) << (output ? "" : output.error().text);
    return output ? *output : base::Output{};
  }

  // The results the scenario page posted, or null.
  json posted_results() const {
    for (const auto& request : server_.requests()) {
      if (request.method == "POST" && request.path == "/results") return json::parse(request.body);
    }
    return nullptr;
  }

  static json step(const json& results, const std::string& name) {
    return results.at("steps").value(name, json(nullptr));
  }

  test::TempHome home_;
  std::optional<Xvfb> xvfb_;
  test::LoopbackHttpServer server_;
};

TEST_F(GtkScenario, PageCallsReachTheDispatcherAndComeBack) {
  const auto saved_to = home_.root() / "out" / "deck.pdf";
  const auto dialog_log = home_.root() / "dialogs.jsonl";
  base::Environment extra;
  extra.set("QUILLORA_TEST_DIALOG_ANSWERS", json::array({{{"dialog", "save"}, {"answer", saved_to.string()}}}).dump());
  extra.set("QUILLORA_TEST_DIALOG_LOG", dialog_log.string());

  const auto output =
      run_driver({"--url", server_.base_url() + "/scenario.html", "--accelerator", "CmdOrCtrl+Shift+E"}, extra);
  ASSERT_TRUE(output.status.success()) << output.status.to_string() << "\n" << output.out;
  const json results = posted_results();
  ASSERT_FALSE(results.is_null()) << "the page posted no results\n" << output.out;
  ASSERT_TRUE(results.at("bridge").get<bool>()) << "window.__desktopIpc missing";

  // A command that runs at once: on the main thread, caller-supplied
  // "window" ignored.
  EXPECT_EQ(step(results, "now"),
            (json{{"resolved", true},
                  {"value", {{"id", 7}, {"columns", 120}, {"rows", 40}, {"mainThread", true}, {"window", "main"}}}}));

  // Rejections reach the page as the bare text, not wrapped in an Error.
  struct Rejection {
    const char* step;
    std::string text;
    bool exact;
  };
  const std::vector<Rejection> rejections{
      {"missingKey",
       "invalid args `columns` for command `terminal_resize`: command terminal_resize missing required key columns",
       true},
      {"rawToNow",
       "invalid args `id` for command `terminal_resize`: command terminal_resize expected a value for key id but "
       "the IPC call used a bytes payload",
       true},
      {"refused", "Command TERMINAL_RESIZE not allowed by ACL", true},
      {"notFound", "Command git_status not found", true},
      {"outOfRange", "invalid args `columns` for command `terminal_resize`: invalid value: ", false},
      {"wrongType", "invalid args `id` for command `terminal_resize`: invalid type: string \"7\"", false},
  };
  for (const auto& rejection : rejections) {
    SCOPED_TRACE(rejection.step);
    const json outcome = step(results, rejection.step);
    ASSERT_TRUE(outcome.is_object());
    EXPECT_FALSE(outcome.at("resolved").get<bool>());
    EXPECT_TRUE(outcome.at("isString").get<bool>()) << outcome.dump();
    const std::string text = outcome.at("rejection").is_string() ? outcome.at("rejection").get<std::string>() : "";
    if (rejection.exact) {
      EXPECT_EQ(text, rejection.text);
    } else {
      EXPECT_TRUE(text.starts_with(rejection.text)) << text;
    }
  }

  // A task: its channel messages arrive in order, sent off the main thread,
  // all of them, also those still on their way when the task ended and
  // dropped its sender.
  EXPECT_EQ(step(results, "task"), (json{{"resolved", true}, {"value", 4242}}));
  EXPECT_EQ(results.at("channelEnd"), "done");
  const json& messages = results.at("channel");
  ASSERT_EQ(messages.size(), 51u) << messages.dump();
  for (int seq = 0; seq < 50; ++seq) {
    EXPECT_EQ(messages[std::size_t(seq)], (json{{"seq", seq}, {"mainThread", false}})) << "at " << seq;
  }
  EXPECT_EQ(messages.back(), (json{{"done", true}}));

  // A raw body with its header, byte for byte.
  EXPECT_EQ(
      step(results, "raw"),
      (json{{"resolved", true},
            {"value", {{"size", 5}, {"ticket", "ticket-7"}, {"bytes", {0, 1, 2, 250, 255}}, {"window", "main"}}}}));

  // The scripted save dialog answered, and was asked with the caller's
  // name, filter and parent window.
  EXPECT_EQ(step(results, "dialog"), (json{{"resolved", true}, {"value", saved_to.string()}}));
  const auto dialogs = read_lines(dialog_log);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].at("dialog"), "save");
  EXPECT_EQ(dialogs[0].at("fileName"), "deck.pdf");
  EXPECT_EQ(dialogs[0].at("parent"), "main");
  EXPECT_EQ(dialogs[0].at("filters"), (json::array({{{"name", "PDF"}, {"extensions", {"pdf"}}}})));

  // Xvfb's one screen, in logical points.
  const json displays = step(results, "displays");
  ASSERT_TRUE(displays.at("resolved").get<bool>()) << displays.dump();
  ASSERT_EQ(displays.at("value").size(), 1u);
  EXPECT_EQ(displays.at("value")[0].at("width"), 1280);
  EXPECT_EQ(displays.at("value")[0].at("height"), 800);
  EXPECT_FALSE(displays.at("value")[0].at("name").get<std::string>().empty());

  // The menu shortcut, pressed after the window was shown, arrives as a host
  // command with the item's id.
  // Built hidden at the asked size; shown at that size.
  EXPECT_EQ(
      step(results, "ready"),
      (json{{"resolved", true},
            {"value",
             {{"wasVisible", false}, {"visible", true}, {"sizeHidden", {1024, 700}}, {"sizeShown", {1024, 700}}}}}));
  EXPECT_EQ(results.at("hostCommands"), json::array({"e2e-menu"}));
}

// The Quit item's standard shortcut asks the application to end; with no
// one holding the request back it ends at once, before the page (which
// waits for a host command that never comes) gets to report.
TEST_F(GtkScenario, QuitShortcutEndsTheApplication) {
  const auto started = std::chrono::steady_clock::now();
  base::Environment cancel_save;
  cancel_save.set("QUILLORA_TEST_DIALOG_ANSWERS", R"([{"dialog": "save", "answer": null}])");
  const auto output =
      run_driver({"--url", server_.base_url() + "/scenario.html", "--accelerator", "CmdOrCtrl+Q"}, cancel_save);
  EXPECT_TRUE(output.status.success()) << output.status.to_string() << "\n" << output.out;
  EXPECT_TRUE(posted_results().is_null()) << "the page ran to its end: Quit did nothing";
  // Ended by Quit, not by the run's limit (a busy machine may take long).
  EXPECT_LT(std::chrono::steady_clock::now() - started, kRunTimeout);
}

// The loop ends while a real save dialog is open and a task waits for its
// answer: the dialog is answered "cancelled", so the waiting task ends and
// the application with it instead of hanging on the task pool.
TEST_F(GtkScenario, LoopEndAnswersAnOpenDialog) {
  const auto started = std::chrono::steady_clock::now();
  // The driver's limit is what this test proves ends the run: short, and
  // reached whatever the machine's speed, as the dialog is never answered.
  const auto output = run_driver({"--url", server_.base_url() + "/scenario.html"}, {}, /*real_dialogs=*/true,
                                 /*timeout_ms=*/4000);
  EXPECT_EQ(output.status.code(), 3) << output.status.to_string() << "\n" << output.out;
  EXPECT_NE(output.out.find("did not finish in time"), std::string::npos) << output.out;
  // Ended by the driver's own limit, not held until the run's.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kRunTimeout);
}

// Calls answered twelve seconds after the page's last message, past the
// idle time after which WebKit lets go of the context it made the page's
// message values in: late answers on both paths, several in each round and
// round after round, with quick calls between. The driver must stay up
// (a Debug build also stops when an engine object is released off the main
// thread) and every call must be answered.
TEST_F(GtkScenario, CallsAnsweredLongAfterThePagesLastMessage) {
  constexpr int kRounds = 2;
  const auto output = run_driver({"--url", server_.base_url() + "/late.html?rounds=" + std::to_string(kRounds)}, {},
                                 /*real_dialogs=*/false);
  ASSERT_TRUE(output.status.success()) << output.status.to_string() << "\n" << output.out;
  const json results = posted_results();
  ASSERT_FALSE(results.is_null()) << "the page posted no results\n" << output.out;
  ASSERT_EQ(results.at("rounds").size(), std::size_t(kRounds)) << results.dump();
  const auto resize = [](int id, int columns, int rows) {
    return json{{"resolved", true},
                {"value", {{"id", id}, {"columns", columns}, {"rows", rows}, {"mainThread", false}, {"window", "main"}}}};
  };
  const auto quick = [](int id) {
    return json{{"resolved", true},
                {"value", {{"id", id}, {"columns", 80}, {"rows", 24}, {"mainThread", true}, {"window", "main"}}}};
  };
  const json pdf_bytes = json::array({37, 80, 68, 70, 45, 108, 97, 116, 101});
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const json& seen = results.at("rounds")[std::size_t(round)];
    EXPECT_EQ(seen.at("before"), quick(100 + round));
    EXPECT_EQ(seen.at("after"), quick(400 + round));
    const json& late = seen.at("late");
    ASSERT_EQ(late.size(), 4u) << late.dump();
    EXPECT_EQ(late[0], resize(200 + round, 81, 25));
    EXPECT_EQ(late[1], resize(300 + round, 82, 26));
    const std::string round_text = std::to_string(round);
    for (const auto& [index, ticket] : std::vector<std::pair<std::size_t, std::string>>{{2, "late-" + round_text},
                                                                                       {3, "later-" + round_text}}) {
      EXPECT_EQ(late[index], (json{{"resolved", true},
                                   {"value", {{"size", 9}, {"ticket", ticket}, {"bytes", pdf_bytes}, {"window", "main"}}}}))
          << late[index].dump();
    }
  }
}

// The capability check sees the origin and window label decided natively:
// a page on another loopback name, or in a window no capability names, is
// refused every command.
struct Refusal {
  const char* name;
  const char* label;
  const char* host;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class GtkRefusal : public GtkScenario, public ::testing::WithParamInterface<Refusal> {};

TEST_P(GtkRefusal, EveryCommandIsRefused) {
  const Refusal& refusal = GetParam();
  const std::string url =
      "http://" + std::string(refusal.host) + ":" + std::to_string(server_.port()) + "/scenario.html";
  const auto output = run_driver({"--url", url, "--label", refusal.label});
  ASSERT_TRUE(output.status.success()) << output.status.to_string() << "\n" << output.out;
  const json results = posted_results();
  ASSERT_FALSE(results.is_null()) << output.out;
  for (const auto& [name, command] :
       std::vector<std::pair<std::string, std::string>>{{"now", "terminal_resize"},
                                                        {"task", "terminal_spawn"},
                                                        {"raw", "write_pdf"},
                                                        {"ready", "desktop_window_ready"}}) {
    EXPECT_EQ(step(results, name).value("rejection", json()), "Command " + command + " not allowed by ACL") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(OriginsAndLabels, GtkRefusal,
                         ::testing::Values(Refusal{"OtherLoopbackName", "main", "localhost"},
                                           Refusal{"PresenterConsole", "presenter-main", "127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window built hidden still runs its page's animation frames, is shown
// on the page's ready call, turns the mouse's back button into a host
// command, follows the desktop into a dark appearance, and closes in two
// steps: the first close request is held back
// while the page gets "pagehide", the repeated one goes through.
TEST_F(GtkScenario, WindowLivesFromHiddenStartToTwoStepClose) {
  const auto results_file = home_.root() / "life.jsonl";
  const std::string url = server_.base_url() + "/lifecycle.html";
  const auto output = run_driver({"--url", url, "--results", results_file.string(), "--lifecycle"});
  ASSERT_TRUE(output.status.success()) << output.status.to_string() << "\n" << output.out;
  const auto records = read_lines(results_file);

  std::vector<json> events;
  json report;
  for (const auto& record : records) {
    if (record.value("closeNow", false)) {
      report = record;
    } else if (record.contains("event") && record.at("event") != "focused" && record.at("event") != "resized") {
      events.push_back(record);
    }
  }
  ASSERT_TRUE(report.is_object()) << output.out;
  EXPECT_EQ(report.at("framesWhileHidden"), "ran");
  EXPECT_EQ(report.at("ready").at("wasVisible"), false);
  EXPECT_EQ(report.at("ready").at("visible"), true);
  EXPECT_EQ(report.at("back"), "seen");
  EXPECT_EQ(report.at("hostCommands"), json::array({"navigate-back"}));
  EXPECT_EQ(report.at("href"), url);

  // Going fullscreen and back is tracked from the window's state: the
  // resizes report true, then false, and the page is told so.
  EXPECT_EQ(report.at("fullscreenRoundTrip"), "seen");
  std::vector<bool> states;
  for (const auto& record : records) {
    if (record.value("event", "") == "resized") states.push_back(record.at("fullscreen").get<bool>());
  }
  const auto entered = std::find(states.begin(), states.end(), true);
  ASSERT_NE(entered, states.end()) << json(records).dump();
  EXPECT_NE(std::find(entered, states.end(), false), states.end()) << json(records).dump();

  const std::vector<json> expected{
      {{"event", "load-started"}, {"url", url}, {"currentUrl", url}},
      {{"event", "load-finished"}, {"url", url}, {"currentUrl", url}},
      {{"event", "side-button"}, {"label", "main"}, {"button", "back"}, {"pressed", true}},
      {{"event", "side-button"}, {"label", "main"}, {"button", "back"}, {"pressed", false}},
      {{"event", "theme"}, {"theme", "dark"}, {"query", "dark"}},
      {{"event", "close-requested"}, {"prevented", true}},
      {{"event", "pagehide-seen"}, {"persisted", false}},
      {{"event", "close-requested"}, {"prevented", false}},
      {{"event", "destroyed"}, {"label", "main"}, {"alive", false}},
  };
  EXPECT_EQ(events, expected) << json(events).dump(1);
}

// The origin is the address the window shows now: after the window moved to
// another loopback name (the page asked, the application followed), the
// same call from the same window is refused.
TEST_F(GtkScenario, OriginFollowsTheWindowsNavigation) {
  const auto output = run_driver({"--url", server_.base_url() + "/hop.html", "--follow-outside"});
  ASSERT_TRUE(output.status.success()) << output.status.to_string() << "\n" << output.out;
  std::map<std::string, json> reports;
  for (const auto& request : server_.requests()) {
    if (request.method == "POST" && request.path == "/results") reports[request.query] = json::parse(request.body);
  }
  ASSERT_EQ(reports.size(), 2u) << output.out;
  EXPECT_EQ(reports["first"].at("outcome"),
            (json{{"resolved", {{"id", 1}, {"columns", 2}, {"rows", 3}, {"mainThread", true}, {"window", "main"}}}}));
  EXPECT_TRUE(reports["second"].at("href").get<std::string>().starts_with("http://localhost:"));
  EXPECT_EQ(reports["second"].at("outcome"), (json{{"rejected", "Command terminal_resize not allowed by ACL"}}));
}

// A frame of another origin inside the page reaches the message handler
// and the ipc scheme, but not the bridge's secret: every way in is refused
// before any command runs, and no answer of the ipc scheme is readable by
// it. The same calls from the top page still work.
TEST_F(GtkScenario, AFrameOfAnotherOriginIsRefusedOnEveryPath) {
  const auto calls_file = home_.root() / "calls.jsonl";
  const auto output = run_driver(
      {"--url", server_.base_url() + "/frames.html", "--results", calls_file.string(), "--log-calls"});
  ASSERT_TRUE(output.status.success()) << output.status.to_string() << "\n" << output.out;
  const json results = posted_results();
  ASSERT_FALSE(results.is_null()) << output.out;
  ASSERT_TRUE(results.at("bridge").get<bool>());

  const json& frame = results.at("frame");
  ASSERT_FALSE(frame.contains("timeout")) << results.dump();
  EXPECT_EQ(frame.at("origin"), "http://localhost:" + std::to_string(server_.port()));
  const json& report = frame.at("report");
  EXPECT_FALSE(report.at("bridge").get<bool>()) << "the bridge is the top frame's alone";
  ASSERT_TRUE(report.at("handler").get<bool>()) << "the frame should reach the handler, or the test proves nothing";
  for (const char* path : {"posted", "postedWithGuess", "unchannel"}) {
    SCOPED_TRACE(path);
    const json& outcome = report.at(path);
    ASSERT_TRUE(outcome.contains("resolved")) << outcome.dump();
    EXPECT_EQ(json::parse(outcome.at("resolved").get<std::string>()),
              (json{{"ok", false}, {"value", "IPC call refused: it does not come from the window's own page"}}));
  }
  for (const char* path : {"rawPreflighted", "rawSimple"}) {
    EXPECT_TRUE(report.at(path).contains("rejected")) << path << ": " << report.at(path).dump();
  }

  EXPECT_EQ(results.at("top").at("now").at("resolved").at("window"), "main") << results.dump();
  EXPECT_EQ(results.at("top").at("raw").at("resolved").at("ticket"), "top") << results.dump();
  // Without the secret even the top page is refused, but it may read why.
  ASSERT_TRUE(results.at("topFetch").contains("resolved")) << results.dump();
  EXPECT_EQ(json::parse(results.at("topFetch").at("resolved").get<std::string>()).at("value"),
            "IPC call refused: it does not come from the window's own page");

  // Only the top page's two calls reached the dispatcher.
  EXPECT_EQ(read_lines(calls_file),
            (std::vector<json>{{{"reached", "terminal_resize"}, {"window", "main"}, {"ticket", ""}},
                               {{"reached", "write_pdf"}, {"window", "main"}, {"ticket", "top"}}}));
}

// A link in the page to another origin is handed on (to the desktop's
// opener in the application) and not followed: the window stays on its
// page, which can still move within its own origin.
TEST_F(GtkScenario, AnOutsideLinkIsHandedOnAndNotFollowed) {
  const auto records_file = home_.root() / "outside.jsonl";
  const auto output =
      run_driver({"--url", server_.base_url() + "/outside.html", "--results", records_file.string()});
  ASSERT_TRUE(output.status.success()) << output.status.to_string() << "\n" << output.out;
  const json results = posted_results();
  ASSERT_FALSE(results.is_null()) << output.out;
  EXPECT_TRUE(results.at("handedOn").get<bool>()) << "the page never heard the link was handed on";
  EXPECT_EQ(results.at("after"), results.at("before"));
  EXPECT_TRUE(results.at("stillHere").get<bool>());
  EXPECT_EQ(read_lines(records_file),
            (std::vector<json>{{{"outside", "http://localhost:" + std::to_string(server_.port()) + "/elsewhere.html"},
                                {"window", "main"}}}));
}

// A window built from a worker thread gets its own web view: its calls,
// JSON and raw alike, come from it and carry its label.
TEST_F(GtkScenario, SecondWindowCallsAsItself) {
  const auto output = run_driver({"--url", server_.base_url() + "/two_windows.html"});
  ASSERT_TRUE(output.status.success()) << output.status.to_string() << "\n" << output.out;
  std::map<std::string, json> reports;
  for (const auto& request : server_.requests()) {
    if (request.method == "POST" && request.path == "/results") reports[request.query] = json::parse(request.body);
  }
  ASSERT_EQ(reports.size(), 2u) << output.out;
  EXPECT_EQ(reports["parent"].at("present"), (json{{"resolved", "document-1"}}));
  EXPECT_EQ(reports["parent"].at("now").at("resolved").at("window"), "main");
  EXPECT_EQ(reports["child"].at("now").at("resolved").at("window"), "document-1");
  EXPECT_EQ(reports["child"].at("raw"),
            (json{{"resolved", {{"size", 2}, {"ticket", "child"}, {"bytes", {7, 8}}, {"window", "document-1"}}}}));
}

// The embedded interface is served by the scheme handler with its policy
// header, and a page there counts as local content.
TEST_F(GtkScenario, EmbeddedIndexCarriesThePolicyAndCountsAsLocal) {
  const auto report_file = home_.root() / "reports.jsonl";
  const std::string probe = R"JS(
    (async () => {
      const report = { final: true, href: location.href, bridge: !!window.__desktopIpc };
      try {
        const index = await fetch('/index.html');
        report.indexStatus = index.status;
        report.csp = index.headers.get('Content-Security-Policy');
        const info = await fetch('/build-info.json');
        report.buildInfoType = info.headers.get('Content-Type');
        report.buildInfoCsp = info.headers.get('Content-Security-Policy');
      } catch (error) {
        report.error = String(error);
      }
      // A raw body from under the policy: its connect-src must let the
      // bridge reach the ipc scheme.
      report.raw = await window.__desktopIpc
        .invoke('write_pdf', new Uint8Array([9]), { headers: { 'x-vexa-ticket': 'e' } })
        .catch((error) => ({ rejected: String(error) }));
      await window.__desktopIpc.invoke('diagnostics_report', { report });
    })();
  )JS";
  const auto output =
      run_driver({"--embedded", "index.html", "--results", report_file.string(), "--eval-after-load", probe});
  ASSERT_TRUE(output.status.success()) << output.status.to_string() << "\n" << output.out;
  const auto reports = read_lines(report_file);
  ASSERT_FALSE(reports.empty()) << output.out;
  const json& report = reports.back();
  EXPECT_EQ(report.at("href"), "quillora://localhost/index.html");
  EXPECT_TRUE(report.at("bridge").get<bool>());
  EXPECT_EQ(report.value("indexStatus", 0), 200) << report.dump();
  const std::string csp = report.value("csp", json("")).is_string() ? report.value("csp", "") : "";
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("connect-src"), std::string::npos) << csp;
  EXPECT_NE(csp.find("ipc:"), std::string::npos) << csp;
  EXPECT_EQ(report.value("buildInfoType", json()), "application/json");
  EXPECT_TRUE(report.value("buildInfoCsp", json()).is_null());
  EXPECT_EQ(report.value("raw", json()), (json{{"size", 1}, {"ticket", "e"}, {"bytes", {9}}, {"window", "main"}}));
}

}  // namespace
}  // namespace quillora::e2e
