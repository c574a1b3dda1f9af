// The real application as a desktop application: one instance per session
// bus, the end of the last window, quitting on a signal, its web data under
// its own folder, the Save dialog's replace question, and presenting under a
// window manager.
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/app_fixture.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session bus of the test's own, as a desktop session has one.
class SessionBus {
 public:
  static std::optional<SessionBus> start(const fs::path& folder) {
    const std::string address = "unix:path=" + (folder / "bus").string();
    base::Command command("dbus-daemon", {"--session", "--address=" + address, "--fork", "--print-pid=1"});
    auto ran = base::run(command);
    if (!ran || !ran->status.success()) return std::nullopt;
    return SessionBus(address, pid_t(std::stol(ran->out)));
  }
  SessionBus(SessionBus&& other) noexcept : address_(other.address_), pid_(std::exchange(other.pid_, 0)) {}
  SessionBus& operator=(SessionBus&&) = delete;
  ~SessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  SessionBus(std::string address, pid_t pid) : address_(std::move(address)), pid_(pid) {}
  std::string address_;
  pid_t pid_;
};

// The processes `pid` started that still run.
std::set<pid_t> children_of(pid_t pid) {
  std::set<pid_t> children;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child = 0; in >> child;) children.insert(child);
  }
  return children;
}

using test::eventually;

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

class Desktop : public AppUnderXvfb {
 protected:
  // The application's exit status once it has ended within `limit`.
  std::optional<base::ExitStatus> ended(std::chrono::seconds limit = test::kPatience) {
    return app_->wait_until(std::chrono::steady_clock::now() + limit);
  }

};

TEST_F(Desktop, ASecondLaunchHandsItsDeckToTheFirstAndEnds) {
  auto bus = SessionBus::start(home_.root());
  if (!bus) GTEST_SKIP() << "dbus-daemon cannot start a session bus";
  const Env on_bus{{"DBUS_SESSION_BUS_ADDRESS", bus->address()}};
  launch({deck("one.vexa")}, "lifecycle.html", "[]", on_bus);
  ASSERT_TRUE(result("one.vexa.json").has_value()) << "the first instance never showed its deck";

  base::Command second = app_command({deck("two.vexa")}, "lifecycle.html", "[]", on_bus);
  base::RunOptions options;
  options.deadline = std::chrono::steady_clock::now() + test::kPatience;
  auto ran = base::run(second, options);
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  EXPECT_FALSE(ran->timed_out) << "the second launch ran on as an instance of its own";
  EXPECT_TRUE(ran->status.success()) << ran->status.to_string();

  auto two = result("two.vexa.json");
  ASSERT_TRUE(two.has_value()) << "the deck of the second launch never opened";
  EXPECT_EQ((*two)["name"], "two.vexa");

  // Without files a later launch only brings the running instance back.
  options.deadline = std::chrono::steady_clock::now() + test::kPatience;
  ran = base::run(app_command({}, "lifecycle.html", "[]", on_bus), options);
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  EXPECT_TRUE(ran->status.success()) << ran->status.to_string();
  EXPECT_FALSE(app_->try_wait().has_value()) << "the first instance ended";
}

// Closing the last window ends the application through the quit path: the
// window's page has its hand-over, and the process ends with 0.
TEST_F(Desktop, ClosingTheLastWindowEndsTheApplication) {
  auto manager = base::spawn(base::Command("openbox", {"--sm-disable"})
                                 .env_base(home_.environment())
                                 .env_set("DISPLAY", xvfb_->display()));
  ASSERT_TRUE(manager.has_value()) << manager.error().text;
  launch({deck("talk.vexa")}, "lifecycle.html");
  ASSERT_TRUE(result("talk.vexa.json").has_value()) << "the deck never showed";
  // "main" went away when the deck took its place; the deck's window is
  // the only one. The window manager asks it to close as its close button
  // does.
  std::optional<std::string> windows;
  ASSERT_TRUE(eventually([&] {
    windows = x_tool("wmctrl", {"-l"});
    return windows && !windows->empty();
  })) << "the window manager lists no window";
  // One request: the window holds it back for the page's hand-over, then
  // closes itself. Asked again only when nothing happened for a fifth of
  // the patience, which the five requests share.
  std::optional<base::ExitStatus> status;
  for (int attempt = 0; attempt < 5 && !status; ++attempt) {
    (void)x_tool("wmctrl", {"-c", "talk.vexa"});
    status = app_->wait_until(std::chrono::steady_clock::now() + test::kPatience / 5);
  }
  ASSERT_TRUE(status.has_value()) << "the application outlived its last window; windows were:\n" << *windows;
  EXPECT_TRUE(status->success()) << status->to_string();
  EXPECT_TRUE(last_report("talk.vexa-pagehide.json").has_value()) << "the page had no hand-over";
  manager->stop();
}

