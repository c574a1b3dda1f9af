// A busy page at a close and at a quit: one table of cases, each asserting
// that no byte of the window's edit is lost, that the window said what a
// hand-over says (it got "pagehide" and wrote the deck, which the host
// took), and that the hand-over was not cut short.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/app_fixture.h"
#include "support/eventually.h"
#include "support/x11_input.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e::hand_over {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class End { Close, Quit };

// What the person does once more while the hand-over waits: nothing, the
// same key again half a second later (Ctrl+W, Ctrl+Q), or the title bar's
// × after Ctrl+W.
enum class Again { Nothing, SameKey, TitleBarClose };

struct Row {
  // The deck's name: "busy-…" holds the page's thread for 2 s on
  // "pagehide"; "large-…" is a 20 MB deck with one key typed in Source
  // before the first page's title.
  const char* name;
  End end;
  // The deck at the start, and the file once the application has ended.
  std::string (*deck)();
  std::string (*saved)(const std::string& deck);
  // A 20 MB save (a Debug build, a loaded machine) may outlast the bound:
  // the hand-over is then cut short, and the edit is in the deck (the host
  // finished the write) or beside it (the text the page handed over).
  bool may_outlast_bound = false;
  Again again = Again::Nothing;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string small_deck() { return "===\ntitle: Busy\n===\n[title: One]\n"; }

// About 20 MB in 60,000 pages.
std::string large_deck() {
  std::string deck = "===\ntitle: Large\n===\n";
  const std::string line(300, 'x');
  deck.reserve(60'000 * 330);
  for (int page = 1; page <= 60'000; ++page) {
    deck += "+++\n[title: Page " + std::to_string(page) + "]\n" + line + "\n";
  }
  return deck;
}

class HandOver : public AppUnderXvfb, public ::testing::WithParamInterface<Row> {
 protected:
  // Every diagnostics record the application wrote, as text.
  std::string diagnostics() const { return diagnostics_log(); }
};

TEST_P(HandOver, NoByteOfTheEditIsLost) {
  const Row& row = GetParam();
  const std::string deck = row.deck();
  const fs::path file = home_.write_file(fs::path("decks") / (std::string(row.name) + ".vexa"), deck);
  launch({file}, "hand-over.html");
  const std::string report_name = std::string(row.name) + ".json";
  auto edited = report(report_name, [](const base::json& r) { return r.contains("edited") || r.contains("timedOut"); });
  ASSERT_TRUE(edited.has_value()) << "the page never reported its edit";
  ASSERT_FALSE(edited->contains("timedOut")) << edited->dump();

  const std::string display = xvfb_->display();
  const char key = row.end == End::Close ? 'w' : 'q';
  ASSERT_TRUE(wait_for([&] { return press_control_key(display, key); })) << "no window to press a key in";
  // A person who sees the window unchanged presses again; the application
  // may be gone by then, and then nothing is pressed.
  std::optional<base::Child> manager;
  if (row.again == Again::SameKey) {
    // The half second between the two presses is what the row proves: a
    // second press while the first hand-over still waits.
    std::this_thread::sleep_for(500ms);
    (void)press_control_key(display, key);
  } else if (row.again == Again::TitleBarClose) {
    // The title bar's × is the window manager's, which takes the window
    // over now (keys go to the window before it frames it). Its title is
    // the deck's file name or its title ("Large"): either holds "large",
    // as wmctrl matches it.
    auto started = base::spawn(
        base::Command("openbox", {"--sm-disable"}).env_base(home_.environment()).env_set("DISPLAY", display));
    ASSERT_TRUE(started.has_value()) << started.error().text;
    manager.emplace(std::move(*started));
    (void)wait_for([&] {
      auto listed = x_tool("wmctrl", {"-l"});
      return listed && listed->find("arge") != std::string::npos;
    });
    (void)x_tool("wmctrl", {"-c", "large"});
  }
  std::optional<base::ExitStatus> ended;
  ASSERT_TRUE(wait_for([&] { return (ended = app_->try_wait()).has_value(); })) << "the application did not end";
  EXPECT_TRUE(ended->success()) << ended->to_string();

  if (manager) (void)manager->stop(test::kStopGrace);

  const std::string on_disk = base::read_file(file).value_or("<gone>");
  const std::string expected = row.saved(deck);
  const fs::path copy = file.parent_path() / (std::string(row.name) + " (unsaved edits).vexa");
  const bool cut = diagnostics().find("hand-over-cut") != std::string::npos;
  if (row.again != Again::Nothing) {
    // The second request keeps what the page handed over, or waits for
    // its save (the question it asks is answered "Keep Waiting"): the edit
    // is in the deck or beside it, every byte, and every copy holds it.
    EXPECT_TRUE(on_disk == expected || on_disk == deck) << "the deck is neither the old text nor the edited one";
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      if (entry.path().filename().string().find("(unsaved edits") != std::string::npos) copies.push_back(entry.path());
    }
    for (const auto& kept : copies) {
      const std::string bytes = base::read_file(kept).value_or("<unreadable>");
      EXPECT_EQ(bytes.size(), expected.size()) << kept;
      EXPECT_TRUE(bytes == expected) << kept << " does not hold the edit";
    }
    EXPECT_TRUE(on_disk == expected || !copies.empty())
        << "the edit was lost; the diagnostics log:\n" << diagnostics();
    // The log says what became of the edits, and it is true.
    const std::string log = diagnostics();
    EXPECT_EQ(log.find(R"("edits":"discarded")"), std::string::npos) << "nobody chose to drop the edits:\n" << log;
    if (log.find(R"("edits":"kept")") != std::string::npos) {
      EXPECT_FALSE(copies.empty()) << "the log says the edits were kept:\n" << log;
    }
    return;
  }
  EXPECT_TRUE(on_disk == expected || on_disk == deck) << "the deck is neither the old text nor the edited one";
  if (cut && row.may_outlast_bound) {
    EXPECT_TRUE(on_disk == expected || base::read_file(copy).value_or("") == expected)
        << "the save was cut short and its edit was not kept; the page said "
        << last_report(report_name).value_or(base::json::object()).dump() << "; the diagnostics log:\n"
        << diagnostics();
    return;
  }
  EXPECT_FALSE(cut) << "the hand-over was cut short";
  EXPECT_EQ(on_disk.size(), expected.size()) << "the deck's size";
  EXPECT_TRUE(on_disk == expected) << "the deck does not hold the edit: " << on_disk.substr(0, 200);
  EXPECT_FALSE(fs::exists(copy)) << "the save ended in time: nothing to keep beside the deck";
  auto said = last_report(report_name).value_or(base::json::object());
  EXPECT_EQ(said["said"], base::json::array({"pagehide", "write", "written 204"})) << said.dump();
}

std::string with_mine(const std::string& deck) { return deck + "mine\n"; }
std::string with_key(const std::string& deck) {
  std::string saved = deck;
  return saved.insert(saved.find("[title: Page 1]"), "k");
}

INSTANTIATE_TEST_SUITE_P(Table, HandOver,
                         ::testing::Values(Row{"busy-close", End::Close, small_deck, with_mine},
                                           Row{"busy-quit", End::Quit, small_deck, with_mine},
                                           Row{"large-close", End::Close, large_deck, with_key, true},
                                           Row{"large-quit", End::Quit, large_deck, with_key, true},
                                           Row{"large-close-twice", End::Close, large_deck, with_key, true,
                                               Again::SameKey},
                                           Row{"large-close-then-x", End::Close, large_deck, with_key, true,
                                               Again::TitleBarClose},
                                           Row{"large-quit-twice", End::Quit, large_deck, with_key, true,
                                               Again::SameKey}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

// Four shell loops that never rest, on the processors `cpus`, for as long
// as the value lives: whatever ends the test ends them.
class BusyLoops {
 public:
  explicit BusyLoops(const std::string& cpus) {
    for (int i = 0; i < 4; ++i) {
      base::Command command("taskset", {"-c", cpus, "sh", "-c", "while :; do :; done"});
      command.out = base::Stdio::null();
      command.err = base::Stdio::null();
      command.group = base::ProcessGroup::kNewGroup;
      auto started = base::spawn(command);
      if (started) loops_.push_back(std::move(*started));
    }
  }
  [[nodiscard]] std::size_t running() const { return loops_.size(); }

 private:
  // Each is killed with its group when dropped.
  std::vector<base::Child> loops_;
};

// The last two processors this test may run on, as taskset names them.
std::string two_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> allowed;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
    }
  }
  if (allowed.size() < 2) return "0";
  return std::to_string(allowed[allowed.size() - 2]) + "," + std::to_string(allowed.back());
}

