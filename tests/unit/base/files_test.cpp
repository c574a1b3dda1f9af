/*
 * Runs the file helpers against the real file system and checks both the returned result and what
 * is left on disk. Atomic writes go to a sibling file that is then renamed over the target, so
 * many tests list the folder afterwards to catch a stray sibling. The sweep of such leftovers
 * depends on process liveness, which is tested here with real child processes. Private folders and
 * files, capped reads, lexical path comparison and temporary folders follow, mostly below a
 * TempHome made for the single test. The umask is shared by the whole process, so tests that
 * change it do so through a guard.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/process_liveness.h"
#include "base/staging.h"
#include "support/temp_home.h"

namespace quillora::base {
namespace {

namespace fs = std::filesystem;

// Sets the process umask for one test and puts the old one back.
class UmaskGuard {
 public:
  // umask() returns the previous mask while setting the new one, so a single call does both. The
  // mask belongs to the process, not the thread, and files made anywhere in it are affected until
  // the guard ends.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// Hidden names are included, since directory_iterator skips only `.` and `..`. A leftover sibling
// that starts with a dot therefore shows up in the comparison.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Builds the expected message from the errno value, so the tests do not depend on how the C
// library words it.
std::string error_text(const fs::path& path, int code) { return path.string() + ": " + std::strerror(code); }

// The members are initialised in the order they are declared and each uses the one before it, so
// temp, dir and target must keep this order. The folder exists when a test starts; the target does
// not.
class WriteAtomicTest : public ::testing::Test {
 protected:
  test::TempHome temp;
  fs::path dir = temp.make_dir("docs");
  fs::path target = dir / "talk.vexa";
};

TEST_F(WriteAtomicTest, CreatesOrReplacesWholeAndLeavesOnlyTheTarget) {
  ASSERT_TRUE(write_atomic(target, "first version, rather long\n"));
  EXPECT_EQ(temp.read_file(target), "first version, rather long\n");

  // The second text is shorter on purpose: writing over the old file in place without truncating
  // it would leave the tail of the first text behind.
  ASSERT_TRUE(write_atomic(target, "short"));
  EXPECT_EQ(temp.read_file(target), "short");
  EXPECT_EQ(names_in(dir), std::set<std::string>{"talk.vexa"});
}

TEST_F(WriteAtomicTest, FailedRenameRemovesSiblingAndLeavesTargetAlone) {
  // A non-empty folder at the target: the rename fails after the write.
  temp.write_file("docs/talk.vexa/keep.txt", "kept");
  AtomicWriteOptions options;
  // A known sibling name, with replace_existing_sibling left at its default. If the failed write
  // left this file behind, the listing below would contain it.
  options.sibling_name = ".talk.vexa.saveas-3-812.part";

  auto result = write_atomic(target, "new", options);

  ASSERT_FALSE(result);
  // Only the path prefix is compared; the system's text after it is left open and printed on
  // failure.
  EXPECT_TRUE(result.error().starts_with(target.string() + ": ")) << result.error();
  EXPECT_EQ(names_in(dir), std::set<std::string>{"talk.vexa"});
  EXPECT_EQ(temp.read_file("docs/talk.vexa/keep.txt"), "kept");
}

TEST_F(WriteAtomicTest, MissingFolderFailsWithSystemTextAndCreatesNothing) {
  fs::path missing = dir / "nowhere" / "talk.vexa";
  auto result = write_atomic(missing, "x");
  ASSERT_FALSE(result);
  // The message names the path the caller asked for, not the sibling that could not be created.
  // The folder itself is not made on the caller's behalf.
  EXPECT_EQ(result.error(), error_text(missing, ENOENT));
  EXPECT_EQ(names_in(dir), std::set<std::string>{});
}

// Whatever sits at the sibling's name was not made by this write: it is
// never written through, never removed, and the target is not touched.
TEST_F(WriteAtomicTest, NeverWritesThroughOrRemovesAPlantedSibling) {
  struct Case {
    const char* name;
    bool victim_exists;  // false: a dangling link that O_CREAT alone would follow
  };
  for (const Case& c : {Case{"link to an existing file", true}, Case{"dangling link", false}}) {
    SCOPED_TRACE(c.name);
    fs::path victim = temp.path("victim.txt");
    // Both cases share one folder, so what the previous round left is cleared first. fs::remove
    // deletes a link itself, not its target, and merely returns false when nothing is there.
    fs::remove(victim);
    if (c.victim_exists) temp.write_file("victim.txt", "victim");
    temp.write_file("docs/talk.vexa", "old");
    const std::string sibling = ".talk.vexa.new-1-2.part";
    fs::remove(dir / sibling);
    fs::create_symlink(victim, dir / sibling);
    AtomicWriteOptions options;
    options.sibling_name = sibling;

    auto result = write_atomic(target, "attacker-controlled", options);

    ASSERT_FALSE(result);
    // An exclusive create fails with EEXIST on a name that is taken, even by a dangling link, so
    // both cases end in the same error. The message names the target, not the sibling.
    EXPECT_EQ(result.error(), error_text(target, EEXIST));
    // In the dangling case this proves that the victim was not created through the link.
    EXPECT_EQ(fs::exists(victim), c.victim_exists);
    if (c.victim_exists) {
      EXPECT_EQ(temp.read_file("victim.txt"), "victim");
    }
    EXPECT_TRUE(fs::is_symlink(dir / sibling));
    EXPECT_EQ(temp.read_file(target), "old");
  }
}

TEST_F(WriteAtomicTest, FixedSiblingNameCanReplaceALeftover) {
  temp.write_file("victim.txt", "victim");
  const std::string sibling = "talk.json.next";
  // The first round creates the target and the second replaces it, so the leftover is handled both
  // with and without a file already at the target.
  for (bool planted_link : {false, true}) {
    SCOPED_TRACE(planted_link ? "link" : "stale file");
    if (planted_link) {
      fs::create_symlink(temp.path("victim.txt"), dir / sibling);
    } else {
      temp.write_file(dir / sibling, "half-written");
    }
    AtomicWriteOptions options;
    options.sibling_name = sibling;
    // Permits the write to clear whatever holds the sibling's name. For a link that means the link
    // itself: the victim is checked after the loop and must be unchanged.
    options.replace_existing_sibling = true;
    ASSERT_TRUE(write_atomic(target, "complete", options));
    EXPECT_EQ(temp.read_file(target), "complete");
    // The sibling was renamed into place and the planted link is gone as well.
    EXPECT_EQ(names_in(dir), std::set<std::string>{"talk.vexa"});
  }
  EXPECT_EQ(temp.read_file("victim.txt"), "victim");
}

TEST_F(WriteAtomicTest, ModeFollowsOptionsAndUmask) {
  struct Case {
    const char* name;
    AtomicWriteOptions options;
    mode_t umask;
    mode_t expected;
  };
  AtomicWriteOptions plain;
  AtomicWriteOptions private_file = AtomicWriteOptions::private_file();
  AtomicWriteOptions script;
  script.mode = 0700;
  script.exact_mode = true;
  // Modes are octal. The two default rows fit a base of 0666 with the umask bits cleared: without
  // 022 that gives 0644, without 077 it gives 0600. The private row shows the opposite rule, where
  // a umask of 0 does not widen the file beyond 0600.
  const Case cases[] = {
      {"default under 022", plain, 022, 0644},
      {"default under 077", plain, 077, 0600},
      {"private ignores a lax umask", private_file, 0, 0600},
      {"exact mode ignores a strict umask", script, 077, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop, so the old mask is back before the next case sets its own.
    UmaskGuard mask(c.umask);
    fs::remove(target);  // a file that exists keeps its own mode
    ASSERT_TRUE(write_atomic(target, "x", c.options));
    EXPECT_EQ(temp.mode_of(target), c.expected);
  }
}

TEST_F(WriteAtomicTest, ConcurrentWritersWithoutSiblingNameNeverCollide) {
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  std::vector<char> ok(kWriters);  // not vector<bool>: its elements share bytes
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop variable changes while threads run. Each
    // thread writes only its own element of ok, so no lock is needed, and the vector is never
    // resized after the threads start.
    threads.emplace_back([&, i] { ok[i] = write_atomic(target, std::string(1000, static_cast<char>('a' + i))).has_value(); });
  }
  // The results and the file are read only after each writer has finished.
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(std::all_of(ok.begin(), ok.end(), [](char b) { return b != 0; }));
  std::string content = temp.read_file(target);
  // Which writer comes last is not fixed, so the content is compared with its own first byte
  // instead of a given letter. A mix of two writers would give a count below 1000.
  ASSERT_EQ(content.size(), 1000u);
  EXPECT_EQ(std::count(content.begin(), content.end(), content[0]), 1000);  // one writer's bytes, whole
  EXPECT_EQ(names_in(dir), std::set<std::string>{"talk.vexa"});
}

// A replaced file keeps its permission bits (a private deck stays private),
// unless the caller asks for an exact mode.
TEST_F(WriteAtomicTest, ReplacedFileKeepsItsMode) {
  struct Case {
    const char* name;
    mode_t before;
    bool private_file;
    mode_t expected;
  };
  const Case cases[] = {
      {"private deck", 0600, false, 0600},
      {"shared with the group", 0664, false, 0664},
      {"read-only for others", 0640, false, 0640},
      {"exact mode wins", 0644, true, 0600},
  };
  // A newly created file would get 0644 under this mask. The 0600, 0664 and 0640 rows can
  // therefore pass only if the old file's mode is carried over to its replacement.
  UmaskGuard mask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp.write_file(target, "old");
    // chmod is not subject to the umask, so the starting mode is exactly the one in the table,
    // group write included.
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    ASSERT_TRUE(write_atomic(target, "new", c.private_file ? AtomicWriteOptions::private_file() : AtomicWriteOptions{}));
    EXPECT_EQ(temp.read_file(target), "new");
    EXPECT_EQ(temp.mode_of(target), c.expected);
  }
}

// Through a symbolic link (relative, absolute, a chain, one to a file not
// there yet) the file at the end is replaced beside itself and the links stay.
TEST_F(WriteAtomicTest, WritesThroughSymbolicLinksAndKeepsThem) {
  // The real file lives in another folder than the links, so a sibling left next to it can be told
  // apart from one left next to the link.
  fs::path real_dir = temp.make_dir("real");
  fs::path real = real_dir / "deck.vexa";
  struct Case {
    const char* name;
    bool real_exists;
    // Kept as a function because the links have to be made afresh in each round, after the
    // previous ones were removed.
    std::function<void()> make_links;
  };
  const fs::path link = dir / "link.vexa";
  const fs::path hop = dir / "hop.vexa";
  // A relative link is resolved from the folder that holds it: `../real/deck.vexa` inside docs
  // leads to real/deck.vexa. The chain takes two steps, link.vexa to hop.vexa to the real file. In
  // the dangling case the write has to create the file at the far end.
  const Case cases[] = {
      {"absolute", true, [&] { fs::create_symlink(real, link); }},
      {"relative", true, [&] { fs::create_symlink("../real/deck.vexa", link); }},
      {"chain", true,
       [&] {
         fs::create_symlink(real, hop);
         fs::create_symlink("hop.vexa", link);
       }},
      {"dangling", false, [&] { fs::create_symlink(real, link); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // fs::remove takes away the link, not what it points to, so the real file needs its own call.
    fs::remove(link);
    fs::remove(hop);
    fs::remove(real);
    if (c.real_exists) {
      temp.write_file(real, "old");
      ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    }
    c.make_links();

    ASSERT_TRUE(write_atomic(link, "new", {}));

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(temp.read_file(real), "new");
    // The dangling case had no earlier file, so there is no mode to keep.
    if (c.real_exists) {
      EXPECT_EQ(temp.mode_of(real), 0600u);
    }
    EXPECT_EQ(names_in(real_dir), std::set<std::string>{"deck.vexa"});
  }
}

TEST_F(WriteAtomicTest, ALinkLoopFailsAndWritesNothing) {
  // A symbolic link may name something that does not exist yet, which is what lets the two links
  // be made to point at each other.
  fs::create_symlink("b.vexa", dir / "a.vexa");
  fs::create_symlink("a.vexa", dir / "b.vexa");
  auto result = write_atomic(dir / "a.vexa", "x");
  ASSERT_FALSE(result);
  // ELOOP is reported with the path the caller gave, and the listing shows that both links stayed
  // and no sibling was added.
  EXPECT_EQ(result.error(), error_text(dir / "a.vexa", ELOOP));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"a.vexa", "b.vexa"}));
}

// The id of a process that has ended and been reaped.
pid_t ended_process_id() {
  // Waiting for the child matters: a process that has exited but was not reaped still occupies its
  // id. The system may hand the id out again later, so callers use it soon after.
  const pid_t child = ::fork();
  // _exit skips exit handlers and stream flushing, so the child does not repeat output that the
  // test program had buffered before the fork.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A process that stays alive until the value is destroyed: a writer that
// is still at work.
class LiveProcess {
 public:
  // The child blocks reading a pipe that gets no data. It ends when the last write end closes,
  // since the read then returns 0. If the pipe or the fork fails, pid_ is -1, so a test must check
  // pid() before relying on it.
  LiveProcess() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    // The child has to drop its own copy of the write end. While it held one, closing the parent's
    // copy would not produce end of file and the child would wait forever.
    if (pid_ == 0) {
      ::close(fds[1]);
      char byte;
      // Only a read interrupted by a signal is tried again; end of file or another error lets the
      // child exit.
      while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    release_ = fds[1];
  }
  // The order matters: closing the pipe is what lets the child end, so waiting first would hang.
  // The wait then reaps it, leaving no zombie.
  ~LiveProcess() {
    ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  // Write end of the pipe. Nothing is written to it; closing it is the signal.
  int release_ = -1;
};

// Makes `path` look last written long before any process now running began.
void age(const fs::path& path) {
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {{946'684'800, 0}, {946'684'800, 0}};  // 2000-01-01
  // A link would get the new times itself, not the file it points to. A failed ASSERT leaves only
  // this helper; the calling test carries on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The sweep of a folder beside users' files removes only names of our one
// marked shape whose writer is gone (no such process, or a process that
// began after the file was last written: the writer's id was reused),
// whatever target they were for. A user's own hidden files of any other
// shape stay, however old, and so do live writers' files.
TEST_F(WriteAtomicTest, SweepRemovesOnlyMarkedSiblingsOfGoneWriters) {
  const LiveProcess writer;
  // Stops here if the child could not be started, since the rows for a live writer would then mean
  // nothing.
  ASSERT_GT(writer.pid(), 0);
  const std::string dead = std::to_string(ended_process_id());
  const std::string live = std::to_string(writer.pid());
  const std::string own = std::to_string(::getpid());
  // Sixteen lower-case hex digits, the form the sweep expects. Rows below with eight digits or
  // with upper case must not match.
  const std::string random = "0f1e2d3c4b5a6978";
  // Puts a name together in the marked shape. With the lead `.other.vexa` and process id 123 it
  // gives `.other.vexa-quillora-123-0f1e2d3c4b5a6978.part`.
  auto ours = [&](const std::string& lead, const std::string& pid) { return lead + "-quillora-" + pid + "-" + random + ".part"; };
  struct Case {
    std::string name;
    // When set, the file's times go back to 2000, before any writer in this test began. That makes
    // even the id of a running process count as reused.
    bool aged;
    bool removed;
  };
  // The process id and the file's age work together. A dead id is enough for removal of a fresh
  // file, while a live id protects a file unless the file is older than that process. The unmarked
  // and near-miss rows are all aged, so nothing but their names can keep them. The near misses
  // vary one thing at a time, such as the digits, the marker's spelling, the leading dot, an empty
  // lead or an extra ending.
  const std::vector<Case> cases{
      {ours(".talk.vexa.saveas-4-" + dead, dead), false, true},
      {ours(".other.vexa", dead), false, true},
      {ours(".vexa-rehearsal-0f8fad5b-d9cb", dead), false, true},
      {ours(".a.b.c.import-deck-" + live + "-3", live), true, true},  // the id now names a newer process
      {ours(".talk.vexa.new-4-" + own, own), true, true},
      {ours(".talk.vexa.saveas-4-" + live, live), false, false},
      {ours(".talk.vexa.saveas-5-" + own, own), false, false},
      // A person's own files, last changed long ago: no marker, never ours.
      {".notes.2024-999999.part", true, false},
      {".deck.vexa.12-999998.part", true, false},
      {".a.b.3-1.part", true, false},
      {".talk.vexa.saveas-4-" + dead + ".part", true, false},
      {".talk.vexa.tmp-" + dead + "-3.part", true, false},
      // Near misses of the marked shape.
      {".talk.vexa-quillora-" + dead + "-0f1e2d3c.part", true, false},
      {".talk.vexa-quillora-" + dead + "-0F1E2D3C4B5A6978.part", true, false},
      {".talk.vexa-quillora-x" + dead + "-" + random + ".part", true, false},
      {".talk.vexa-quilora-" + dead + "-" + random + ".part", true, false},
      {".talk.vexa-" + dead + "-" + random + ".part", true, false},
      {"talk.vexa-quillora-" + dead + "-" + random + ".part", true, false},
      {".-quillora-" + dead + "-" + random + ".part", true, false},
      {ours(".talk.vexa", dead) + ".tmp", true, false},
  };
  for (const auto& c : cases) {
    temp.write_file(dir / c.name, "left over");
    if (c.aged) age(dir / c.name);
  }
  // A folder and a link get fully matching names with a dead writer. Both must stay, because the
  // sweep removes regular files only, and the link's victim must be untouched too.
  fs::create_directory(dir / ours(".folder", dead));
  temp.write_file("victim.txt", "victim");
  fs::create_symlink(temp.path("victim.txt"), dir / ours(".link", dead));

  static constexpr StagingPattern kOurs[] = {kBesideUserFile};
  remove_stale_staged(dir, kOurs);

  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / ours(".folder", dead)));
  EXPECT_TRUE(fs::is_symlink(dir / ours(".link", dead)));
  EXPECT_EQ(temp.read_file("victim.txt"), "victim");
}

// The next write sweeps what killed writes left in its folder, and its own
// sibling has a fresh unpredictable name of that shape: a link planted at
// any name a writer used before is never written through.
TEST_F(WriteAtomicTest, WriteSweepsStaleSiblingsAndStagesUnderAFreshName) {
  const std::string dead = std::to_string(ended_process_id());
  temp.write_file(dir / (".talk.vexa-quillora-" + dead + "-00112233445566ff.part"), "x");
  // Belongs to a different target and carries this process's own id. It shows that a write to
  // talk.vexa sweeps leftovers of other files as well, and that age overrides an id that is still
  // alive.
  const std::string aged = ".notes.txt-quillora-" + std::to_string(::getpid()) + "-ffeeddccbbaa9988.part";
  temp.write_file(dir / aged, "x");
  age(dir / aged);
  temp.write_file("victim.txt", "victim");
  // Neither name has the marker, so the sweep has to leave both links alone, and the new sibling
  // must not use either name.
  for (const std::string& old : {".talk.vexa.tmp-" + std::to_string(::getpid()) + "-0.part",
                                 ".talk.vexa." + std::to_string(::getpid()) + ".part"}) {
    fs::create_symlink(temp.path("victim.txt"), dir / old);
  }
  ASSERT_TRUE(write_atomic(target, "new"));
  EXPECT_EQ(temp.read_file(target), "new");
  EXPECT_EQ(temp.read_file("victim.txt"), "victim");
  // Both marked leftovers are gone, the links remain, and the write's own sibling has become the
  // target.
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"talk.vexa", ".talk.vexa.tmp-" + std::to_string(::getpid()) + "-0.part",
                                                  ".talk.vexa." + std::to_string(::getpid()) + ".part"}));
}

TEST(ProcessLivenessTest, IdAndStartTimeTogether) {
  const auto now = std::chrono::system_clock::now();
  const auto started = process_start_time(::getpid());
  ASSERT_TRUE(started.has_value());
  timespec boot{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  // Start times are measured from boot, so a running process cannot have started later than the
  // boot clock reads now.
  EXPECT_LE(*started, std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec));
  EXPECT_TRUE(process_alive(::getpid(), now));
  // This process was not running twenty years ago, so something written then cannot be its work,
  // although the id exists.
  EXPECT_FALSE(process_alive(::getpid(), now - std::chrono::hours(24 * 365 * 20)));
  const pid_t dead = ended_process_id();
  EXPECT_FALSE(process_start_time(dead).has_value());
  EXPECT_FALSE(process_alive(dead, now));
  // The id is alive, but without a file there is no write time to compare, and the answer is no.
  EXPECT_FALSE(writer_alive(::getpid(), "/nonexistent-quillora-folder/missing"));
}

class PrivateDirTest : public ::testing::Test {
 protected:
  test::TempHome temp;
};

TEST_F(PrivateDirTest, CreatesMissingFoldersWith0700AndLeavesExistingParentsAlone) {
  // With an empty umask nothing is masked off, so the 0700 below has to come from the function
  // itself.
  UmaskGuard mask(0);
  temp.make_dir("outer", 0755);
  ASSERT_TRUE(create_private_dir(temp.path("outer/a/b/c")));
  EXPECT_EQ(temp.mode_of("outer"), 0755u);
  // Each folder made on the way gets the private mode, not just the last one.
  for (const char* folder : {"outer/a", "outer/a/b", "outer/a/b/c"}) EXPECT_EQ(temp.mode_of(folder), 0700u) << folder;
}

TEST_F(PrivateDirTest, RepairsTheModeOfAnExistingFolder) {
  temp.make_dir("logs", 0755);
  // The folder named in the call is tightened if it already exists. Existing parents are not, as
  // the previous test shows for `outer`.
  ASSERT_TRUE(create_private_dir(temp.path("logs")));
  EXPECT_EQ(temp.mode_of("logs"), 0700u);
}

TEST_F(PrivateDirTest, RefusesALinkOrAFileAndChangesNothing) {
  temp.make_dir("real", 0755);
  fs::create_symlink(temp.path("real"), temp.path("link"));
  temp.write_file("file", "x", 0644);

  // A link to a folder is refused with the same ENOTDIR as a plain file. The modes checked
  // afterwards show that no permission change went through the link.
  for (const char* name : {"link", "file"}) {
    auto result = create_private_dir(temp.path(name));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), error_text(temp.path(name), ENOTDIR));
  }
  EXPECT_EQ(temp.mode_of("real"), 0755u);
  EXPECT_EQ(temp.mode_of("file"), 0644u);
}

class PrivateFileTest : public ::testing::Test {
 protected:
  test::TempHome temp;
  // Only the path; the file is not created here. It is built from temp, which must stay declared
  // above it.
  fs::path file = temp.path("private.log");
};

TEST_F(PrivateFileTest, CreatesWith0600WhateverTheUmask) {
  UmaskGuard mask(0);
  auto fd = open_private_file(file);
  ASSERT_TRUE(fd) << fd.error();
  ASSERT_TRUE(write_all(fd->get(), "secret"));
  EXPECT_EQ(temp.mode_of(file), 0600u);
  // Read back while the descriptor is still open, so the bytes must have reached the file without
  // waiting for a close.
  EXPECT_EQ(temp.read_file(file), "secret");
}

TEST_F(PrivateFileTest, ExistingFileGetsItsModeRepairedAndIsAppendedOrEmptied) {
  struct Case {
    PrivateOpen how;
    const char* expected;
  };
  for (const Case& c : {Case{PrivateOpen::kAppend, "one\ntwo\n"}, Case{PrivateOpen::kTruncate, "two\n"}}) {
    // Each round starts again from the old line and a mode that is too wide, so the second case
    // does not depend on the first.
    temp.write_file(file, "one\n", 0644);
    auto fd = open_private_file(file, c.how);
    ASSERT_TRUE(fd) << fd.error();
    ASSERT_TRUE(write_all(fd->get(), "two\n"));
    EXPECT_EQ(temp.mode_of(file), 0600u);
    EXPECT_EQ(temp.read_file(file), c.expected);
  }
}

TEST_F(PrivateFileTest, RefusesExistingLinkAndPipeWithoutBlocking) {
  temp.write_file("elsewhere", "untouched", 0644);
  fs::create_symlink(temp.path("elsewhere"), temp.path("link"));
  temp.write_file(file, "old", 0600);
  ASSERT_EQ(::mkfifo(temp.path("pipe").c_str(), 0600), 0);

  struct Case {
    const char* name;
    PrivateOpen how;
    int code;
  };
  // ELOOP is what an open that refuses to follow links gives for a link. ENXIO is what a
  // non-blocking open for writing gives for a pipe that nobody reads.
  const Case cases[] = {
      {"private.log", PrivateOpen::kCreateNew, EEXIST},
      {"link", PrivateOpen::kTruncate, ELOOP},
      {"pipe", PrivateOpen::kAppend, ENXIO},  // no reader: fails instead of waiting for one
  };
  for (const Case& c : cases) {
    auto fd = open_private_file(temp.path(c.name), c.how);
    ASSERT_FALSE(fd) << c.name;
    EXPECT_EQ(fd.error(), error_text(temp.path(c.name), c.code));
  }
  // The link was opened for truncation, so an unchanged file behind it shows that the refusal came
  // before any emptying.
  EXPECT_EQ(temp.read_file("elsewhere"), "untouched");
  EXPECT_EQ(temp.read_file(file), "old");
}

class ReadFileTest : public ::testing::Test {
 protected:
  test::TempHome temp;
};

TEST_F(ReadFileTest, CapIsExactAndTheFileItselfIsMeasured) {
  constexpr std::size_t kCap = 65536;
  struct Case {
    std::size_t size;
    bool accepted;
  };
  // The cap is inclusive: 65535 and 65536 bytes are accepted, 65537 is refused. An empty file is a
  // valid result, not an error.
  for (const Case& c : {Case{0, true}, Case{kCap - 1, true}, Case{kCap, true}, Case{kCap + 1, false},
                        Case{3 * kCap, false}}) {
    temp.write_file("agent.json", std::string(c.size, 'x'), 0600);
    auto content = read_private_file(temp.path("agent.json"), kCap);
    // Has to be an ASSERT, because the lines below use either the value or the error depending on
    // the expected outcome.
    ASSERT_EQ(content.has_value(), c.accepted) << c.size;
    if (c.accepted) {
      EXPECT_EQ(content->size(), c.size);
    } else {
      EXPECT_EQ(content.error().kind, ReadError::Kind::kTooLarge);
      EXPECT_EQ(content.error().message, temp.path("agent.json").string() + ": larger than 65536 bytes");
    }
  }
}

TEST_F(ReadFileTest, CapHoldsForFilesThatReportNoSize) {
  // /proc files report size 0: only the read itself can enforce the cap.
  ReadOptions options;
  options.max_bytes = 10;
  auto content = read_file("/proc/self/status", options);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().kind, ReadError::Kind::kTooLarge);
  auto whole = read_file("/proc/self/status");
  ASSERT_TRUE(whole);
  // The same file is readable without the small cap and longer than ten bytes, so the first
  // failure was caused by the cap.
  EXPECT_GT(whole->size(), 10u);
}

TEST_F(ReadFileTest, WholeFileLargerThanOneBuffer) {
  std::string data;
  // Comes to 288,890 bytes. Because the numbers count up, a chunk that is lost, repeated or out of
  // order changes the text.
  for (int i = 0; i < 50000; ++i) data += std::to_string(i) + ",";
  temp.write_file("big", data);
  auto content = read_file(temp.path("big"));
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, data);
}

TEST_F(ReadFileTest, PrivateModeChecks) {
  struct Case {
    mode_t mode;
    mode_t forbidden;
    bool accepted;
  };
  // A file is refused when its mode shares a bit with the forbidden set: 0664 and 0022 share 0020,
  // while 0644 and 0022 share nothing. Missing owner rights do no harm, so 0400 passes.
  const Case cases[] = {
      {0600, 0022, true},  {0644, 0022, true},  {0664, 0022, false}, {0602, 0022, false},
      {0600, 0077, true},  {0640, 0077, false}, {0400, 0077, true},
  };
  for (const Case& c : cases) {
    fs::path file = temp.write_file("remembered.json", "{}", c.mode);
    auto content = read_private_file(file, 65536, c.forbidden);
    EXPECT_EQ(content.has_value(), c.accepted) << std::oct << c.mode << " forbidden " << c.forbidden;
    // The second condition keeps error() from being called on a successful result when the
    // expectation above has already failed.
    if (!c.accepted && !content) {
      EXPECT_EQ(content.error().kind, ReadError::Kind::kNotPrivate);
      EXPECT_EQ(content.error().message, file.string() + ": not a private regular file");
    }
  }
}

TEST_F(ReadFileTest, PrivateReadRefusesLinksPipesAndFoldersAndTellsMissingApart) {
  fs::path real = temp.write_file("real.json", "{}", 0600);
  fs::create_symlink(real, temp.path("link.json"));
  ASSERT_EQ(::mkfifo(temp.path("pipe.json").c_str(), 0600), 0);
  temp.make_dir("folder.json", 0700);

  struct Case {
    const char* name;
    ReadError::Kind kind;
    int code;
  };
  // A link is stopped by the open itself and so carries an errno. The pipe and the folder are
  // refused for their type, with code 0. Among these only ENOENT counts as not found, which lets a
  // caller treat a missing file differently from a refused one.
  const Case cases[] = {
      {"link.json", ReadError::Kind::kIo, ELOOP},
      {"pipe.json", ReadError::Kind::kNotRegular, 0},  // and does not block waiting for a writer
      {"folder.json", ReadError::Kind::kNotRegular, 0},
      {"missing.json", ReadError::Kind::kIo, ENOENT},
  };
  for (const Case& c : cases) {
    auto content = read_private_file(temp.path(c.name), 65536);
    ASSERT_FALSE(content) << c.name;
    EXPECT_EQ(content.error().kind, c.kind) << c.name;
    EXPECT_EQ(content.error().code, c.code) << c.name;
    EXPECT_EQ(content.error().not_found(), c.code == ENOENT) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(content.error().message, error_text(temp.path(c.name), c.code));
    }
  }
  // The same file read by its own name is fine; links are followed unless asked.
  EXPECT_TRUE(read_private_file(real, 65536));
  EXPECT_TRUE(read_file(temp.path("link.json")));
}

// Only root can give a file away, which is what it takes to plant one.
TEST_F(ReadFileTest, FilesAndFoldersOfAnotherOwnerAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change an owner";
  constexpr uid_t kStranger = 54321;
  fs::path file = temp.write_file("remembered.json", "{}", 0600);
  // A group of -1 tells chown to leave the group as it is. The numeric user need not have an
  // account.
  ASSERT_EQ(::chown(file.c_str(), kStranger, static_cast<gid_t>(-1)), 0);
  auto content = read_private_file(file, 65536);
  ASSERT_FALSE(content);
  // The mode is 0600 and would pass, so the refusal can only come from the owner.
  EXPECT_EQ(content.error().kind, ReadError::Kind::kNotPrivate);

  fs::path folder = temp.make_dir("mcp", 0755);
  ASSERT_EQ(::chown(folder.c_str(), kStranger, static_cast<gid_t>(-1)), 0);
  auto created = create_private_dir(folder);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), folder.string() + ": not owned by the current user");
  // The mode is still 0755, so ownership is checked before the mode is repaired.
  EXPECT_EQ(temp.mode_of(folder), 0755u);

  for (PrivateOpen how : {PrivateOpen::kAppend, PrivateOpen::kTruncate}) {
    auto opened = open_private_file(file, how);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), file.string() + ": not owned by the current user");
  }
  EXPECT_EQ(temp.read_file(file), "{}");  // not emptied before the refusal
  EXPECT_EQ(temp.mode_of(file), 0600u);
}

TEST(SamePathTest, ComparesByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The comparison works on the text alone. Repeated slashes, a trailing slash and a `.` inside
  // the path do not count. A `..` is kept, because it could mean another place when a folder is a
  // link. A leading `.` is kept too, letter case matters, and an empty path differs from `.`.
  const Case cases[] = {
      {"/d//talk.vexa", "/d/talk.vexa", true},
      {"/d/./x", "/d/x", true},
      {"/d/x/", "/d/x", true},
      {"/d/x/.", "/d/x", true},
      {"//d///x//", "/d/x", true},
      {"/d/../x", "/x", false},
      {"/d/x", "d/x", false},
      {"./x", "x", false},
      {"a/./b", "a/b", true},
      {"/d/X", "/d/x", false},
      {"/", "//", true},
      {"", ".", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
  EXPECT_EQ(path_components("/d/./x/../y/"), (std::vector<std::string>{"/", "d", "x", "..", "y"}));
}

TEST(TempDirTest, RemovesEverythingAndMovesOwnership) {
  test::TempHome temp;
  // Declared outside the block so that the path can still be checked after the owner is gone.
  fs::path kept;
  {
    auto dir = TempDir::create("scratch-", temp.root());
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(temp.mode_of(dir->path()), 0700u);
    kept = dir->path();
    fs::create_directories(kept / "a" / "b");
    temp.write_file(kept / "a" / "b" / "f", "x");
    fs::create_symlink(temp.root(), kept / "up");  // removal must not follow it

    TempDir moved = std::move(*dir);
    // The moved-from object has an empty path and so no folder to remove. At the end of the block
    // only the new owner deletes the folder.
    EXPECT_TRUE(dir->path().empty());
    EXPECT_EQ(moved.path(), kept);
  }
  EXPECT_FALSE(fs::exists(kept));
  // The home folder lies below the root that the `up` link pointed to, so it would be gone if the
  // removal had followed the link.
  EXPECT_TRUE(fs::exists(temp.home()));
}

TEST(TempDirTest, CreateAtWantsANewFolderAndReleaseKeepsIt) {
  test::TempHome temp;
  UmaskGuard mask(077);
  fs::path scratch = temp.path("quillora-import-7-42");
  {
    auto dir = TempDir::create_at(scratch);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(temp.mode_of(scratch), 0700u);

    auto again = TempDir::create_at(scratch);
    ASSERT_FALSE(again);
    // Unlike a call that accepts an existing folder, this one must not take over what another
    // owner holds.
    EXPECT_EQ(again.error(), error_text(scratch, EEXIST));
    // Hands back the path and gives up ownership, so the end of the block no longer deletes the
    // folder.
    EXPECT_EQ(dir->release(), scratch);
  }
  EXPECT_TRUE(fs::is_directory(scratch));
}

}  // namespace
}  // namespace quillora::base
