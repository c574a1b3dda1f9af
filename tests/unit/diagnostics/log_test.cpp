/*
 * Exercises the rotating log on real files under a temporary HOME. File 0 is the one being
 * written, and 1 and 2 are older copies. A test plants files with put, appends through
 * RotatingLog, then reads back contents, modes and which files exist. The result of append is true
 * when there was an error, so ASSERT_FALSE stands for success throughout.
 */
#include "diagnostics/log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_home.h"

namespace quillora::diagnostics::log {
namespace {

namespace fs = std::filesystem;

// A log folder inside a temporary HOME, as the application lays it out.
class RotatingLogTest : public testing::Test {
 protected:
  fs::path dir() const { return home_.home() / "Library" / "Logs" / "Quillora"; }
  // Takes the name from RotatingLog itself, so the tests follow its naming; copy 0 is the current
  // file.
  fs::path file(unsigned n) const { return dir() / RotatingLog::copy_name(n); }
  std::string read(unsigned n) const { return home_.read_file(file(n)); }
  // The default mode is the private one the log uses, so a test has to ask for a loose mode.
  void put(unsigned n, std::string_view content, mode_t mode = 0600) const { home_.write_file(file(n), content, mode); }
  mode_t mode(const fs::path& path) const { return home_.mode_of(path); }

