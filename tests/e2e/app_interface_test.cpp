// The real web interface in the real application under Xvfb: one bar of
// panels with nothing open, edits that are marked, saved with Ctrl+S and
// kept through Quit, a deck shown again after git rewrote it, presenting,
// PDF export and a full-screen program in the Terminal, opened again while
// it starts. The scenario page interface.html loads the interface's own
// modules and acts as a person.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/eventually.h"
#include "support/git_app.h"
#include "support/x11_input.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Interface : public GitAppUnderXvfb {
 protected:
  std::optional<base::json> until_report(const std::string& name, const std::string& key) {
    return report(name, [&](const base::json& r) { return r.contains(key) || r.contains("timedOut"); });
  }

  // The X windows the window manager stacks, lowest first.
  std::vector<std::string> stacked_windows() {
    std::vector<std::string> ids;
    const auto listed = x_tool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    if (!listed) return ids;
    const auto hash = listed->find('#');
    if (hash == std::string::npos) return ids;
    std::string id;
    for (const char c : listed->substr(hash + 1)) {
      if (c == ',' || c == '\n') {
        if (!id.empty()) ids.push_back(id);
        id.clear();
      } else if (c != ' ') {
        id.push_back(c);
      }
    }
    if (!id.empty()) ids.push_back(id);
    return ids;
  }

  bool full_screen(const std::string& id) {
    return x_tool("xprop", {"-id", id, "_NET_WM_STATE"}).value_or("").find("_NET_WM_STATE_FULLSCREEN") !=
           std::string::npos;
  }

  // The application's exit, or nothing after `limit`.
  std::optional<base::ExitStatus> exit_within(std::chrono::seconds limit) {
    std::optional<base::ExitStatus> ended;
    (void)test::eventually([&] { return (ended = app_->try_wait()).has_value(); }, limit);
    return ended;
  }
};

TEST_F(Interface, EditsAreMarkedSavedWithCtrlSAndKeptThroughQuit) {
  const fs::path edits = deck("edits.vexa");
  launch({edits}, "interface.html");
  auto shown = until_report("edits.json", "editedAfterTyping");
  ASSERT_TRUE(shown.has_value()) << "the page never reported";
  ASSERT_FALSE(shown->contains("timedOut")) << shown->dump();
  const base::json& r = *shown;
  EXPECT_EQ(r["openAtStart"], base::json::array()) << "no panel is open at start";
  for (const char* name : {"Source", "Agent", "Git", "Terminal", "Assistant", "Speech", "Updates", "GitHub"}) {
    EXPECT_NE(std::find(r["bar"].begin(), r["bar"].end(), name), r["bar"].end()) << name << " is not in " << r["bar"];
  }
  EXPECT_EQ(r["afterGit"], base::json::array({"git-panel"}));
  EXPECT_EQ(r["afterSpeech"], base::json::array({"speech-panel"})) << "one panel at a time";
  EXPECT_EQ(r["afterSource"], base::json::array({"source"}));
  EXPECT_EQ(r["editedAtStart"], false);
  EXPECT_EQ(r["editedAfterTyping"], true);
  EXPECT_TRUE(r["title"].get<std::string>().starts_with("● ")) << r["title"];

  // Ctrl+S from the keyboard, the focus in the Source editor.
  // The page can report before the window manager has mapped its window.
  ASSERT_TRUE(wait_for([&] { return press_control_key(xvfb_->display(), 's'); })) << "no window to press Ctrl+S in";
  auto saved = until_report("edits.json", "editedBeforeQuit");
  ASSERT_TRUE(saved.has_value() && !saved->contains("timedOut")) << (saved ? saved->dump() : "no report");
  EXPECT_NE(base::read_file(edits).value_or("").find("[title: Saved with the keyboard]"), std::string::npos);
  EXPECT_EQ((*saved)["editedBeforeQuit"], true);

  // Quit with an edit not saved: the hand-over saves it.
  ASSERT_TRUE(press_quit_shortcut(xvfb_->display()));
  ASSERT_TRUE(exit_within(test::kPatience).has_value()) << "the application did not quit";
  EXPECT_NE(base::read_file(edits).value_or("").find("[title: Kept through Quit]"), std::string::npos)
      << base::read_file(edits).value_or("");
}

