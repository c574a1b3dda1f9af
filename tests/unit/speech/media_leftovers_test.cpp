// Export folders of processes that are gone, left in the temporary folder.

#include "speech/media_leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::speech::media {
namespace {

namespace fs = std::filesystem;

constexpr char kId[] = "0f8a2c4e-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

// The accepted form is the prefix, a process id, a tag and an export id, joined by hyphens. Both
// numbers are plain decimals without leading zeros; a tag may be 0 but a process id may not. The
// 36 letters g have the length of an id but not its form.
TEST(MediaLeftovers, OnlyExactExportFolderNamesGiveTheirProcess) {
  const std::string id = kId;
  struct Case {
    std::string name;
    std::optional<std::string_view> pid;
  };
  const std::vector<Case> cases = {
      {"vexa-media-4242-7-" + id, "4242"},
      {"vexa-media-4242-0-" + id, "4242"},
      {"vexa-media-4242-" + id, std::nullopt},
      {"vexa-media-4242-7-" + id + "x", std::nullopt},
      {"vexa-media-4242-7-" + id.substr(1), std::nullopt},
      {"vexa-media-04242-7-" + id, std::nullopt},
      {"vexa-media-0-7-" + id, std::nullopt},
      {"vexa-media-4242-07-" + id, std::nullopt},
      {"vexa-media--7-" + id, std::nullopt},
      {"vexa-media-42a-7-" + id, std::nullopt},
      {"xvexa-media-4242-7-" + id, std::nullopt},
      {"vexa-media-4242-7-" + std::string(36, 'g'), std::nullopt},
      {".vexa-media-4242-7-" + id, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(export_folder_pid(c.name), c.pid) << c.name;
}

// One call meets eight entries, and only those tagged 1 and 2 may go. Each of the others differs
// from them in one respect: its process, its name or its kind.
TEST(MediaLeftovers, RemovesTheFoldersOfGoneProcessesAndNothingElse) {
  test::TempHome temp;
  const fs::path root = temp.make_dir("tmp", 0700);
  const std::string gone = std::to_string(test::gone_pid());
  const std::string own = std::to_string(::getpid());
  // The tag keeps names with the same process id apart: process 4242 with tag 1 gives
  // vexa-media-4242-1- and then the id.
  auto name = [](const std::string& pid, int tag) { return "vexa-media-" + pid + "-" + std::to_string(tag) + "-" + kId; };

  // A crashed export: frames and a nested folder.
  temp.write_file("tmp/" + name(gone, 1) + "/page-1.png", "frame");
  // The nested folder makes the removal recursive; removing the files of the top level would not
  // be enough.
  temp.write_file("tmp/" + name(gone, 1) + "/deeper/output.m4a", "audio");
  // An empty one.
  temp.make_dir("tmp/" + name(gone, 2), 0700);
  // This process's own export, running now.
  temp.write_file("tmp/" + name(own, 3) + "/page-1.png", "frame");
  // A process that lives on (an id the system will not vouch for counts too).
  temp.make_dir("tmp/" + name("1", 4), 0700);
  // Names near the pattern.
  temp.make_dir("tmp/vexa-media-" + gone + "-" + kId, 0700);
  temp.make_dir("tmp/" + name(gone, 5) + "x", 0700);
  // A file, and a link to a folder elsewhere, under an export's name.
  temp.write_file("tmp/" + name(gone, 6), "not a folder");
  temp.write_file("elsewhere/keep.txt", "kept");
  // The link's name and process id both qualify, so only its being a link keeps it. Neither the
  // link nor the folder it points to may be touched.
  fs::create_directory_symlink(temp.path("elsewhere"), root / name(gone, 7));

  remove_leftover_folders(root);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {name(own, 3),
                                       name("1", 4),
                                       "vexa-media-" + gone + "-" + kId,
                                       name(gone, 5) + "x",
                                       name(gone, 6),
                                       name(gone, 7)};
  // A directory is listed in no fixed order, and where the names sort depends on the process ids
  // of this run, so both lists are sorted before they are compared.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(root / name(own, 3) / "page-1.png"));
  EXPECT_TRUE(fs::exists(temp.path("elsewhere/keep.txt"))) << "nothing is followed through a link";
  // is_symlink looks at the link itself, where exists would answer for its target.
  EXPECT_TRUE(fs::is_symlink(root / name(gone, 7)));
}

TEST(MediaLeftovers, AnotherUsersFolderStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  test::TempHome temp;
  const fs::path root = temp.make_dir("tmp", 0777);
  // The name and the gone process both qualify this folder for removal, which leaves its owner as
  // the one reason to keep it.
  const fs::path theirs = temp.make_dir("tmp/vexa-media-" + std::to_string(test::gone_pid()) + "-1-" + kId, 0700);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  remove_leftover_folders(root);
  EXPECT_TRUE(fs::exists(theirs));
}

}  // namespace
}  // namespace quillora::speech::media
