// The real application under Xvfb: document windows served by the stand-in
// session host open on scenario pages that call real commands and report
// back through the host.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Application : public ::testing::Test {
 protected:
  void SetUp() override {
    auto program = find_xvfb();
    if (!program) GTEST_SKIP() << "Xvfb is not installed";
    auto server = Xvfb::start(*program);
    ASSERT_TRUE(server.has_value()) << server.error();
    xvfb_.emplace(std::move(*server));
    pages_ = home_.make_dir("pages");
    for (const auto& page : fs::directory_iterator(QUILLORA_E2E_APP_PAGES)) {
      fs::copy_file(page.path(), pages_ / page.path().filename());
    }
  }

  fs::path deck(const std::string& name) {
    return home_.write_file("decks/" + name, "===\ntitle: " + name + "\n===\n[title: " + name + "]\n");
  }

  // Starts the application on `decks` with the scenario page `start`.
  void launch(const std::vector<fs::path>& decks, const std::string& start, const std::string& dialogs = "[]",
              const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
    base::Command command(QUILLORA_E2E_APP);
    for (const auto& path : decks) command.args.push_back(path.string());
    command.env_base(base::Environment::process())
        .env_set("HOME", home_.home().string())
        .env_set("DISPLAY", xvfb_->display())
        .env_set("VEXA_STANDIN_PAGES", pages_.string())
        .env_set("VEXA_STANDIN_START", start)
        .env_set("QUILLORA_TEST_DIALOG_ANSWERS", dialogs)
        .env_remove("VEXA_REPO");
    for (const auto& [name, value] : extra_env) command.env_set(name, value);
    command.out = base::Stdio::null();
    command.err = base::Stdio::inherit();
    command.group = base::ProcessGroup::kNewGroup;
    auto child = base::spawn(command);
    ASSERT_TRUE(child.has_value()) << child.error().text;
    app_.emplace(std::move(*child));
  }

  // The report a page posted, once it is there.
  std::optional<base::json> result(const std::string& name, std::chrono::seconds limit = 90s) {
    fs::path file = pages_ / "results" / name;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = base::read_file(file); text && !text->empty()) {
        auto parsed = base::parse_strict(*text);
        if (parsed) return *parsed;
      }
      if (app_ && app_->try_wait()) break;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  test::TempHome home_;
  std::optional<Xvfb> xvfb_;
  fs::path pages_;
  std::optional<base::Child> app_;
};

TEST_F(Application, TwoDecksOnTheCommandLineOpenInTwoWindows) {
  launch({deck("one.vexa"), deck("two.vexa")}, "ready.html");
  for (const char* name : {"one.vexa", "two.vexa"}) {
    auto report = result(std::string(name) + ".json");
    ASSERT_TRUE(report.has_value()) << name << " never reported";
    EXPECT_EQ((*report)["name"], name);
    EXPECT_TRUE((*report)["ready"].is_null());
  }
  auto recent = base::read_file(home_.home() / "Library/Application Support/com.quillora.desktop/recent.json");
  ASSERT_TRUE(recent.has_value());
  EXPECT_NE(recent->find("one.vexa"), std::string::npos);
  EXPECT_NE(recent->find("two.vexa"), std::string::npos);
}

TEST_F(Application, APageSavesARealPdfThroughAChosenTicket) {
  fs::path target = home_.make_dir("out") / "Talk.pdf";
  base::json answers = base::json::array({{{"dialog", "save"}, {"answer", target.string()}}});
  launch({deck("talk.vexa")}, "pdf.html", answers.dump());
  auto report = result("pdf.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";

  const auto& displays = (*report)["displays"]["resolved"];
  ASSERT_TRUE(displays.is_array()) << report->dump();
  ASSERT_FALSE(displays.empty());
  EXPECT_EQ(displays[0]["width"], 1280);
  EXPECT_TRUE((*report)["ticket"]["resolved"].is_string()) << report->dump();
  EXPECT_TRUE((*report)["write"].contains("resolved")) << report->dump();
  EXPECT_EQ((*report)["reuse"]["rejected"], "no-pdf-file-chosen") << "a ticket is used once";

  auto written = base::read_file(target);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->starts_with("%PDF-1.4"));
  EXPECT_TRUE(written->ends_with("%%EOF\n"));
}

// A document window's page drives a real login shell: typing, resizing,
// finding and launching an agent tool in the deck's folder, killing; a
// shell left open when the page reloads is gone afterwards.
TEST_F(Application, ADocumentPageDrivesALoginShell) {
  fs::path bin = home_.make_dir("bin");
  fs::create_symlink(fs::path(QUILLORA_STANDINS_DIR) / "agent-cli", bin / "claude");
  home_.write_file("home/.bash_profile", "export PATH='" + bin.string() + "':\"$PATH\"\n");
  fs::path talk = deck("talk.vexa");
  // The checkout named outright: a compiler cache may have made the
  // built-in one relative.
  launch({talk}, "terminal.html", "[]", {{"SHELL", "/bin/bash"}, {"VEXA_REPO", QUILLORA_SOURCE_DIR "/standin/cli"}});
  auto report = result("terminal.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  EXPECT_TRUE((*report)["spawn"]["resolved"].is_number()) << report->dump();
  EXPECT_EQ((*report)["done"], true) << report->dump();
  EXPECT_EQ((*report)["resize"], base::json({{"resolved", nullptr}}));
  EXPECT_EQ((*report)["size"], "30 100");
  EXPECT_EQ((*report)["clis"]["resolved"], base::json::array({"claude"})) << report->dump();
  EXPECT_EQ((*report)["launch"], base::json({{"resolved", nullptr}})) << report->dump();
  EXPECT_EQ((*report)["agentFolder"], talk.parent_path().string());
  EXPECT_EQ((*report)["kill"], base::json({{"resolved", nullptr}}));
  EXPECT_EQ((*report)["exited"], true);
  EXPECT_EQ((*report)["lastEvent"], "exit");
  EXPECT_EQ((*report)["exitEvents"], 1);

  ASSERT_TRUE((*report)["leftOpenPid"].is_number()) << report->dump();
  pid_t left_open = (*report)["leftOpenPid"].get<pid_t>();
  ASSERT_TRUE(result("terminal-after-reload.json").has_value()) << "the page never came back";
  auto gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(left_open) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone()) << "the shell left open outlived the reload";
}

}  // namespace
}  // namespace quillora::e2e
