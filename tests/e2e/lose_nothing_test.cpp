// Both sides of a change under the window: what another program (or a Git
// pull) wrote, and what the window holds. One table of what a person does,
// and for every row the check that no byte of either side is lost (the
// files at the end, byte for byte, and the window's text where it stays
// there) and what the window said.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/unique_fd.h"
#include "support/app_fixture.h"
#include "support/eventually.h"
#include "support/git_app.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e::lose_nothing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kDeck = "===\ntitle: Talk\n===\n[title: One]\n+++\n[title: Two]\n";

std::string deck_with(std::string_view line) { return std::string(kDeck) + std::string(line) + "\n"; }

class LoseNothing;

// Where a row's files are: the deck the window opened, and the folder it
// lies in.
struct Paths {
  fs::path deck;
  fs::path folder() const { return deck.parent_path(); }
  fs::path beside(std::string_view what) const {
    return folder() / (deck.stem().string() + " (" + std::string(what) + ")" + deck.extension().string());
  }
};

// A file at the end: its bytes, or none when it must not exist.
struct FileAtEnd {
  fs::path path;
  std::optional<std::string> bytes;
};

struct Row {
  const char* name;
  // What the test does while the page plays its part (the page's part is
  // the function of lose-nothing.html named like the row); checks what the
  // window said.
  std::function<void(LoseNothing&, const Paths&)> act;
  // Every file that holds a side, and every name that must stay free.
  std::function<std::vector<FileAtEnd>(const LoseNothing&, const Paths&)> files;
  // How the application is started: the deck alone, in a folder of its own
  // (a row can set up a repository around it first).
  std::function<void(LoseNothing&, const Paths&)> prepare = nullptr;
  // Dialog answers the row needs (Save As…).
  std::function<base::json(const LoseNothing&)> dialogs = nullptr;
  // What the application's environment adds for the row.
  std::vector<std::pair<std::string, std::string>> env = {};
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

bool contains(const base::json& report, const char* key, std::string_view text) {
  return report.contains(key) && report[key].is_string() &&
         report[key].get<std::string>().find(text) != std::string::npos;
}

class LoseNothing : public GitAppUnderXvfb, public ::testing::WithParamInterface<Row> {
 public:
  base::json until_report(const std::string& key) {
    auto r = report(std::string(GetParam().name) + ".json",
                    [&](const base::json& j) { return j.contains(key) || j.contains("timedOut"); });
    if (!r) ADD_FAILURE() << "the page never reported " << key;
    if (r && r->contains("timedOut")) ADD_FAILURE() << r->dump();
    return r.value_or(base::json::object());
  }

  // Another program appends to the deck, as a command in a terminal would.
  static void append_from_shell(const fs::path& deck, const std::string& line) {
    base::Command command("/bin/sh", {"-c", "printf '%s\\n' \"$1\" >> \"$2\"", "sh", line, deck.string()});
    auto ran = base::run(command);
    ASSERT_TRUE(ran && ran->status.success());
  }

  fs::path rescued() const { return home_.root() / "rescued.vexa"; }
  fs::path moved_to() const { return home_.root() / "elsewhere" / "moved.vexa"; }
  fs::path gate() const { return home_.root() / "upload-gate"; }
  fs::path started() const { return home_.root() / "upload-started"; }