TEST_F(Interface, GitDiscardAndSwitchShowTheFileAgain) {
  const fs::path talk = deck("repo.vexa");
  const fs::path repo = talk.parent_path();
  home_.write_file(home_.home() / ".gitconfig", "[user]\n\tname = Ada Author\n\temail = ada@example.invalid\n");
  git(repo, {"init", "-q", "-b", "main"});
  git(repo, {"add", "repo.vexa"});
  git(repo, {"commit", "-q", "-m", "First"});
  git(repo, {"switch", "-q", "-c", "other"});
  const std::string committed = *base::read_file(talk);
  home_.write_file(talk, committed + "+++\n[title: other branch]\n");
  git(repo, {"commit", "-q", "-am", "Other"});
  git(repo, {"switch", "-q", "main"});

  launch({talk}, "interface.html");
  home_.write_file(talk, committed + "scribbles\n");
  home_.write_file(repo / "loose.txt", "untracked\n");
  next_step("discard");
  auto discarded = until_report("repo.json", "afterDiscard");
  ASSERT_TRUE(discarded.has_value() && !discarded->contains("timedOut")) << (discarded ? discarded->dump() : "no report");
  EXPECT_NE((*discarded)["asked"].get<std::string>().find("Discard every change of repo.vexa"), std::string::npos);
  EXPECT_EQ((*discarded)["untrackedHasDiscard"], false) << "an untracked file offers no Discard";
  EXPECT_EQ((*discarded)["afterDiscard"], committed);
  EXPECT_EQ(base::read_file(talk).value_or(""), committed);

  next_step("switch");
  auto switched = until_report("repo.json", "afterSwitch");
  ASSERT_TRUE(switched.has_value() && !switched->contains("timedOut")) << (switched ? switched->dump() : "no report");
  EXPECT_NE((*switched)["asked"].get<std::string>().find("edits that are not saved"), std::string::npos) << switched->dump();
  EXPECT_EQ((*switched)["afterSwitch"], committed + "+++\n[title: other branch]\n");
  EXPECT_EQ((*switched)["editedAfterSwitch"], false);
  EXPECT_EQ(git(repo, {"status", "--porcelain", "--", "repo.vexa"}), "") << "nothing old was written back";
}

TEST_F(Interface, PresentingShowsOnlyTheSlideUntilEscape) {
  auto manager = base::spawn(base::Command("openbox", {"--sm-disable"})
                                 .env_base(home_.environment())
                                 .env_set("DISPLAY", xvfb_->display()));
  ASSERT_TRUE(manager.has_value()) << manager.error().text;
  launch({deck("present.vexa")}, "interface.html");
  auto asked = until_report("present.json", "presentAsked");
  ASSERT_TRUE(asked.has_value() && !asked->contains("timedOut")) << (asked ? asked->dump() : "no report");
  // The screen has one display: the console the person asked for stands in
  // front of the full-screen slide, where it is seen.
  std::vector<std::string> stacked;
  EXPECT_TRUE(wait_for([&] {
    stacked = stacked_windows();
    return stacked.size() >= 2 && !full_screen(stacked.back()) &&
           std::any_of(stacked.begin(), stacked.end() - 1, [&](const std::string& id) { return full_screen(id); });
  })) << "no window in front of the full-screen slide; stacked: " << base::json(stacked).dump();
  next_step("console-seen");
  auto r = until_report("present.json", "toolbarAfter");
  ASSERT_TRUE(r.has_value()) << "the page never reported";
  ASSERT_FALSE(r->contains("timedOut")) << r->dump();
  EXPECT_EQ((*r)["audienceChoices"][0], "current");
  EXPECT_EQ((*r)["toolbarWhilePresenting"], false);
  EXPECT_EQ((*r)["consoleSaidHello"], true) << "the presenter console showed the deck";
  EXPECT_EQ((*r)["toolbarAfter"], true) << "the toolbar comes back";
  EXPECT_EQ((*r)["presentingAfter"], false);
  manager->stop();
}

