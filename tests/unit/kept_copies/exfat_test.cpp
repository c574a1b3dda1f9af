// Copies on a real exFAT disk, mounted through FUSE as a desktop mounts a
// memory card: there link() is refused (EPERM) and so is a rename that may
// not replace (EINVAL), and every copy must still come out whole.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/environment.h"
#include "base/files.h"
#include "base/process.h"
#include "base/tools.h"
#include "kept_copies/kept_copies.h"
#include "support/patience.h"
#include "support/temp_home.h"

namespace quillora::kept_copies {
namespace {
namespace fs = std::filesystem;

// Runs a tool to its end: its output, or why it failed.
std::expected<std::string, std::string> run_tool(const fs::path& program, std::vector<std::string> args,
                                                 bool capture = true) {
  base::Command command(program.string(), std::move(args));
  if (!capture) {
    // A FUSE daemon keeps whatever it inherited: nothing to wait on.
    command.out = base::Stdio::null();
    command.err = base::Stdio::null();
  }
  base::RunOptions options;
  options.deadline = std::chrono::steady_clock::now() + test::kPatience;
  auto output = base::run(command, options);
  if (!output) return std::unexpected(output.error().text);
  if (!output->status.success()) {
    return std::unexpected(program.filename().string() + " " + output->status.to_string() + ": " + output->err);
  }
  return output->out;
}

// An exFAT image on a loop device, mounted through FUSE below `temp`,
// unmounted and let go at the end.
class ExfatDisk {
 public:
  // Why not, when this machine cannot mount one.
  static std::expected<ExfatDisk, std::string> mount(const test::TempHome& temp) {
    if (::geteuid() != 0) return std::unexpected("a loop device needs a superuser");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return std::unexpected("/dev/fuse cannot be opened");
    const base::Environment environment = base::Environment::process().with(
        "PATH", base::Environment::process().get("PATH").value_or("") + ":/usr/sbin:/sbin");
    ExfatDisk disk;
    for (const char* name : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "umount"}) {
      auto found = base::find_program(name, environment);
      if (!found) return std::unexpected(std::string(name) + " is not installed (exfatprogs, exfat-fuse)");
      disk.tools_[name] = *found;
    }
    const fs::path image = temp.root() / "card.img";
    std::ofstream(image).close();
    fs::resize_file(image, 96 * 1024 * 1024);
    if (auto made = run_tool(disk.tools_["mkfs.exfat"], {image.string()}); !made) return std::unexpected(made.error());
    auto loop = run_tool(disk.tools_["losetup"], {"--find", "--show", image.string()});
    if (!loop) return std::unexpected("no loop device: " + loop.error());
    disk.loop_ = loop->substr(0, loop->find('\n'));
    disk.root_ = temp.make_dir("card");
    if (auto mounted = run_tool(disk.tools_["mount.exfat-fuse"], {disk.loop_, disk.root_.string()}, false); !mounted) {
      return std::unexpected("cannot mount through FUSE: " + mounted.error());
    }
    disk.mounted_ = true;
    return disk;
  }

  ExfatDisk() = default;
  ExfatDisk(ExfatDisk&& other) noexcept
      : tools_(std::move(other.tools_)),
        loop_(std::exchange(other.loop_, "")),
        root_(std::move(other.root_)),
        mounted_(std::exchange(other.mounted_, false)) {}
  ExfatDisk& operator=(ExfatDisk&&) = delete;
  ~ExfatDisk() {
    if (mounted_ && !run_tool(tools_["umount"], {root_.string()})) (void)run_tool(tools_["umount"], {"-l", root_.string()});
    if (!loop_.empty()) (void)run_tool(tools_["losetup"], {"-d", loop_});
  }

  const fs::path& root() const { return root_; }

 private:
  std::map<std::string, fs::path> tools_;
  std::string loop_;
  fs::path root_;
  bool mounted_ = false;
};

// A file written in place, as a save by another program would.
bool put(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return out.good();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A cut hand-over, "Load from disk" and "Keep my edits" each keep a whole
// copy on the card, the next start names the handed-over one, and a copy
// of what the deck came to hold goes from there too.
TEST(KeptCopiesOnExfat, EveryCopyIsWhole) {
  test::TempHome temp;
  auto disk = ExfatDisk::mount(temp);
  if (!disk) GTEST_SKIP() << "no exFAT disk can be mounted here: " << disk.error();

  // Large enough that a copy written in place would be seen half done.
  std::string theirs(8 * 1024 * 1024, 'a');
  std::string mine = theirs;
  for (std::size_t at = 0; at < mine.size(); at += 4096) mine[at] = 'm';
  const fs::path deck = disk->root() / "talk.vexa";
  ASSERT_TRUE(put(deck, theirs));
  auto seen = std::make_shared<DecksSeen>();
  seen->read(deck);
  std::vector<Problem> problems;
  const Keeper keeper(temp.root() / "kept-copies", {}, [&](Problem problem) { problems.push_back(problem); }, seen);

  auto handed = keeper.keep_handed_over(deck, mine);
  ASSERT_TRUE(handed.has_value()) << handed.error();
  ASSERT_TRUE(handed->has_value());
  EXPECT_EQ(**handed, disk->root() / "talk (unsaved edits).vexa");
  EXPECT_TRUE(base::read_file(**handed) == mine) << "the handed-over copy is not whole";

  auto loaded = keeper.keep_edits(deck, mine + "more", Told::kInTheWindow);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(base::read_file(*loaded) == mine + "more") << "the edits copy is not whole";

  auto on_disk = keeper.keep_version_on_disk(deck);
  ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
  EXPECT_EQ(*on_disk, disk->root() / "talk (changed on disk).vexa");
  EXPECT_TRUE(base::read_file(*on_disk) == theirs) << "the version on disk is not whole";

  EXPECT_EQ(names_in(disk->root()), (std::set<std::string>{"talk.vexa", "talk (unsaved edits).vexa",
                                                           "talk (unsaved edits 2).vexa", "talk (changed on disk).vexa"}));
  EXPECT_EQ(keeper.take_untold(), std::vector<fs::path>{**handed});

  // The cut save landed after all: its copy goes at the next start.
  auto again = keeper.keep_handed_over(deck, mine + "again");
  ASSERT_TRUE(again.has_value() && again->has_value());
  ASSERT_TRUE(put(deck, mine + "again"));
  EXPECT_TRUE(keeper.take_untold().empty());
  EXPECT_FALSE(fs::exists(**again));
  EXPECT_EQ(names_in(disk->root()), (std::set<std::string>{"talk.vexa", "talk (unsaved edits).vexa",
                                                           "talk (unsaved edits 2).vexa", "talk (changed on disk).vexa"}));
  EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace quillora::kept_copies
