#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

#include "app/ipc/command_bodies.h"
#include "app/ipc/command_table.h"
#include "shell/command_modules.h"

namespace quillora::shell {
namespace {

// A reader who finds a command's row finds its body in the module the row
// names: each module's registration installs exactly the rows naming it, no
// more and no fewer, and every row is served by a module of the list.
TEST(CommandModules, EachModuleInstallsExactlyTheRowsThatNameIt) {
  std::set<app::Module> listed;
  for (const CommandModule& entry : command_modules()) {
    SCOPED_TRACE(app::module_folder(entry.module));
    EXPECT_TRUE(listed.insert(entry.module).second) << "listed twice";
    app::CommandBodies bodies;
    auto installed = entry.register_commands(bodies);
    ASSERT_TRUE(installed) << installed.error();
    std::vector<std::string_view> missing;
    std::vector<std::string_view> foreign;
    for (const app::CommandRow& row : app::command_table()) {
      bool has_body = bodies.find(row) != nullptr;
      if (row.module == entry.module && !has_body) missing.push_back(row.name);
      if (row.module != entry.module && has_body) foreign.push_back(row.name);
    }
    EXPECT_TRUE(missing.empty()) << "rows without a body: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(foreign.empty()) << "bodies of other modules' rows: " << ::testing::PrintToString(foreign);
  }
  for (const app::CommandRow& row : app::command_table()) {
    EXPECT_TRUE(listed.contains(row.module)) << row.name << " names " << app::module_folder(row.module);
  }
}

TEST(CommandModules, AllOfThemTogetherServeEveryRow) {
  app::CommandBodies bodies;
  ASSERT_TRUE(register_all_commands(bodies));
  for (const app::CommandRow& row : app::command_table()) EXPECT_NE(bodies.find(row), nullptr) << row.name;
}

}  // namespace
}  // namespace quillora::shell
