#include "base/remove_ours.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "support/temp_home.h"

namespace quillora::base {
namespace {
namespace fs = std::filesystem;

// A file of ours goes; whatever else sits at its name now (another file,
// a link to one of the user's files) stays as it is, and nothing of the
// removal is left in the folder.
TEST(RemoveIfOurs, RemovesOnlyTheFileWritten) {
  struct Case {
    const char* name;
    std::function<void(const test::TempHome&, const fs::path& at)> replace;  // null: ours stays at its name
    bool removed;
  };
  const Case cases[] = {
      {"ours", nullptr, true},
      {"another file put at its name",
       [](const test::TempHome& temp, const fs::path& at) { temp.write_file(at, "theirs\n"); }, false},
      {"a link to the user's notes put at its name",
       [](const test::TempHome& temp, const fs::path& at) {
         fs::create_symlink(temp.write_file("notes.txt", "the user's own\n"), at);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome temp;
    const fs::path copy = temp.write_file("shared/talk (unsaved edits).vexa", "mine\n");
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    const FileId ours = file_id(st);
    if (c.replace) {
      // Moved aside, so that the other file cannot get its number.
      fs::rename(copy, temp.root() / "moved aside");
      c.replace(temp, copy);
    }
    EXPECT_TRUE(names_file(copy, ours) == !c.replace);
    const std::string before = c.replace ? temp.read_file(copy) : "";

    EXPECT_EQ(remove_if_ours(copy, ours), c.removed);
    EXPECT_EQ(fs::exists(fs::symlink_status(copy)), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(temp.read_file(copy), before);
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(copy.parent_path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, c.removed ? std::set<std::string>{} : std::set<std::string>{copy.filename().string()});
  }
}

}  // namespace
}  // namespace quillora::base
