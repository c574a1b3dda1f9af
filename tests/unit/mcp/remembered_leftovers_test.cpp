// What a save of the remembered names killed in the middle leaves.

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mcp/remembered.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::mcp::remembered {
namespace {

namespace fs = std::filesystem;

// The sweep goes by the process id in a temporary's name. Only a regular file whose process is
// gone is removed; the saved names, this process's own temporary and a link stay.
TEST(RememberedLeftovers, StartUpSweepRemovesTemporariesOfKilledSaves) {
  test::TempHome home;
  const fs::path folder = home.make_dir("mcp", 0700);
  const std::string dead = std::to_string(test::gone_pid());
  const std::string own = std::to_string(::getpid());
  home.write_file("mcp/remembered.json", "{\n  \"names\": []\n}", 0600);
  home.write_file("mcp/.remembered-" + dead + "-4.tmp", "half a save");
  home.write_file("mcp/.remembered-" + own + "-5.tmp", "a save under way");
  home.write_file("elsewhere", "keep");
  const std::string link = ".remembered-" + dead + "-6.tmp";
  // The link carries the dead id too, so its name alone would mark it for removal. It must stay,
  // and so must the file it points to.
  ASSERT_EQ(::symlink(home.path("elsewhere").c_str(), (folder / link).c_str()), 0);

  remove_leftovers(folder);

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  // Comparing the whole set catches a file wrongly removed as well as one wrongly left.
  EXPECT_EQ(names, (std::set<std::string>{"remembered.json", ".remembered-" + own + "-5.tmp", link}));
  EXPECT_EQ(home.read_file("elsewhere"), "keep");
}

}  // namespace
}  // namespace quillora::mcp::remembered