TEST_F(Interface, ExportPdfWritesEveryPage) {
  const fs::path target = home_.make_dir("out") / "Talk.pdf";
  const fs::path three = home_.write_file("decks/pdf.vexa", "[title: One]\n+++\n[title: Two]\n+++\n[title: Three]\n");
  base::json answers = base::json::array({{{"dialog", "save"}, {"answer", target.string()}}});
  launch({three}, "interface.html", answers.dump());
  auto r = until_report("pdf.json", "notice");
  ASSERT_TRUE(r.has_value() && !r->contains("timedOut")) << (r ? r->dump() : "no report");
  EXPECT_EQ((*r)["notice"], "Saved a PDF of 3 pages.");
  const std::string pdf = base::read_file(target).value_or("");
  ASSERT_TRUE(pdf.starts_with("%PDF-1.4")) << pdf.substr(0, 40);
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
  EXPECT_NE(pdf.find("/Type /Pages /Count 3"), std::string::npos);
  // Every object the cross-reference table names starts where it says.
  const auto xref = pdf.find("\nxref\n");
  ASSERT_NE(xref, std::string::npos);
  std::size_t at = pdf.find("0000000000 65535 f \n", xref);
  ASSERT_NE(at, std::string::npos);
  at += 20;
  for (int number = 1; pdf.compare(at, 7, "trailer") != 0; ++number, at += 20) {
    const auto offset = std::stoul(pdf.substr(at, 10));
    EXPECT_EQ(pdf.compare(offset, std::to_string(number).size() + 6, std::to_string(number) + " 0 obj"), 0)
        << "object " << number << " at " << offset;
  }
  // The first page's picture is drawn as the window draws a slide: dark ink
  // on light paper, not the other way round.
  const auto picture = pdf.find("/DCTDecode");
  ASSERT_NE(picture, std::string::npos);
  const auto begin = pdf.find("stream\n", picture) + 7;
  const auto end = pdf.find("\nendstream", begin);
  const fs::path jpeg = home_.write_file("out/page1.jpg", pdf.substr(begin, end - begin));
  const auto brightness = x_tool("convert", {jpeg.string(), "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"});
  ASSERT_TRUE(brightness.has_value()) << "ImageMagick could not read the page's picture";
  EXPECT_GT(std::stod(*brightness), 0.7) << "a dark page";
}

TEST_F(Interface, TerminalShowsAFullScreenProgramAndFollowsThePanelSize) {
  const fs::path talk = deck("terminal.vexa");
  // Draws on the alternate screen at row 5, column 10, and tells its size
  // after each change of the window size.
  const fs::path program = home_.write_file(
      "decks/fullscreen",
      "#!/bin/sh\n"
      "trap 'stty size > size.txt' WINCH\n"
      "printf '\\033[?1049h\\033[2J\\033[5;10HFULL-SCREEN\\033[1;1H'\n"
      "while :; do sleep 0.2; done\n");
  ::chmod(program.c_str(), 0755);
  launch({talk}, "interface.html", "[]", {{"SHELL", "/bin/bash"}, {"VEXA_REPO", QUILLORA_SOURCE_DIR "/standin/cli"}});
  auto ready = until_report("terminal.json", "rows");
  ASSERT_TRUE(ready.has_value() && !ready->contains("timedOut")) << (ready ? ready->dump() : "no report");

  ASSERT_TRUE(wait_for([&] { return type_text(xvfb_->display(), "./fullscreen\n"); })) << "no window to type in";
  auto drawn = until_report("terminal.json", "rowsAfterResize");
  ASSERT_TRUE(drawn.has_value() && !drawn->contains("timedOut")) << (drawn ? drawn->dump() : "no report");
  EXPECT_EQ((*drawn)["row5"], "         FULL-SCREEN");
  // Opened twice while it started, the panel asked for one shell only.
  EXPECT_EQ((*drawn)["notices"], base::json::array()) << drawn->dump();
  const int rows = (*drawn)["rowsAfterResize"].get<int>();
  EXPECT_LT(rows, (*ready)["rows"].get<int>());

  // The program learnt the new size from the pseudo-terminal.
  const fs::path size = talk.parent_path() / "size.txt";
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  std::string told;
  while (std::chrono::steady_clock::now() < deadline) {
    told = base::read_file(size).value_or("");
    if (told.starts_with(std::to_string(rows) + " ")) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(told.starts_with(std::to_string(rows) + " ")) << "stty size said: " << told;
}

}  // namespace
}  // namespace quillora::e2e

#endif
