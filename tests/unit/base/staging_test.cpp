/*
 * Exercises staged files from their creation to the sweep that clears up after dead writers. A
 * staged file is created under a temporary name, written, finished, and then renamed or linked to
 * its target; dropping it earlier removes it. Names are checked against patterns that also yield
 * the writer's process id, which the sweeps use along with locks and file age to tell a live
 * writer from a gone one. A journal notes the folders with writes in flight, so a later sweep
 * knows where to look. Tests about killed writers fork a child, wait for its byte on a pipe, and
 * kill it while it pauses.
 */
#include "base/staging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_age.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::base {
namespace {

namespace fs = std::filesystem;

using test::age;
using test::names_in;

// Uses lstat, so a link is reported as itself and not as what it leads to. The mask 07777 drops
// the file type and keeps the permission, setuid, setgid and sticky bits. A path that cannot be
// read gives 0, which fails the comparisons below.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Prefix, middle and suffix of a name. In the middle, @ stands for the writer's id and is
// reported, # for a number that is not reported, and * for text of at least one character.
constexpr StagingPattern kCodingAgentChoice{".agent-", "@-#", ".tmp"};
// Holds no writer id, so for these names the sweep has only the lock and the age to go by.
constexpr StagingPattern kRehearsal{".vexa-rehearsal-", "*", ".part"};
constexpr StagingPattern kScratch{".speech-engine-", "@-*", ""};

TEST(StagingPattern, MatchesOnlyItsShapeAndNamesTheWriters) {
  struct Case {
    std::string name;
    StagingPattern pattern;
    bool matches;
    // The ids that the @ places yield, as text; empty for a pattern without one.
    std::vector<std::string> writers;
  };
  // For names beside users' files, the token after the id must be exactly 16 hex digits: the rows
  // with 15, with 17 and with a g in it are refused. Something must also stand between the leading
  // dot and -quillora-, so ".-quillora-7-" fails while "..-quillora-7-" passes with a dot as that
  // text. Names such as ".notes.2024-999999.part" could be a user's own, and matching one would
  // expose it to the sweep.
  const std::vector<Case> cases{
      {".agent-812-0.tmp", kCodingAgentChoice, true, {"812"}},
      {".agent-812-x.tmp", kCodingAgentChoice, false, {}},
      {".agent-812.tmp", kCodingAgentChoice, false, {}},
      {".agent-812-0-1.tmp", kCodingAgentChoice, false, {}},
      {".agent--0.tmp", kCodingAgentChoice, false, {}},
      {"agent-812-0.tmp", kCodingAgentChoice, false, {}},
      {".agent-812-0.tmp.x", kCodingAgentChoice, false, {}},
      {".vexa-rehearsal-0f1e-2d3c.part", kRehearsal, true, {}},
      {".vexa-rehearsal-.part", kRehearsal, false, {}},
      {".speech-engine-77-aB3xYz", kScratch, true, {"77"}},
      {".speech-engine-77-", kScratch, false, {}},
      {".speech-engine-aB3xYz", kScratch, false, {}},
      {".talk.vexa.saveas-3-812-quillora-812-0f1e2d3c4b5a6978.part", kBesideUserFile, true, {"812"}},
      {".vexa-rehearsal-0f1e-2d3c-quillora-7-00000000000000ff.part", kBesideUserFile, true, {"7"}},
      {".notes.2024-999999.part", kBesideUserFile, false, {}},
      {".deck.vexa.12-999998.part", kBesideUserFile, false, {}},
      {".a.b.3-1.part", kBesideUserFile, false, {}},
      {".x-quillora-7-0f1e2d3c4b5a697.part", kBesideUserFile, false, {}},
      {".x-quillora-7-0f1e2d3c4b5a69788.part", kBesideUserFile, false, {}},
      {".x-quillora-7-0f1e2d3c4b5a697g.part", kBesideUserFile, false, {}},
      {".x-Quillora-7-0f1e2d3c4b5a6978.part", kBesideUserFile, false, {}},
      {"-quillora-7-0f1e2d3c4b5a6978.part", kBesideUserFile, false, {}},
      {".-quillora-7-0f1e2d3c4b5a6978.part", kBesideUserFile, false, {}},
      {"..-quillora-7-0f1e2d3c4b5a6978.part", kBesideUserFile, true, {"7"}},
      {".x.quillora-7-0f1e2d3c4b5a6978.part", kBesideUserFile, false, {}},
      {".1-2", StagingPattern{".", "@-#", ""}, true, {"1"}},
      {".talk.vexa.old-5-9.part", StagingPattern{".", "*.old-#-@", ".part"}, true, {"9"}},
      {"..old-5-9.part", StagingPattern{".", "*.old-#-@", ".part"}, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> writers;
    EXPECT_EQ(matches_staging(c.name, c.pattern, &writers), c.matches) << c.name;
    // Only a match says anything about the writers; what a refused name leaves in the list is not
    // checked.
    if (c.matches) {
      EXPECT_EQ(std::vector<std::string>(writers.begin(), writers.end()), c.writers) << c.name;
    }
  }
}

// Every name is new and unforeseeable, and of the one shape swept beside
// users' files, with this process as its writer.
TEST(StagingPattern, BesideNamesAreFreshAndOfTheSweptShape) {
  // A set drops duplicates, so its final size of 100 shows that no name came twice.
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto name = beside_staging_name(".talk.vexa.saveas-3-812");
    ASSERT_TRUE(name.has_value());
    std::vector<std::string_view> writers;
    ASSERT_TRUE(matches_staging(*name, kBesideUserFile, &writers)) << *name;
    // The stem given here ends in 812, which looks like an id too; only the one after -quillora-
    // may count as the writer.
    EXPECT_EQ(std::vector<std::string>(writers.begin(), writers.end()), std::vector<std::string>{std::to_string(::getpid())});
    EXPECT_TRUE(name->starts_with(".talk.vexa.saveas-3-812-quillora-")) << *name;
    seen.insert(*name);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// Members are initialized in the order they are declared: dir is made inside temp, and target is a
// path inside dir, so they cannot be reordered.
class StagingTest : public ::testing::Test {
 protected:
  test::TempHome temp;
  fs::path dir = temp.make_dir("folder");
  fs::path target = dir / "agent.json";
};

TEST_F(StagingTest, StagedFileBecomesTheTargetWithExactlyItsMode) {
  // Under this mask a plain open with 0640 would give 0640 & ~0077 = 0600, so finding 0640 at the
  // end shows that the mask did not decide the mode. The mask belongs to the whole process, so it
  // is put back before the first assertion can leave the test.
  const mode_t old_mask = ::umask(0077);
  auto staged = StagedFile::create(dir / staging_name(".agent-", ".tmp"), 0640);
  ::umask(old_mask);
  ASSERT_TRUE(staged.has_value());
  ASSERT_TRUE(staged->write("content"));
  ASSERT_TRUE(staged->finish());
  ASSERT_TRUE(staged->rename_to(target));
  EXPECT_EQ(temp.read_file(target), "content");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(dir), std::set<std::string>{"agent.json"});
}

TEST_F(StagingTest, DroppedOrRefusedStagingLeavesNothing) {
  {
    // Neither finished nor renamed, so leaving this block must remove the file along with the
    // half-written content.
    auto staged = StagedFile::create(dir / ".x.tmp");
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(staged->write("half"));
  }
  EXPECT_TRUE(names_in(dir).empty());

  temp.write_file(target, "theirs");
  auto staged = StagedFile::create(dir / ".y.tmp");
  ASSERT_TRUE(staged.has_value());
  ASSERT_TRUE(staged->finish());
  // Unlike a rename, which would replace the target, a link fails with EEXIST when the name is
  // taken.
  auto linked = staged->link_to(target);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), EEXIST);
  EXPECT_EQ(temp.read_file(target), "theirs");
  // The staged object is still in scope here, so the refused link itself must already have removed
  // .y.tmp, not the destructor.
  EXPECT_EQ(names_in(dir), std::set<std::string>{"agent.json"});

