#include "present/atomic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/temp_home.h"

namespace quillora::present {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(TempPath, HiddenSiblingNamedAfterTargetAndTag) {
  EXPECT_EQ(temp_path("/Users/a/talk.vexa", "saveas-3-812"), fs::path("/Users/a/.talk.vexa.saveas-3-812.part"));
  EXPECT_EQ(temp_path("/Users/a/", "t"), fs::path("/Users/a/..t.part"));
  EXPECT_EQ(temp_path("/d/\xff.vexa", "t"), fs::path("/d/.\uFFFD.vexa.t.part"));
}

class WriteAtomic : public ::testing::Test {
 protected:
  test::TempHome temp_;
  fs::path folder_ = temp_.make_dir("decks");
};

TEST_F(WriteAtomic, CreatesAndReplacesLeavingOnlyTheTarget) {
  const fs::path target = folder_ / "talk.vexa";
  ASSERT_TRUE(write_atomic(target, "first", "new-1-9").has_value());
  EXPECT_EQ(temp_.read_file(target), "first");
  ASSERT_TRUE(write_atomic(target, "second, longer", "saveas-2-9").has_value());
  EXPECT_EQ(temp_.read_file(target), "second, longer");
  ASSERT_TRUE(write_atomic(target, "", "saveas-3-9").has_value());
  EXPECT_EQ(temp_.read_file(target), "");
  EXPECT_THAT(names_in(folder_), ::testing::ElementsAre("talk.vexa"));
}

TEST_F(WriteAtomic, AMissingFolderFailsNamingTheTarget) {
  const fs::path target = folder_ / "gone" / "talk.vexa";
  auto written = write_atomic(target, "x", "t");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), target.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(folder_ / "gone"));
}

TEST_F(WriteAtomic, AFailedRenameRemovesTheSiblingAndLeavesTheTarget) {
  const fs::path target = temp_.make_dir("decks/talk.vexa");
  temp_.write_file("decks/talk.vexa/inside", "kept");
  auto written = write_atomic(target, "x", "t");
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), ::testing::StartsWith(target.string() + ": "));
  EXPECT_THAT(names_in(folder_), ::testing::ElementsAre("talk.vexa"));
  EXPECT_EQ(temp_.read_file("decks/talk.vexa/inside"), "kept");
}

