// The deck's file changes under the window, or cannot be written: one table
// of what a person and other programs do, and for every row the check that
// no byte of either side is lost: what the other program wrote stays in
// the file, and the window's edits stay in the window or in a copy beside
// the deck.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/app_fixture.h"
#include "support/eventually.h"
#include "support/same_bytes.h"
#include "support/x11_input.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kDeck = "===\ntitle: Talk\n===\n[title: One]\n+++\n[title: Two]\n";
// "café" in Latin-1: not UTF-8.
constexpr std::string_view kLatin1Deck = "===\ntitle: caf\xe9\n===\n[title: caf\xe9]\n";

class FileChanged;

struct Row {
  const char* name;
  std::string deck;
  std::vector<std::pair<std::string, std::string>> env;
  // What the test does while the page plays its part; checks what the
  // page showed.
  std::function<void(FileChanged&, const fs::path& deck)> act;
  // The file at the end: what the other side left there.
  std::function<std::string(const std::string& deck)> theirs;
  // The window's edits at the end, if it had any: in the window itself
  // (`in_window`) or in the copy beside the deck.
  std::optional<std::string> mine;
  bool in_window = false;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class FileChanged : public AppUnderXvfb, public ::testing::WithParamInterface<Row> {
 public:
  base::json until_report(const std::string& key) {
    auto r = report(std::string(GetParam().name) + ".json",
                    [&](const base::json& j) { return j.contains(key) || j.contains("timedOut"); });
    if (!r) ADD_FAILURE() << "the page never reported " << key;
    if (r && r->contains("timedOut")) ADD_FAILURE() << r->dump();
    return r.value_or(base::json::object());
  }

  // Another program appends to the deck, as a command in a terminal would.
  void append_from_shell(const fs::path& deck, const std::string& line) {
    base::Command command("/bin/sh", {"-c", "printf '%s\\n' \"$1\" >> \"$2\"", "sh", line, deck.string()});
    auto ran = base::run(command);
    ASSERT_TRUE(ran && ran->status.success());
  }

  // The quit path of the menu and of a logout: SIGTERM.
  void quit_and_wait() {
    ASSERT_TRUE(app_->kill(SIGTERM));
    std::optional<base::ExitStatus> ended;
    ASSERT_TRUE(test::eventually([&] { return (ended = app_->try_wait()).has_value(); }))
        << "the application did not quit";
  }

  bool running() { return app_ && !app_->try_wait(); }
  std::string display() const { return xvfb_->display(); }

  fs::path moved_to_;
  base::json seen_;
};

TEST_P(FileChanged, NoByteOfEitherSideIsLost) {
  const Row& row = GetParam();
  const fs::path deck = home_.write_file(fs::path("rows") / row.name / (std::string(row.name) + ".vexa"), row.deck);
  launch({deck}, "changed.html", "[]", row.env);
  row.act(*this, deck);

  const fs::path file = moved_to_.empty() ? deck : moved_to_;
  EXPECT_TRUE(test::same_bytes(base::read_file(file).value_or("<gone>"), row.theirs(row.deck))) << "the other side's bytes";
  const fs::path copy = file.parent_path() / (std::string(row.name) + " (unsaved edits).vexa");
  if (!row.mine) {
    EXPECT_FALSE(fs::exists(copy)) << "a copy with nothing to keep";
  } else if (row.in_window) {
    EXPECT_EQ(seen_["text"], *row.mine) << "the window's edits";
  } else {
    EXPECT_TRUE(test::same_bytes(base::read_file(copy).value_or("<no copy>"), *row.mine)) << "the window's edits beside the deck";
  }
}

std::string unchanged(const std::string& deck) { return deck; }
std::string with_theirs(const std::string& deck) { return deck + "theirs\n"; }

const Row kRows[] = {
    // A command in the Terminal while the window keeps the focus; then
    // Save with nothing edited.
    {"outside", std::string(kDeck), {},
     [](FileChanged& t, const fs::path& deck) {
       (void)t.until_report("ready");
       t.append_from_shell(deck, "theirs");
       t.seen_ = t.until_report("afterSave");
       EXPECT_EQ(t.seen_["shown"], std::string(kDeck) + "theirs\n") << "the window shows the change at once";
       EXPECT_EQ(t.seen_["afterSave"], "There are no edits to save.");
     },
     with_theirs, std::nullopt},
    // Another program writes while the window holds edits; the question it
    // raises is still open at Quit.
    {"conflict", std::string(kDeck), {},
     [](FileChanged& t, const fs::path& deck) {
       (void)t.until_report("edited");
       t.append_from_shell(deck, "theirs");
       t.seen_ = t.until_report("asked");
       EXPECT_NE(t.seen_["asked"].get<std::string>().find("changed on disk"), std::string::npos) << t.seen_.dump();
       t.quit_and_wait();
     },
     with_theirs, std::string(kDeck) + "mine\n"},
    // The save at close fails (the deck's folder went away): the window
    // stays with the edits and asks what to do.
    {"failed", std::string(kDeck), {},
     [](FileChanged& t, const fs::path& deck) {
       (void)t.until_report("edited");
       const fs::path away = deck.parent_path().parent_path() / "failed-away";
       fs::rename(deck.parent_path(), away);
       t.moved_to_ = away / deck.filename();
       ASSERT_TRUE(test::eventually([&] { return press_control_key(t.display(), 'w'); }));
       t.seen_ = t.until_report("asked");
       EXPECT_TRUE(t.running()) << "the window closed with its edits";
     },
     unchanged, std::string(kDeck) + "mine\n", true},
    // A Latin-1 deck: a warning, Save without edits writes nothing, and an
    // edit not confirmed goes beside the deck at Quit.
    {"latin1", std::string(kLatin1Deck), {},
     [](FileChanged& t, const fs::path&) {
       t.seen_ = t.until_report("edited");
       EXPECT_NE(t.seen_["warning"].get<std::string>().find("not UTF-8"), std::string::npos) << t.seen_.dump();
       EXPECT_EQ(t.seen_["afterSave"], "There are no edits to save.");
       t.quit_and_wait();
     },
     unchanged, "===\ntitle: caf\uFFFD\n===\n[title: caf\uFFFD]\nmine\n"},
    // Quit while a large deck's save takes longer than the hand-over time.
    // The quit may wait far longer than a person would: only the save's end
    // ends the wait on a busy machine.
    {"large", "", {{"VEXA_STANDIN_WRITE_DELAY_MS", "2500"}, {"QUILLORA_TEST_SAVE_WAIT_MS", "300000"}},
     [](FileChanged& t, const fs::path&) {
       (void)t.until_report("edited");
       t.quit_and_wait();
     },
     [](const std::string& deck) { return deck + "+++\n[title: Kept through a slow save]\n"; }, std::nullopt},
};

// 24,000 pages, about 20 MB.
Row large_deck(Row row) {
  if (std::string_view(row.name) != "large") return row;
  std::string deck = "===\ntitle: Large\n===\n";
  for (int page = 1; page <= 24'000; ++page) {
    deck += "+++\n[title: Page " + std::to_string(page) + "]\n";
    deck += std::string(840, 'x') + "\n";
  }
  row.deck = std::move(deck);
  return row;
}

INSTANTIATE_TEST_SUITE_P(Table, FileChanged,
                         ::testing::ValuesIn([] {
                           std::vector<Row> rows;
                           for (const Row& row : kRows) rows.push_back(large_deck(row));
                           return rows;
                         }()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillora::e2e

#endif