  // A link planted at the staged name is never written through.
  ASSERT_EQ(::symlink(target.c_str(), (dir / ".z.tmp").c_str()), 0);
  auto planted = StagedFile::create(dir / ".z.tmp");
  ASSERT_FALSE(planted.has_value());
  EXPECT_EQ(planted.error(), EEXIST);
  EXPECT_EQ(temp.read_file(target), "theirs");
}

// What a writer killed during its write leaves is removed by the sweep;
// a live writer's file, a link, a folder and other names stay.
TEST_F(StagingTest, SweepRemovesOnlyWhatGoneWritersLeft) {
  const std::string dead = std::to_string(test::gone_pid());
  const std::string own = std::to_string(::getpid());
  temp.write_file("elsewhere/precious", "keep");
  struct Case {
    std::string name;
    bool aged;
    bool removed;
  };
  // All rows lie in the folder together for a single sweep, so no two may share a name. The two
  // rows with this process's id differ only in number and age, which shows that a running id alone
  // does not keep an old file.
  const std::vector<Case> cases{
      {".agent-" + dead + "-3.tmp", false, true},
      {".agent-" + own + "-3.tmp", false, false},         // this very process writes it
      {".agent-" + own + "-4.tmp", true, true},           // the id now names a newer process
      {".vexa-rehearsal-abc.part", true, true},           // no writer holds its lock
      {".vexa-rehearsal-fresh.part", false, false},       // too new to judge by the lock alone
      {".agent-" + dead + "-3.tmp.keep", false, false},
      {"agent-" + dead + "-3.tmp", false, false},
  };
  for (const auto& c : cases) {
    temp.write_file(dir / c.name, "left over");
    if (c.aged) age(dir / c.name);
  }
  // A held staging file stays whatever its age.
  auto held = StagedFile::create(dir / ".vexa-rehearsal-held.part");
  ASSERT_TRUE(held.has_value());
  age(held->path());
  // The link and the folder below carry a dead writer's id and match the pattern in full, so only
  // their file type can keep them.
  const std::string link = ".agent-" + dead + "-5.tmp";
  ASSERT_EQ(::symlink(temp.path("elsewhere/precious").c_str(), (dir / link).c_str()), 0);
  fs::create_directory(dir / (".agent-" + dead + "-6.tmp"));

  static constexpr StagingPattern kPatterns[] = {kCodingAgentChoice, kRehearsal};
  remove_stale_staged(dir, kPatterns);

  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(held->path()));
  EXPECT_TRUE(fs::is_symlink(dir / link));
  EXPECT_EQ(temp.read_file("elsewhere/precious"), "keep");
  EXPECT_TRUE(fs::is_directory(dir / (".agent-" + dead + "-6.tmp")));
}