struct HeldRow {
  const char* name;
  End end;
};

void PrintTo(const HeldRow& row, std::ostream* out) { *out << row.name; }

// A slow user: the page takes long to hand its edits over, the person asks
// a second time and then leaves the question ("… Close the window without
// them?", Keep Waiting by default) unanswered for half a minute, while four
// busy loops share the application's two processors. No bound ends the
// wait meanwhile: the window is still open and nothing was cut. Once the
// page hands its edits over, they are saved and the ending goes on.
class HeldHandOver : public AppUnderXvfb, public ::testing::WithParamInterface<HeldRow> {};

TEST_P(HeldHandOver, AnUnansweredQuestionHoldsTheWindowAndTheEditIsSaved) {
  const HeldRow& row = GetParam();
  const std::string deck = small_deck();
  const fs::path file = home_.write_file(fs::path("decks") / (std::string(row.name) + ".vexa"), deck);
  const std::string cpus = two_processors();
  launcher_ = {"taskset", "-c", cpus};
  // No answers: the real question shows, and nobody answers it.
  launch({file}, "hand-over.html", "");
  const std::string report_name = std::string(row.name) + ".json";
  auto edited = report(report_name, [](const base::json& r) { return r.contains("edited") || r.contains("timedOut"); });
  ASSERT_TRUE(edited.has_value()) << "the page never reported its edit";
  ASSERT_FALSE(edited->contains("timedOut")) << edited->dump();

  BusyLoops busy(cpus);
  ASSERT_EQ(busy.running(), 4u);
  const std::string display = xvfb_->display();
  const char key = row.end == End::Close ? 'w' : 'q';
  const auto windows_named_quillora = [&] {
    auto tree = x_tool("xwininfo", {"-root", "-tree"});
    std::size_t count = 0;
    for (std::size_t at = 0; tree && (at = tree->find("\"Quillora\":", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  ASSERT_TRUE(wait_for([&] { return press_control_key(display, key); })) << "no window to press a key in";
  ASSERT_TRUE(report(report_name, [](const base::json& r) {
                const auto said = r.value("said", base::json::array());
                return std::find(said.begin(), said.end(), base::json("pagehide")) != said.end();
              }).has_value())
      << "the page never got pagehide";
  const std::size_t before_question = windows_named_quillora();
  ASSERT_TRUE(press_control_key(display, key));
  ASSERT_TRUE(wait_for([&] { return windows_named_quillora() > before_question; })) << "no question was shown";

  // The slow user's half minute: the scenario's length, not a wait for a
  // verdict.
  std::this_thread::sleep_for(30s);
  ASSERT_FALSE(app_->try_wait().has_value()) << "the application ended while the question was open";
  EXPECT_EQ(diagnostics_log().find("hand-over-cut"), std::string::npos) << diagnostics_log();
  EXPECT_EQ(base::read_file(file).value_or("<gone>"), deck) << "nothing was saved yet";

  next_step(row.name);
  std::optional<base::ExitStatus> ended;
  ASSERT_TRUE(wait_for([&] { return (ended = app_->try_wait()).has_value(); })) << "the application did not end";
  EXPECT_TRUE(ended->success()) << ended->to_string();
  EXPECT_EQ(base::read_file(file).value_or("<gone>"), with_mine(deck));
  EXPECT_FALSE(fs::exists(file.parent_path() / (std::string(row.name) + " (unsaved edits).vexa")));
  EXPECT_EQ(diagnostics_log().find("hand-over-cut"), std::string::npos) << diagnostics_log();
}

INSTANTIATE_TEST_SUITE_P(Table, HeldHandOver,
                         ::testing::Values(HeldRow{"held-close", End::Close}, HeldRow{"held-quit", End::Quit}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace quillora::e2e::hand_over

#endif