  // The deck in a clone of a bare repository, and a commit waiting there
  // to be pulled; git's upload-pack for the clone holds the pull until the
  // test lets it go on, so the test decides when the pull ends.
  void repository_with_a_pull_waiting(const Paths& paths) {
    home_.write_file(home_.home() / ".gitconfig",
                     "[user]\n\tname = Ada Author\n\temail = ada@example.invalid\n[init]\n\tdefaultBranch = main\n");
    const fs::path bare = home_.root() / "origin.git";
    git(home_.root(), {"init", "-q", "--bare", bare.string()});
    git(paths.folder(), {"init", "-q"});
    git(paths.folder(), {"add", paths.deck.filename().string()});
    git(paths.folder(), {"commit", "-q", "-m", "Talk"});
    git(paths.folder(), {"remote", "add", "origin", bare.string()});
    git(paths.folder(), {"push", "-q", "-u", "origin", "main"});
    git(home_.root(), {"clone", "-q", bare.string(), "other"});
    home_.write_file(home_.root() / "other" / paths.deck.filename(), deck_with("pulled"));
    git(home_.root() / "other", {"commit", "-q", "-am", "Pulled"});
    git(home_.root() / "other", {"push", "-q"});
    ASSERT_EQ(::mkfifo(gate().c_str(), 0600), 0);
    const fs::path wrapper = home_.write_file(
        "upload-pack", "#!/bin/sh\n: > \"" + started().string() + "\"\nread go < \"" + gate().string() +
                           "\"\nexec git-upload-pack \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    git(paths.folder(), {"config", "remote.origin.uploadpack", wrapper.string()});
  }

  // Lets the held pull go on.
  void release_pull() {
    base::UniqueFd writer;
    ASSERT_TRUE(test::eventually([&] {
      writer = base::UniqueFd(::open(gate().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return writer.valid();
    })) << "git's upload-pack never waited at the gate";
    ASSERT_EQ(::write(writer.get(), "go\n", 3), 3);
  }

  std::string git_in(const fs::path& folder, std::vector<std::string> args) { return git(folder, std::move(args)); }
  void go_on(const std::string& step) { next_step(step); }
  fs::path kept_record() const {
    return home_.home() / "Library" / "Application Support" / "com.quillora.desktop" / "kept-copies";
  }
  void write_private(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    home_.write_file(path, bytes);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }
  bool pull_reached_git() const {
    return test::eventually([&] { return fs::exists(started()); });
  }

  // The session host serving `deck`, found by its command line.
  static std::optional<pid_t> host_of(const fs::path& deck) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
      const std::string line = base::read_file(entry.path() / "cmdline").value_or("");
      if (line.find("serve") != std::string::npos && line.find(deck.string()) != std::string::npos) {
        return static_cast<pid_t>(std::stol(name));
      }
    }
    return std::nullopt;
  }
  fs::path victim() const { return home_.root() / "victim"; }
  // The quit path of the menu and of a logout (SIGTERM), then a new start
  // on the same deck.
  void quit_then_start_again(const Paths& paths) {
    ASSERT_TRUE(app_->kill(SIGTERM));
    std::optional<base::ExitStatus> ended;
    ASSERT_TRUE(test::eventually([&] { return (ended = app_->try_wait()).has_value(); }))
        << "the application did not quit";
    EXPECT_TRUE(ended->success()) << ended->to_string();
    after_quit_ = base::read_file(kept_record()).value_or("<no list>");
    kept_at_quit_ = base::read_file(paths.beside("unsaved edits")).value_or("<no copy>");
    next_step("again");
    launch({paths.deck}, "lose-nothing.html");
  }
  fs::path secret() const { return home_.root() / "private" / "notes.txt"; }

  static fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

  base::json seen_;
  std::string after_quit_;
  std::string kept_at_quit_;
};

TEST_P(LoseNothing, NoByteOfEitherSideIsLost) {
  const Row& row = GetParam();
  const Paths paths{home_.write_file(fs::path("rows") / row.name / (std::string(row.name) + ".vexa"), kDeck)};
  if (row.prepare) row.prepare(*this, paths);
  if (HasFatalFailure()) return;
  launch({paths.deck}, "lose-nothing.html", row.dialogs ? row.dialogs(*this).dump() : "[]", row.env);
  row.act(*this, paths);
  if (HasFatalFailure()) return;
  seen_ = until_report("done");

  for (const auto& [path, bytes] : row.files(*this, paths)) {
    if (bytes) {
      EXPECT_EQ(base::read_file(path).value_or("<none>"), *bytes) << path;
    } else {
      EXPECT_FALSE(fs::exists(path)) << path << " holds " << base::read_file(path).value_or("?");
    }
  }
}

// The other program's change and the window's edits.
const std::string kTheirs = deck_with("theirs");
const std::string kMine = deck_with("mine");

const Row kRows[] = {
    {"keep-save",
     [](LoseNothing& t, const Paths& p) {
       (void)t.until_report("edited");
       LoseNothing::append_from_shell(p.deck, "theirs");
       auto seen = t.until_report("done");
       EXPECT_TRUE(contains(seen, "asked", "keep-save (changed on disk).vexa")) << seen.dump();
       EXPECT_TRUE(contains(seen, "asked", "keep-save (unsaved edits).vexa")) << seen.dump();
       EXPECT_TRUE(contains(seen, "kept", p.beside("changed on disk").string())) << seen.dump();
     },
     [](const LoseNothing&, const Paths& p) {
       return std::vector<FileAtEnd>{{p.deck, kMine}, {p.beside("changed on disk"), kTheirs},
                                     {p.beside("unsaved edits"), std::nullopt}};
     }},
    {"load",
     [](LoseNothing& t, const Paths& p) {
       (void)t.until_report("edited");
       LoseNothing::append_from_shell(p.deck, "theirs");
       auto seen = t.until_report("done");
       EXPECT_EQ(seen["shown"], kTheirs) << "the window shows the version on disk";
       EXPECT_TRUE(contains(seen, "loaded", p.beside("unsaved edits").string())) << seen.dump();
     },
     [](const LoseNothing&, const Paths& p) {
       return std::vector<FileAtEnd>{{p.deck, kTheirs}, {p.beside("unsaved edits"), kMine},
                                     {p.beside("changed on disk"), std::nullopt}};
     }},
    {"save-asked",
     [](LoseNothing& t, const Paths& p) {
       (void)t.until_report("edited");
       LoseNothing::append_from_shell(p.deck, "theirs");
       auto seen = t.until_report("done");
       EXPECT_EQ(seen["whileAsked"], kTheirs) << "a save pressed during the question wrote before the answer";
       EXPECT_TRUE(contains(seen, "kept", p.beside("changed on disk").string())) << seen.dump();
     },
     [](const LoseNothing&, const Paths& p) {
       return std::vector<FileAtEnd>{{p.deck, kMine}, {p.beside("changed on disk"), kTheirs},
                                     {p.beside("unsaved edits"), std::nullopt}};
     }},
    {"save-pull",
     [](LoseNothing& t, const Paths& p) {
       (void)t.until_report("edited");
       t.go_on("pull");
       (void)t.until_report("pulling");
       ASSERT_TRUE(t.pull_reached_git()) << "the pull never reached git";
       t.go_on("save");
       auto waiting = t.until_report("waiting");
       EXPECT_TRUE(contains(waiting, "waiting", "waits for the Git pull")) << waiting.dump();
       EXPECT_EQ(base::read_file(p.deck).value_or(""), kDeck) << "the save landed inside the pull";
       t.release_pull();
       auto seen = t.until_report("done");
       EXPECT_EQ(seen["shown"], deck_with("pulled")) << "the window shows the pulled text";
       EXPECT_TRUE(contains(seen, "asked", "changed on disk")) << seen.dump();
       EXPECT_EQ(t.git_in(p.folder(), {"log", "-1", "--format=%s"}), "Pulled\n");
     },
     [](const LoseNothing&, const Paths& p) {
       return std::vector<FileAtEnd>{{p.deck, deck_with("pulled")}, {p.beside("unsaved edits"), kMine}};
     },
     [](LoseNothing& t, const Paths& p) { t.repository_with_a_pull_waiting(p); }},
    {"moved",
     [](LoseNothing& t, const Paths& p) {
       (void)t.until_report("edited");
       fs::create_directories(t.moved_to().parent_path());
       fs::rename(p.deck, t.moved_to());
       auto seen = t.until_report("done");
       EXPECT_TRUE(contains(seen, "line", p.deck.string())) << seen.dump();
       EXPECT_TRUE(contains(seen, "asked", "moved.vexa is no longer at " + p.deck.string())) << seen.dump();
     },
     [](const LoseNothing& t, const Paths& p) {
       return std::vector<FileAtEnd>{{t.moved_to(), std::string(kDeck)}, {t.rescued(), kMine}, {p.deck, std::nullopt}};
     },
     nullptr,
     [](const LoseNothing& t) {
       return base::json::array({{{"dialog", "save"}, {"answer", t.rescued().string()}}});
     }},
    {"deleted",
     [](LoseNothing& t, const Paths& p) {
       (void)t.until_report("edited");
       fs::remove(p.deck);
       auto seen = t.until_report("done");
       EXPECT_TRUE(contains(seen, "line", p.deck.string())) << seen.dump();
       EXPECT_TRUE(contains(seen, "asked", "deleted.vexa is no longer at " + p.deck.string())) << seen.dump();
       EXPECT_EQ(seen["offered"], base::json::array({"Save As…", "Cancel"})) << seen.dump();
       EXPECT_EQ(seen["text"], kMine) << "the edits stay in the window";
       EXPECT_EQ(seen["stillEdited"], true);
     },
     [](const LoseNothing&, const Paths& p) {
       return std::vector<FileAtEnd>{{p.deck, std::nullopt}};
     }},
    // A deck only its owner may read: the save and the copy of the other
    // side stay so.
    {"private",
     [](LoseNothing& t, const Paths& p) {
       (void)t.until_report("edited");
       LoseNothing::append_from_shell(p.deck, "theirs");
       auto seen = t.until_report("done");
       EXPECT_TRUE(contains(seen, "kept", p.beside("changed on disk").string())) << seen.dump();
       constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
       EXPECT_EQ(LoseNothing::mode_of(p.deck), kOwnerOnly) << "the saved deck";
       EXPECT_EQ(LoseNothing::mode_of(p.beside("changed on disk")), kOwnerOnly) << "the copy of the other side";
     },
     [](const LoseNothing&, const Paths& p) {
       return std::vector<FileAtEnd>{{p.deck, kMine}, {p.beside("changed on disk"), kTheirs}};
     },
     [](LoseNothing&, const Paths& p) { fs::permissions(p.deck, fs::perms::owner_read | fs::perms::owner_write); }},
    // Someone who may write the deck's folder planted a link where the
    // session host used to stage its save: the save goes through, the
    // deck stays a file of its own and the link's target is untouched.
    {"planted",
     [](LoseNothing& t, const Paths& p) {
       (void)t.until_report("edited");
       const auto host = LoseNothing::host_of(p.deck);
       ASSERT_TRUE(host) << "no session host serves " << p.deck;
       fs::create_symlink(t.victim(), p.folder() / fmt::format(".{}.{}.part", p.deck.filename().string(), *host));
       t.go_on("save");
       (void)t.until_report("done");
       EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.deck))) << "the deck became a link";
     },
     [](const LoseNothing& t, const Paths& p) {
       return std::vector<FileAtEnd>{{p.deck, kMine}, {t.victim(), std::string("someone else's file\n")}};
     },
     [](LoseNothing& t, const Paths&) { t.write_private(t.victim(), "someone else's file\n"); }},
    // A quit cut the page's save short (the host holds it): the text the
    // page handed over is kept beside the deck, and the next start names
    // that copy, once.
    {"cut",
     [](LoseNothing& t, const Paths& p) {
       (void)t.until_report("edited");
       t.quit_then_start_again(p);
       EXPECT_EQ(t.kept_at_quit_, kMine) << "the handed-over text beside the deck";
       struct stat copy_st {};
       ASSERT_EQ(::lstat(p.beside("unsaved edits").c_str(), &copy_st), 0);
       EXPECT_EQ(t.after_quit_,
                 fmt::format("{} {} {}\n", copy_st.st_dev, copy_st.st_ino, p.beside("unsaved edits").string()))
           << "the list of copies to name: the copy, and which file it is";
       auto seen = t.until_report("done");
       const std::string line = seen.value("line", "");
       const std::string copy = p.beside("unsaved edits").string();
       EXPECT_NE(line.find(copy), std::string::npos) << seen.dump();
       EXPECT_EQ(line.find(copy), line.rfind(copy)) << "named twice: " << line;
       EXPECT_FALSE(fs::exists(t.kept_record())) << "the list is told once";
     },
     [](const LoseNothing&, const Paths& p) {
       return std::vector<FileAtEnd>{{p.deck, std::string(kDeck)}, {p.beside("unsaved edits"), kMine},
                                     {p.beside("unsaved edits 2"), std::nullopt}};
     },
     nullptr, nullptr,
     {{"VEXA_STANDIN_WRITE_DELAY_MS", "600000"}}},
    // Someone who may write the deck's folder replaced the deck by a link
    // to a file of the user's that only the user can reach (0644 in a
    // 0700 folder): Keep my edits copies none of it into the folder.
    {"linked",
     [](LoseNothing& t, const Paths& p) {
       (void)t.until_report("edited");
       fs::remove(p.deck);
       fs::create_symlink(t.secret(), p.deck);
       auto seen = t.until_report("done");
       EXPECT_TRUE(contains(seen, "refused", p.deck.string())) << seen.dump();
       EXPECT_TRUE(fs::is_symlink(p.deck));
       std::vector<std::string> names;
       for (const auto& entry : fs::directory_iterator(p.folder())) names.push_back(entry.path().filename().string());
       EXPECT_EQ(names, std::vector<std::string>{"linked.vexa"}) << "a copy was made beside the deck";
     },
     [](const LoseNothing& t, const Paths& p) {
       return std::vector<FileAtEnd>{{t.secret(), std::string("the user's own\n")},
                                     {p.beside("changed on disk"), std::nullopt},
                                     {p.beside("unsaved edits"), std::nullopt}};
     },
     [](LoseNothing& t, const Paths&) {
       fs::create_directories(t.secret().parent_path());
       fs::permissions(t.secret().parent_path(), fs::perms::owner_all);
       t.write_private(t.secret(), "the user's own\n");
       fs::permissions(t.secret(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
     }},
    // A quit kept a copy without a window left to say so: the next start
    // names it, once.
    {"announced",
     [](LoseNothing& t, const Paths& p) {
       auto seen = t.until_report("done");
       EXPECT_TRUE(contains(seen, "line", p.beside("unsaved edits").string())) << seen.dump();
       EXPECT_FALSE(fs::exists(t.kept_record())) << "the list is told once";
     },
     [](const LoseNothing&, const Paths& p) {
       return std::vector<FileAtEnd>{{p.deck, std::string(kDeck)}, {p.beside("unsaved edits"), kMine}};
     },
     [](LoseNothing& t, const Paths& p) {
       t.write_private(p.beside("unsaved edits"), kMine);
       t.write_private(t.kept_record(), p.beside("unsaved edits").string() + "\n");
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, LoseNothing, ::testing::ValuesIn(kRows),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace quillora::e2e::lose_nothing

#endif