// A writer killed with SIGKILL in the middle of its write: while it lives
// its file stays, once it is dead the next sweep removes it, with or
// without its id in the name.
TEST_F(StagingTest, WriterKilledMidWriteLeavesNothingAfterTheSweep) {
  static constexpr StagingPattern kPatterns[] = {kCodingAgentChoice, kRehearsal, kBesideUserFile};
  // 0 puts the writer's id in the name, 1 has no id and depends on the lock, and 2 uses the shape
  // swept beside users' files.
  for (const int kind : {0, 1, 2}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::close(ready[0]);
      const std::string name = kind == 0   ? staging_name(".agent-", ".tmp")
                               : kind == 1 ? ".vexa-rehearsal-crash.part"
                                           : beside_staging_name(".talk.vexa").value_or("");
      // Created after the fork, so only the child has the file open and the child's death alone
      // gives up its hold on it.
      auto staged = StagedFile::create(dir / name);
      // The child leaves through _exit on every path, so it runs no destructors or exit handlers
      // and never returns into the test runner.
      if (!staged || !staged->write(std::string(1 << 16, 'x'))) ::_exit(1);
      if (::write(ready[1], "1", 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child's file is written. The parent has closed its own write end by now, so
    // a child that fails early makes this read return 0 instead of blocking forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(names_in(dir).size(), 1u);
    const fs::path left = dir / *names_in(dir).begin();
    age(left);  // only the writer's life may keep it now

    remove_stale_staged(dir, kPatterns);
    EXPECT_TRUE(fs::exists(left)) << "a live writer's file went: " << left;

    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    // Reaping matters: a killed child that has not been waited for stays a zombie and its id still
    // counts as existing, so a sweep that checks the id could take the writer for alive.
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
    remove_stale_staged(dir, kPatterns);
    EXPECT_TRUE(names_in(dir).empty()) << left;
  }
}

// A write's folder is noted while its staged file exists. A writer killed
// in between leaves a note that leads the sweep to its folder once, then
// goes; a live writer's note stays and its folder is not visited.
TEST_F(StagingTest, JournalLeadsTheSweepToFoldersOfKilledWritesOnly) {
  const StagingJournal journal(dir / "journal");
  const fs::path live_folder = temp.make_dir("live");
  const fs::path killed_folder = temp.make_dir("killed");
  // This process's own note, held through both sweeps, is the live one that must outlast them.
  auto held = journal.note(live_folder);
  ASSERT_TRUE(held);
  EXPECT_EQ(mode_of(journal.folder()), 0700u);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(ready[0]);
    auto note = journal.note(killed_folder);
    if (!note || ::write(ready[1], "1", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  std::vector<fs::path> visited;
  journal.sweep([&](const fs::path& folder) { visited.push_back(folder); });
  EXPECT_TRUE(visited.empty()) << "a live writer's folder was swept";
  // One note from this process and one from the child, which is still running at this point.
  EXPECT_EQ(names_in(journal.folder()).size(), 2u);

  ASSERT_EQ(::kill(writer, SIGKILL), 0);
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  journal.sweep([&](const fs::path& folder) { visited.push_back(folder); });
  // The list was empty after the first sweep, so this entry comes from the second one, after the
  // child's death.
  EXPECT_EQ(visited, std::vector<fs::path>{killed_folder});
  EXPECT_EQ(names_in(journal.folder()), std::set<std::string>{held->path().filename().string()});

  held.reset();
  EXPECT_TRUE(names_in(journal.folder()).empty()) << "a finished write's note stayed";
}

// One note per folder, not per write: writes that overlap in a folder
// share its note, which stays until the last of them ends; 200 writes in
// flight in one folder when their writer is killed lead the sweep there
// once. Notes that earlier versions kept per write lead there once too.
TEST_F(StagingTest, JournalKeepsOneNotePerFolderAndSweepsItOnce) {
  const StagingJournal journal(dir / "journal");
  const fs::path saved = temp.make_dir("saved");
  const fs::path other = temp.make_dir("other");

  auto first = journal.note(saved);
  // The copied journal is a temporary that ends with this statement, while the note it gave lives
  // on.
  auto second = StagingJournal(journal).note(saved);  // a copy of the journal shares its notes
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->path(), second->path());
  EXPECT_EQ(names_in(journal.folder()).size(), 1u);
  first.reset();
  EXPECT_EQ(names_in(journal.folder()), std::set<std::string>{second->path().filename().string()})
      << "the note went while a write in its folder was still in flight";
  second.reset();
  EXPECT_TRUE(names_in(journal.folder()).empty()) << "the last write's end left its note";

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(ready[0]);
    // Keeps all 201 notes alive until the kill; a note dropped inside the loop would end its write
    // at once and leave nothing to sweep.
    std::vector<StagingJournal::Note> in_flight;
    for (int i = 0; i < 200; ++i) in_flight.push_back(journal.note(saved));
    in_flight.push_back(journal.note(other));
    if (std::ranges::any_of(in_flight, [](const auto& note) { return !note; })) ::_exit(1);
    if (::write(ready[1], "1", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(names_in(journal.folder()).size(), 2u) << "one note per folder";
  ASSERT_EQ(::kill(writer, SIGKILL), 0);
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);

  const std::string dead = std::to_string(test::gone_pid());
  // Notes in the per-write form: the name carries a dead writer's id and a number, and the content
  // is the folder's path. With the killed child's note, three notes now lead to the same folder.
  for (const char* n : {"1", "2"}) temp.write_file(journal.folder() / ("." + dead + "-" + n + ".folder"), saved.string(), 0600);

  std::vector<fs::path> visited;
  journal.sweep([&](const fs::path& folder) { visited.push_back(folder); });
  // The order of the visits is not part of what is tested, so both lists are sorted. Duplicates
  // are kept, so a second visit to the saved folder would fail the comparison.
  std::ranges::sort(visited);
  std::vector<fs::path> expected{saved, other};
  std::ranges::sort(expected);
  EXPECT_EQ(visited, expected);
  EXPECT_TRUE(names_in(journal.folder()).empty());
}

TEST_F(StagingTest, FolderSweepRemovesGoneWritersTreesOnly) {
  const std::string dead = std::to_string(test::gone_pid());
  const std::string own = std::to_string(::getpid());
  const std::string gone_name = ".speech-engine-" + dead + "-aB3xYz";
  temp.write_file(dir / gone_name / "inner" / "file.wav", "x");
  temp.write_file(dir / (".speech-engine-" + own + "-live00") / "file.wav", "x");
  temp.write_file("elsewhere/keep/file", "keep");
  // A link with a matching name at the top level stays, unlike the one inside the removed tree,
  // which goes with it.
  const std::string linked = ".speech-engine-" + dead + "-linked";
  ASSERT_EQ(::symlink(temp.path("elsewhere/keep").c_str(), (dir / linked).c_str()), 0);
  // A link inside a removed tree goes, and what it leads to stays.
  ASSERT_EQ(::symlink(temp.path("elsewhere/keep").c_str(), (dir / gone_name / "out").c_str()), 0);
  // A plain file whose name matches the scratch pattern: this sweep takes folders only, so it
  // stays.
  temp.write_file(dir / (".speech-engine-" + dead + "-file"), "a file");

  static constexpr StagingPattern kPatterns[] = {kScratch};
  remove_stale_folders(dir, kPatterns);

  EXPECT_EQ(names_in(dir), (std::set<std::string>{".speech-engine-" + own + "-live00", linked,
                                                  ".speech-engine-" + dead + "-file"}));
  // Both links lead to this folder, so the file would be gone if the removal had followed either
  // of them.
  EXPECT_EQ(temp.read_file("elsewhere/keep/file"), "keep");
}

}  // namespace
}  // namespace quillora::base