// A writer killed at any moment leaves the old or the new deck, never a
// part of one; the next successful write clears what it left behind.
TEST_F(WriteAtomic, KilledWritersNeverLeaveAPartialDeck) {
  const fs::path target = folder_ / "deck.vexa";
  const std::string a(256 * 1024, 'a');
  const std::string b(384 * 1024, 'b');
  ASSERT_TRUE(write_atomic(target, a, "crash").has_value());
  std::mt19937 random(20261212);
  std::uniform_int_distribution<int> pause_us(0, 4'000);

  for (int round = 0; round < 25; ++round) {
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      for (unsigned i = 0;; ++i) (void)write_atomic(target, i % 2 == 0 ? b : a, "crash");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const std::string content = temp_.read_file(target);
    ASSERT_TRUE(content == a || content == b) << "round " << round << ": " << content.size() << " bytes";
  }
  ASSERT_TRUE(write_atomic(target, "final", "crash").has_value());
  EXPECT_EQ(temp_.read_file(target), "final");
  EXPECT_THAT(names_in(folder_), ::testing::ElementsAre("deck.vexa"));
}

// Save As over a private deck through a link: the deck the link leads to
// gets the new text and keeps its mode, the link stays, and a sibling that
// an earlier, killed run left beside the deck is swept.
TEST_F(WriteAtomic, SaveThroughALinkKeepsModeLinkAndSweepsAKilledRun) {
  const fs::path real = temp_.write_file("decks/real/talk.vexa", "old");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  const fs::path link = folder_ / "talk.vexa";
  fs::create_symlink("real/talk.vexa", link);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path leftover = folder_ / "real" / fmt::format(".talk.vexa.saveas-2-{0}-quillora-{0}-00aa11bb22cc33dd.part", gone);
  temp_.write_file(leftover, "half");

  ASSERT_TRUE(write_atomic(link, "new", fmt::format("saveas-7-{}", ::getpid())).has_value());

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(temp_.read_file(real), "new");
  EXPECT_EQ(temp_.mode_of(real), 0600u);
  EXPECT_THAT(names_in(folder_ / "real"), ::testing::ElementsAre("talk.vexa"));
}

// The id of a process that has ended and been reaped.
pid_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// The name of a staged write of `pid` to `target` with `tag`.
fs::path marked(const fs::path& target, std::string_view tag, pid_t pid) {
  const fs::path lead = temp_path(target, tag);
  return lead.parent_path() / fmt::format("{}-quillora-{}-0123456789abcdef.part", lead.stem().string(), pid);
}

// A killed save of any kind, to any deck of the folder, leaves a sibling
// that the next save there removes: its writer is gone, or its id now
// names a process that began after the sibling was written. A save still
// running in this process keeps its own, and the user's own hidden files
// stay whatever their name and age.
TEST_F(WriteAtomic, OneSaveRemovesEveryKindOfStaleSiblingAndKeepsALiveOneAndTheUsersFiles) {
  const pid_t dead = ended_process_id();
  const pid_t own = ::getpid();
  const std::vector<std::string> tags{"new-{}-{}", "saveas-{}-{}", "import-md-{}-{}", "import-deck-{1}-{0}", "{}-{}"};
  std::vector<fs::path> stale;
  std::vector<fs::path> kept;
  // Written "long ago": the process holding this id now is not its writer.
  const timespec long_ago[2] = {{946'684'800, 0}, {946'684'800, 0}};
  for (const auto& shape : tags) {
    const std::string dead_tag = fmt::format(fmt::runtime(shape), 3, dead);
    const std::string own_tag = fmt::format(fmt::runtime(shape), 4, own);
    stale.push_back(temp_.write_file(marked(folder_ / "Talk.vexa", dead_tag, dead), "half"));
    stale.push_back(temp_.write_file(marked(folder_ / "other.pdf", own_tag, own), "half"));
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.back().c_str(), long_ago, 0), 0);
    kept.push_back(temp_.write_file(marked(folder_ / "Talk.vexa", own_tag, own), "in progress"));
    // The names writers once used: a person may have such files too.
    kept.push_back(temp_.write_file(temp_path(folder_ / "Talk.vexa", dead_tag), "the user's"));
    ASSERT_EQ(::utimensat(AT_FDCWD, kept.back().c_str(), long_ago, 0), 0);
  }
  for (const char* name : {".notes.2024-999999.part", ".deck.vexa.12-999998.part", ".a.b.3-1.part"}) {
    kept.push_back(temp_.write_file(folder_ / name, "the user's"));
    ASSERT_EQ(::utimensat(AT_FDCWD, kept.back().c_str(), long_ago, 0), 0);
  }

  ASSERT_TRUE(write_atomic(folder_ / "new.vexa", "deck", fmt::format("saveas-9-{}", own)).has_value());

  for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(temp_.read_file(folder_ / "new.vexa"), "deck");
}

// A link planted at the name a save could once be foreseen to use leads
// nowhere: the save goes through a name nobody could plant, the file the
// link leads to is untouched, and the link is left alone.
TEST_F(WriteAtomic, APlantedLinkAtTheForeseeableNameIsNeverWrittenThrough) {
  const fs::path target = temp_.write_file("decks/talk.vexa", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const fs::path victim = temp_.write_file("victim", "victim");
  const std::string tag = fmt::format("saveas-1-{}", ::getpid());
  fs::create_symlink(victim, temp_path(target, tag));

  ASSERT_TRUE(write_atomic(target, "new", tag).has_value());

  EXPECT_EQ(temp_.read_file(target), "new");
  EXPECT_EQ(temp_.mode_of(target), 0600u);
  EXPECT_EQ(temp_.read_file(victim), "victim");
  EXPECT_TRUE(fs::is_symlink(temp_path(target, tag)));
}

struct NameCase {
  std::string given;
  std::string expected;
};

class VexaFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(VexaFileName, DefaultDeckFileName) { EXPECT_EQ(vexa_file_name(GetParam().given), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, VexaFileName,
                         ::testing::Values(NameCase{"Quarterly review", "Quarterly review.vexa"},
                                           NameCase{"talk.vexa", "talk.vexa"}, NameCase{"notes/Talk.VEXA", "Talk.vexa"},
                                           NameCase{"a\\b:c", "bc.vexa"}, NameCase{".hidden", "hidden.vexa"},
                                           NameCase{"", "main.vexa"}, NameCase{"   ", "main.vexa"},
                                           NameCase{"...", "main.vexa"}, NameCase{"plan.Vexa", "plan.Vexa.vexa"},
                                           NameCase{"report.txt", "report.txt.vexa"},
                                           NameCase{" deck .vexa", "deck.vexa"},
                                           NameCase{"tab\there\x7f", "tabhere.vexa"},
                                           NameCase{"\u3000Talk\u3000", "Talk.vexa"},
                                           NameCase{"dir/", "main.vexa"}));

}  // namespace
}  // namespace quillora::present