  test::TempHome home_;
};

TEST_F(RotatingLogTest, CreatesFolderAndFileWithPrivateModesAndAppendsLines) {
  const RotatingLog log(dir());
  ASSERT_FALSE(log.append(R"({"a":1})"));
  ASSERT_FALSE(log.append(R"({"b":2})"));
  EXPECT_EQ(read(0), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(mode(dir()), 0700);
  EXPECT_EQ(mode(file(0)), 0600);
}

// Tightening must not cost content: the old line stays in front of the new one.
TEST_F(RotatingLogTest, RepairsLooseModesOfAnExistingFolderAndFile) {
  home_.make_dir(dir(), 0755);
  put(0, "old\n", 0644);
  ASSERT_FALSE(RotatingLog(dir()).append("new"));
  EXPECT_EQ(read(0), "old\nnew\n");
  EXPECT_EQ(mode(dir()), 0700);
  EXPECT_EQ(mode(file(0)), 0600);
}

TEST_F(RotatingLogTest, ShiftsThreeFilesWhenTheLineWouldPassTheLimit) {
  put(2, "oldest\n");
  put(1, "older\n");
  // Ten bytes are left and the line needs 20, so the files shift: 1 becomes 2, 0 becomes 1, and
  // the previous copy 2 is lost.
  put(0, std::string(RotatingLog::kMaxBytes - 10, 'x'));
  const std::string line(19, 'n');  // 20 bytes with its line feed
  ASSERT_FALSE(RotatingLog(dir()).append(line));
  EXPECT_EQ(read(0), line + "\n");
  EXPECT_EQ(read(1).size(), RotatingLog::kMaxBytes - 10);
  EXPECT_EQ(read(2), "older\n");
  // Copy 2 is the last one kept; a shift that went one step further would leave this file.
  EXPECT_FALSE(fs::exists(dir() / "diagnostics.3.jsonl"));
}

TEST_F(RotatingLogTest, ALineOfExactlyTheLimitFitsAnEmptyFileAndOneByteMoreIsDropped) {
  const RotatingLog log(dir());
  // With its line feed the line is one byte over the limit, so even an empty file could not take
  // it. It is dropped without an error, hence ASSERT_FALSE although nothing is written.
  ASSERT_FALSE(log.append(std::string(RotatingLog::kMaxBytes, 'z')));
  EXPECT_FALSE(fs::exists(dir())) << "a line that can never fit touches nothing";

  put(0, "");
  // One byte less leaves room for the line feed and fills the file to exactly kMaxBytes.
  const std::string fits(RotatingLog::kMaxBytes - 1, 'y');
  ASSERT_FALSE(log.append(fits));
  EXPECT_EQ(fs::file_size(file(0)), RotatingLog::kMaxBytes);
  EXPECT_FALSE(fs::exists(file(1))) << "an empty file is never rotated";
}

struct FillCase {
  std::string name;
  std::uint64_t max_bytes;
  std::string current;  // content before the append
  std::string line;
  // True when current, line and line feed together exceed max_bytes. With 10 bytes present and a
  // limit of 16, a line of 5 gives 16 and stays, and a line of 6 gives 17 and rotates.
  bool rotates;
};

class RotationBoundaryTest : public RotatingLogTest, public testing::WithParamInterface<FillCase> {};

TEST_P(RotationBoundaryTest, RotatesOnlyWhenTheLineWouldNotFit) {
  const FillCase& c = GetParam();
  // EmptyFile and NoFileYet both have an empty current, so the name decides whether an empty file
  // is created first; renaming that case would silently change what it tests.
  if (!c.current.empty() || c.name == "EmptyFile") put(0, c.current);
  ASSERT_FALSE(RotatingLog(dir(), c.max_bytes).append(c.line));
  if (c.rotates) {
    EXPECT_EQ(read(1), c.current);
    EXPECT_EQ(read(0), c.line + "\n");
  } else {
    EXPECT_FALSE(fs::exists(file(1)));
    EXPECT_EQ(read(0), c.current + c.line + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RotationBoundaryTest,
    testing::Values(FillCase{"ExactlyFull", 16, "0123456789", "abcde", false},
                    FillCase{"OneByteOver", 16, "0123456789", "abcdef", true},
                    FillCase{"EmptyFile", 16, "", "0123456789abcde", false},
                    FillCase{"NoFileYet", 16, "", "x", false}),
    [](const testing::TestParamInfo<FillCase>& info) { return info.param.name; });

TEST_F(RotatingLogTest, NeverKeepsMoreThanThreeFiles) {
  // A line takes 6 bytes with its line feed and two need 12, over the limit of 8, so each append
  // after the first rotates. Of the six lines, "d", "e" and "f" remain.
  const RotatingLog log(dir(), 8);
  for (char c = 'a'; c <= 'f'; ++c) ASSERT_FALSE(log.append(std::string(5, c)));
  EXPECT_EQ(read(0), "fffff\n");
  EXPECT_EQ(read(1), "eeeee\n");
  EXPECT_EQ(read(2), "ddddd\n");
  std::size_t files = 0;
  // Counts all entries in the folder, so a leftover under some other name would be noticed too.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir())) ++files;
  EXPECT_EQ(files, 3U);
}

TEST_F(RotatingLogTest, AFailedRotationWritesNothingAndTheNextAppendTriesAgain) {
  // These 10 bytes and the 5 of "next" with its line feed pass the limit of 12, so the append has
  // to rotate first.
  put(0, "full-line\n");
  // The oldest copy cannot be removed while it is a folder with content.
  home_.write_file(file(2) / "blocker", "x");
  const RotatingLog log(dir(), 12);
  EXPECT_TRUE(log.append("next"));
  // The current file is neither moved nor extended: a failure at the oldest copy stops the shift
  // before the newer ones are touched.
  EXPECT_EQ(read(0), "full-line\n");
  EXPECT_FALSE(fs::exists(file(1)));

  fs::remove_all(file(2));
  // The same log object succeeds once the obstacle is gone, so the earlier failure is not
  // remembered.
  ASSERT_FALSE(log.append("next"));
  EXPECT_EQ(read(0), "next\n");
  EXPECT_EQ(read(1), "full-line\n");
}

TEST_F(RotatingLogTest, ReportsAFolderThatCannotBeMade) {
  home_.write_file(home_.home() / "Library", "a file where a folder belongs");
  EXPECT_TRUE(RotatingLog(dir()).append("x"));
}

// Whatever was planted at the log's places: the append fails at once, drops
// the line, and leaves the planted thing and anything it leads to alone.
TEST_F(RotatingLogTest, RefusesAFifoOrLinksAtTheLogsPlaces) {
  // The modes are looser than the log's own on purpose. If the log followed a link and tightened
  // what it found, the mode checks below would show it.
  const fs::path victim = home_.write_file("victim.txt", "victim\n", 0644);
  const fs::path elsewhere = home_.make_dir("elsewhere", 0755);
  struct Case {
    const char* name;
    // Returns void because ASSERT macros need that; a failed one leaves just this function, not
    // the whole test.
    std::function<void()> plant;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"fifo as the file",
       [&] {
         home_.make_dir(dir(), 0700);
         ASSERT_EQ(::mkfifo(file(0).c_str(), 0600), 0);
       },
       [&] {
         struct stat info {};
         // lstat looks at the entry itself and does not follow a link, so a replaced FIFO could
         // not pass for the original.
         ASSERT_EQ(::lstat(file(0).c_str(), &info), 0);
         EXPECT_TRUE(S_ISFIFO(info.st_mode));
       }},
      {"link as the file",
       [&] {
         home_.make_dir(dir(), 0700);
         fs::create_symlink(victim, file(0));
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(file(0)));
         EXPECT_EQ(home_.read_file(victim), "victim\n");
         EXPECT_EQ(mode(victim), 0644);
       }},
      {"link as the folder",
       [&] {
         // Creates just the parent, so that the log folder's own place is free for the link.
         home_.make_dir(dir().parent_path());
         fs::create_symlink(elsewhere, dir());
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(dir()));
         EXPECT_TRUE(fs::is_empty(elsewhere));
         EXPECT_EQ(mode(elsewhere), 0755);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted. On a link this removes the link and not its target.
    fs::remove_all(dir());
    c.plant();
    // A FIFO with no reader would block an open without O_NONBLOCK forever
    // (the test would hang here rather than fail).
    EXPECT_TRUE(RotatingLog(dir()).append("dropped"));
    c.check();
  }
}

}  // namespace
}  // namespace quillora::diagnostics::log