// SIGTERM, as a logout or `kill` sends it, quits as the menu's Quit does:
// the page has its hand-over, the session host stops, the exit code is 0.
TEST_F(Desktop, SigtermQuitsThroughTheHandOver) {
  launch({deck("talk.vexa")}, "lifecycle.html");
  ASSERT_TRUE(result("talk.vexa.json").has_value()) << "the deck never showed";
  const std::set<pid_t> children = children_of(app_->pid());
  ASSERT_FALSE(children.empty()) << "no session host runs";

  ASSERT_TRUE(app_->kill(SIGTERM));
  auto pagehide = result("talk.vexa-pagehide.json");
  ASSERT_TRUE(pagehide.has_value()) << "the page had no hand-over";
  EXPECT_EQ((*pagehide)["persisted"], false);
  auto status = ended();
  ASSERT_TRUE(status.has_value()) << "the application did not end";
  EXPECT_TRUE(status->success()) << status->to_string();
  for (const pid_t child : children) {
    EXPECT_TRUE(eventually([&] { return !running(child); })) << command_line(child) << " outlived the application";
  }
}

// A second signal while the pages hand over ends the application at once,
// still with 0.
TEST_F(Desktop, ASecondSignalDuringTheHandOverEndsAtOnce) {
  launch({deck("talk.vexa")}, "lifecycle.html");
  ASSERT_TRUE(result("talk.vexa.json").has_value()) << "the deck never showed";
  ASSERT_TRUE(app_->kill(SIGINT));
  ASSERT_TRUE(app_->kill(SIGINT));
  auto status = ended();
  ASSERT_TRUE(status.has_value()) << "the application did not end";
  EXPECT_TRUE(status->success()) << status->to_string();
}

// Everything the web views keep lives under the application's own folder.
TEST_F(Desktop, WebDataStaysUnderTheApplicationsFolder) {
  launch({deck("talk.vexa")}, "lifecycle.html");
  ASSERT_TRUE(result("talk.vexa.json").has_value()) << "the deck never showed";
  ASSERT_TRUE(app_->kill(SIGTERM));
  ASSERT_TRUE(ended().has_value());

  const fs::path home = home_.home();
  EXPECT_TRUE(fs::is_directory(home / "Library/WebKit/com.quillora.desktop")) << "no web data folder";
  std::vector<std::string> strays;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(home, error); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.find("quillora") != std::string::npos && !it->path().string().starts_with((home / "Library").string())) {
      strays.push_back(it->path().string());
    }
  }
  EXPECT_TRUE(strays.empty()) << "outside Library: " << base::json(strays).dump();
  EXPECT_FALSE(fs::exists(home / ".local/share/quillora"));
}

// The user types "talk" where "talk.vexa" exists: the dialog asks before
// the deck replaces it. Declined, nothing is written; confirmed, it is.
TEST_F(Desktop, SavingUnderAnExistingNameWithoutItsExtensionAsksFirst) {
  const fs::path deck_path = deck("deck.vexa");
  const fs::path talk = deck_path.parent_path() / "talk.vexa";
  ASSERT_TRUE(base::write_atomic(talk, "kept"));
  const std::string typed = (deck_path.parent_path() / "talk").string();
  const base::json answers = base::json::array({
      {{"dialog", "save"}, {"answer", typed}},
      {{"dialog", "message"}, {"answer", false}},
      {{"dialog", "save"}, {"answer", nullptr}},
      {{"dialog", "save"}, {"answer", typed}},
      {{"dialog", "message"}, {"answer", true}},
  });
  const fs::path log = home_.root() / "dialogs.log";
  launch({deck_path}, "save.html", answers.dump(), {{"QUILLORA_TEST_DIALOG_LOG", log.string()}});
  auto report = result("save.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  EXPECT_EQ((*report)["declined"], base::json({{"resolved", false}})) << report->dump();
  EXPECT_EQ((*report)["confirmed"], base::json({{"resolved", true}})) << report->dump();
  EXPECT_EQ(base::read_file(talk), "confirmed");

  std::vector<base::json> asked;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) asked.push_back(base::json::parse(line));
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0]["defaultExtension"], "vexa");
  EXPECT_EQ(asked[1]["message"], "A file named “talk.vexa” already exists. Do you want to replace it?");
  EXPECT_EQ(asked[2]["fileName"], "talk") << "asked again where the user was";
}

