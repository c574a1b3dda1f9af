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
#include "support/app_fixture.h"
#include "support/eventually.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test prepares its decks and surroundings, then calls launch with a scenario page and, where
// needed, scripted dialog answers or extra environment. From there the page works by itself, so
// everything it reads must be in place before launch. The test waits in result for the page's JSON
// report, where the outcome of a call stands under "resolved" or "rejected", and then looks for
// effects outside the report: files on disk, the git configuration or a process that has to be
// gone.
class Application : public AppUnderXvfb {};

TEST_F(Application, TwoDecksOnTheCommandLineOpenInTwoWindows) {
  launch({deck("one.vexa"), deck("two.vexa")}, "ready.html");
  for (const char* name : {"one.vexa", "two.vexa"}) {
    // The report carries the deck's name, so one.vexa answers in one.vexa.json; if both windows
    // showed the same deck, the other name would get no report and fail here.
    auto report = result(std::string(name) + ".json");
    ASSERT_TRUE(report.has_value()) << name << " never reported";
    EXPECT_EQ((*report)["name"], name);
    // Null passes whether the page sent it or left the key out, because indexing a mutable JSON
    // object adds a missing key as null.
    EXPECT_TRUE((*report)["ready"].is_null());
  }
  auto recent = base::read_file(home_.home() / "Library/Application Support/com.quillora.desktop/recent.json");
  ASSERT_TRUE(recent.has_value());
  EXPECT_NE(recent->find("one.vexa"), std::string::npos);
  EXPECT_NE(recent->find("two.vexa"), std::string::npos);
}

TEST_F(Application, APageSavesARealPdfThroughAChosenTicket) {
  fs::path target = home_.make_dir("out") / "Talk.pdf";
  // This answers the save dialog in place of a person, and its path is the one read back at the
  // end.
  base::json answers = base::json::array({{{"dialog", "save"}, {"answer", target.string()}}});
  launch({deck("talk.vexa")}, "pdf.html", answers.dump());
  auto report = result("pdf.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";

  const auto& displays = (*report)["displays"]["resolved"];
  ASSERT_TRUE(displays.is_array()) << report->dump();
  // An assertion that stops the test, since taking element 0 of an empty array is undefined.
  ASSERT_FALSE(displays.empty());
  EXPECT_EQ(displays[0]["width"], 1280);
  EXPECT_TRUE((*report)["ticket"]["resolved"].is_string()) << report->dump();
  EXPECT_TRUE((*report)["write"].contains("resolved")) << report->dump();
  EXPECT_EQ((*report)["reuse"]["rejected"], "no-pdf-file-chosen") << "a ticket is used once";

  auto written = base::read_file(target);
  ASSERT_TRUE(written.has_value());
  // The header and the end marker together show that the file was written through to its last
  // byte.
  EXPECT_TRUE(written->starts_with("%PDF-1.4"));
  EXPECT_TRUE(written->ends_with("%%EOF\n"));
}

// A deck in a repository with one commit and an edit: the page reads its
// status, history and diffs through the real git and sets the remote.
TEST_F(Application, APageReadsTheDecksRepository) {
  const fs::path talk = deck("talk.vexa");
  const fs::path repo = talk.parent_path();
  // Runs git in the deck's folder and returns its output. The temporary home and the disabled
  // system configuration keep the machine's own git settings out. A failure is recorded but does
  // not stop the test, and yields whatever was printed, or an empty string if git never ran;
  // ASSERT cannot be used in a lambda that returns a value.
  auto git = [&](std::vector<std::string> args) {
    base::Command command("git", std::move(args));
    command.env_base(home_.environment())
        .env_set("GIT_CONFIG_NOSYSTEM", "1")
        .env_set("GIT_AUTHOR_DATE", "2026-01-02T03:04:05 +0000")
        .env_set("GIT_COMMITTER_DATE", "2026-01-02T03:04:05 +0000");
    command.cwd = repo;
    auto ran = base::run(command);
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().text);
    return ran ? ran->out : std::string();
  };
  // git refuses to commit without an identity, and the log's author is compared with this name
  // later.
  home_.write_file(home_.home() / ".gitconfig", "[user]\n\tname = Ada Author\n\temail = ada@example.invalid\n");
  git({"init", "-q", "-b", "main"});
  git({"add", "talk.vexa"});
  git({"commit", "-q", "-m", "First talk"});
  const std::string committed = *base::read_file(talk);
  // The edit is left uncommitted, so the status must list the file as "M" and the diff must run
  // from the committed text to this one.
  home_.write_file(talk, committed + "+++\n[title: More]\n");

  launch({talk}, "git.html");
  auto report = result("git.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";

  const auto& status = (*report)["status"]["resolved"];
  ASSERT_TRUE(status.is_object()) << report->dump();
  EXPECT_EQ(status["inRepo"], true);
  EXPECT_EQ(status["branch"], "main");
  EXPECT_EQ(status["changes"], base::json::parse(R"([{"path":"talk.vexa","status":"M"}])"));
  EXPECT_EQ(status["currentDocument"], "talk.vexa");

  const auto& log = (*report)["log"]["resolved"];
  ASSERT_TRUE(log.is_array()) << report->dump();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["summary"], "First talk");
  EXPECT_EQ(log[0]["author"], "Ada Author");

  const auto& diff = (*report)["diff"]["resolved"];
  EXPECT_EQ(diff["before"], committed) << report->dump();
  EXPECT_EQ(diff["after"], committed + "+++\n[title: More]\n");

  const auto& commit = (*report)["commit"]["resolved"];
  EXPECT_EQ(commit["summary"], "First talk") << report->dump();
  ASSERT_EQ(commit["files"].size(), 1u);
  EXPECT_EQ(commit["files"][0]["after"], committed);
  // A first commit has no parent, so the file has no earlier version to measure.
  EXPECT_TRUE(commit["files"][0]["beforeBytes"].is_null());

  EXPECT_EQ((*report)["remote"]["resolved"], "https://git.invalid/team/deck.git") << report->dump();
  // Asks git itself whether the page's change reached the repository; the line feed is git's own.
  EXPECT_EQ(git({"remote", "get-url", "origin"}), "https://git.invalid/team/deck.git\n");
  EXPECT_EQ((*report)["traversal"]["rejected"], "path traversal outside repository is not allowed");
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
  // The second report shows that the reload has happened; only then does it make sense to expect
  // the old shell gone, and its end may still take a moment.
  ASSERT_TRUE(result("terminal-after-reload.json").has_value()) << "the page never came back";
  EXPECT_TRUE(test::eventually([&] { return test::process_gone(left_open); }))
      << "the shell left open outlived the reload";
}

}  // namespace
}  // namespace quillora::e2e