// Presenting under a window manager: the window goes fullscreen on its own
// display; leaving fullscreen from outside ends the presentation and brings
// the windowed frame back.
TEST_F(Desktop, PresentingOnTheCurrentDisplayAndLeavingFromOutside) {
  auto manager = base::spawn(base::Command("openbox", {"--sm-disable"})
                                 .env_base(home_.environment())
                                 .env_set("DISPLAY", xvfb_->display()));
  ASSERT_TRUE(manager.has_value()) << manager.error().text;
  launch({deck("talk.vexa")}, "present.html");
  // The window manager has framed the window: the size the page measures as
  // the one to come back to is the one it gave.
  ASSERT_TRUE(eventually([&] {
    auto extents = x_tool("xprop", {"-name", "talk.vexa", "_NET_FRAME_EXTENTS"});
    return extents && extents->find(" = ") != std::string::npos;
  })) << "the window manager never framed the window";
  next_step("managed");
  auto report = result("present.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  EXPECT_EQ((*report)["present"], base::json({{"resolved", nullptr}})) << report->dump();
  EXPECT_EQ((*report)["during"], base::json({{"width", 1280}, {"height", 800}})) << report->dump();

  std::optional<std::string> state = x_tool("xprop", {"-name", "talk.vexa", "_NET_WM_STATE"});
  ASSERT_TRUE(state.has_value()) << "no window named talk.vexa";
  EXPECT_NE(state->find("_NET_WM_STATE_FULLSCREEN"), std::string::npos) << *state;

  ASSERT_TRUE(x_tool("wmctrl", {"-r", "talk", "-b", "remove,fullscreen"}).has_value());
  auto left = result("present-left.json");
  ASSERT_TRUE(left.has_value()) << "the page never heard that fullscreen was left";
  EXPECT_EQ((*left)["after"], (*report)["before"]) << left->dump();
  bool told = false;
  for (const auto& event : (*left)["events"]) told = told || event["name"] == "vexa-host-fullscreen-left";
  EXPECT_TRUE(told) << left->dump();
  state = x_tool("xprop", {"-name", "talk.vexa", "_NET_WM_STATE"});
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->find("_NET_WM_STATE_FULLSCREEN"), std::string::npos) << *state;
  manager->stop();
}

// The desktop entry makes the desktop open both document kinds with the
// built application, and its icon and file types come with it.
TEST(DesktopEntry, InstallsForTheUserAndNamesTheProgram) {
  test::TempHome home;
  const fs::path data = home.root() / "data";
  base::Command command(QUILLORA_SOURCE_DIR "/scripts/install-desktop-entry", {QUILLORA_E2E_APP});
  command.env_base(home.environment()).env_set("XDG_DATA_HOME", data.string());
  auto ran = base::run(command);
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  ASSERT_TRUE(ran->status.success()) << ran->err;

  auto entry = base::read_file(data / "applications/quillora.desktop");
  ASSERT_TRUE(entry.has_value());
  EXPECT_NE(entry->find("\nExec=\"" QUILLORA_E2E_APP "\" %F\n"), std::string::npos) << *entry;
  EXPECT_NE(entry->find("\nMimeType=application/x-vexa;application/x-quillor;\n"), std::string::npos) << *entry;
  for (const char* size : {"32x32", "128x128", "256x256", "512x512"}) {
    EXPECT_TRUE(fs::is_regular_file(data / "icons/hicolor" / size / "apps/quillora.png")) << size;
  }
  if (!fs::exists("/usr/bin/update-mime-database")) return;  // shared-mime-info registers the types
  auto globs = base::read_file(data / "mime/globs2");
  ASSERT_TRUE(globs.has_value()) << "the file types were not registered";
  EXPECT_NE(globs->find("application/x-vexa:*.vexa"), std::string::npos) << *globs;
  EXPECT_NE(globs->find("application/x-quillor:*.quillor"), std::string::npos) << *globs;
}

}  // namespace
}  // namespace quillora::e2e

#endif
