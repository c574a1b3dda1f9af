/*
 * Checks which agent tools a search path offers, the line typed into a shell to start one, and how
 * tool names are read from and written as JSON. The launch line is tested twice: a table pins its
 * exact bytes for each folder, then real shells run the produced lines to show that no folder name
 * is executed. Tests that touch the disk build their files in a TempHome of their own. One also
 * changes the process's working folder around a single call.
 */
#include "terminal/agents.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/text.h"
#include "support/temp_home.h"

namespace quillora::terminal::agents {
namespace {

using test::TempHome;

TEST(InstalledTools, OnlyExecutableRegularFilesInAbsoluteFoldersCount) {
  TempHome temp;
  auto a = temp.make_dir("a");
  auto b = temp.make_dir("b");
  auto rel = temp.make_dir("rel");
  temp.write_file("a/codex", "#!/bin/sh\n", 0644);      // no execute bit
  temp.make_dir("a/gemini");                            // a folder named like a tool
  temp.write_file("b/codex", "#!/bin/sh\n", 0701);      // other's bit alone is enough
  temp.write_file("rel/claude", "#!/bin/sh\n", 0755);   // only reachable through a relative entry
  temp.write_file("target", "#!/bin/sh\n", 0750);
  std::filesystem::create_symlink(temp.path("target"), b / "gemini");  // links are followed
  std::filesystem::create_symlink(temp.path("missing"), a / "claude");  // dangling

  // From the temporary folder "rel" would name a folder with `claude`.
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(temp.root());
  // Splits into two empty entries, a, rel, b and a last empty one, of which only a and b are
  // absolute. The three unusable names in a must not end the search: codex and gemini are still
  // found in b.
  std::string path = "::" + a.string() + ":rel:" + b.string() + ":";
  auto found = installed(path);
  // The working folder belongs to the whole process, so it is put back before anything is checked.
  std::filesystem::current_path(previous);
  EXPECT_EQ(found, (std::vector<AgentCli>{AgentCli::kCodex, AgentCli::kGemini}));
  EXPECT_EQ(installed(""), std::vector<AgentCli>{});
  // The same folder spelled absolutely does offer claude, so above it was the relative entry that
  // kept it out, not the file.
  EXPECT_EQ(installed(rel.string()), std::vector<AgentCli>{AgentCli::kClaude});
}

TEST(InstalledTools, KeepTheFixedOrderWhateverTheFolderOrder) {
  TempHome temp;
  temp.write_file("x/gemini", "", 0755);
  temp.write_file("y/claude", "", 0755);
  temp.write_file("y/codex", "", 0755);
  // x comes first on the path, yet its gemini is listed last: the order is claude, codex, gemini,
  // whichever folder holds them.
  EXPECT_EQ(installed(temp.path("x").string() + ":" + temp.path("y").string()),
            (std::vector<AgentCli>{AgentCli::kClaude, AgentCli::kCodex, AgentCli::kGemini}));
  EXPECT_EQ(to_json(installed(temp.path("x").string())), nlohmann::ordered_json::parse(R"(["gemini"])"));
}

TEST(LaunchLine, QuotesTheFolderOrRefusesWhatCannotBeTyped) {
  struct Case {
    std::string folder;
    AgentCli tool;
    std::optional<std::string> line;  // nothing: "not-available"
  };
  // Plain names stay in single quotes. One special character moves the whole path into printf,
  // where a quote (byte 39) becomes \047 and a dollar sign (byte 36) becomes \044. Backslashes,
  // control characters, invalid UTF-8 and paths that are not absolute give no line at all.
  const Case cases[] = {
      {"/Users/a/deck", AgentCli::kClaude, "cd '/Users/a/deck' && claude\r"},
      {"/Users/a/my deck-2.0_b+c,d@e=f:g", AgentCli::kClaude, "cd '/Users/a/my deck-2.0_b+c,d@e=f:g' && claude\r"},
      {"/home/ü/Präsentation", AgentCli::kGemini, "cd '/home/ü/Präsentation' && gemini\r"},
      // Any other byte is spelled as an octal escape, never typed.
      {"/Users/a/it's here", AgentCli::kClaude, "cd \"$(printf '/Users/a/it\\047s here')\" && claude\r"},
      {"/home/ü/$(rm -rf ~)", AgentCli::kCodex,
       "cd \"$(printf '/home/ü/\\044\\050rm -rf \\176\\051')\" && codex\r"},
      {"/50%;\"`", AgentCli::kClaude, "cd \"$(printf '/50\\045\\073\\042\\140')\" && claude\r"},
      {"/", AgentCli::kGemini, "cd '/' && gemini\r"},
      {"/a\\b", AgentCli::kClaude, std::nullopt},
      {"/a\tb", AgentCli::kClaude, std::nullopt},
      {"/a\nb", AgentCli::kClaude, std::nullopt},
      {"/a\rb", AgentCli::kClaude, std::nullopt},
      {"/a\x7f" "b", AgentCli::kClaude, std::nullopt},
      {"/a\xc2\x85" "b", AgentCli::kClaude, std::nullopt},  // U+0085, a C1 control
      {"/a\xc2\x9f" "b", AgentCli::kClaude, std::nullopt},  // U+009F
      {"/a\xff" "b", AgentCli::kClaude, std::nullopt},      // not UTF-8
      {"relative/deck", AgentCli::kClaude, std::nullopt},
      {"", AgentCli::kClaude, std::nullopt},
  };
  for (const auto& c : cases) {
    auto line = launch_line(c.folder, c.tool);
    if (c.line) {
      // Asserted rather than expected, because the next line dereferences the result.
      ASSERT_TRUE(line.has_value()) << c.folder;
      EXPECT_EQ(*line, *c.line);
    } else {
      ASSERT_FALSE(line.has_value()) << c.folder;
      EXPECT_EQ(line.error(), "not-available");
    }
  }
}

// Whatever the user left pending when the line is typed (an open quote of
// either kind, a trailing backslash, an open command substitution), no
// part of the folder's name runs; at a fresh prompt the tool starts in it.
TEST(LaunchLine, NoFolderNameRunsWhateverTheShellWasReading) {
  TempHome temp;
  // With "echo '" pending, the launch line's own first quote would close the open one and leave
  // the path bare. A raw ";touch pwned;" would then run; spelled as \073 it stays text.
  const std::vector<std::string> names{"d;touch pwned;'x", "d\";touch pwned;\"x", "d$(touch pwned)x", "d`touch pwned`x",
                                       "d'$(touch pwned)'x", "d&&touch pwned"};
  const std::vector<std::string> pending{"", "echo '", "echo \"", "echo \\", "echo $(", "echo \"$(", "cat <<END"};
  // Compares the start of each name, since the folders themselves contain "pwned" but begin with
  // d. A prefix also catches a file made with stray characters behind it, such as "pwned'".
  auto pwned = [&] {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.root())) {
      if (entry.path().filename().string().starts_with("pwned")) return true;
    }
    return false;
  };
  int checked = 0;
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    if (!is_executable_file(shell)) continue;
    for (const auto& name : names) {
      const auto folder = temp.make_dir(name);
      auto line = launch_line(folder.string(), AgentCli::kClaude);
      ASSERT_TRUE(line.has_value()) << name;
      ASSERT_TRUE(line->ends_with('\r'));
      // A terminal turns the carriage return into a newline, but a script passed with -c gets no
      // such translation.
      line->back() = '\n';
      for (const auto& before : pending) {
        SCOPED_TRACE(std::string(shell) + " / " + name + " / " + before);
        // A record left by the previous round would otherwise pass for this one's.
        std::filesystem::remove(temp.path("ran"));
        // A shell function takes the tool's place and records the folder it was started in. It is
        // defined before the pending text, so that text cannot swallow the definition.
        const std::string script =
            "claude() { pwd > " + base::shell_quote(temp.path("ran").string()) + "; }\n" + before + "\n" + *line;
        base::Command command(shell, {"-c", script});
        // An injected `touch pwned` would create its file here, inside the tree that pwned()
        // searches.
        command.cwd = temp.root();
        command.env_clear().env_set("PATH", "/usr/bin:/bin");
        auto ran = base::run(command);
        ASSERT_TRUE(ran.has_value());
        EXPECT_FALSE(pwned()) << ran->err;
        if (before.empty()) {
          EXPECT_EQ(temp.read_file("ran"), folder.string() + "\n") << ran->err;
        }
        ++checked;
      }
    }
  }
  // Shells that are absent are skipped, so without this the test could pass having run nothing.
  EXPECT_GT(checked, 0);
}

TEST(AgentCliArgument, ReadsTheThreeNamesOnly) {
  EXPECT_EQ(base::read_value<AgentCli>("claude"), AgentCli::kClaude);
  EXPECT_EQ(base::read_value<AgentCli>("codex"), AgentCli::kCodex);
  EXPECT_EQ(base::read_value<AgentCli>("gemini"), AgentCli::kGemini);
  // A wrong value gives an empty result, not a default tool; a single capital letter is enough.
  for (const auto& wrong : {nlohmann::json("Claude"), nlohmann::json("agy"), nlohmann::json(1)}) {
    EXPECT_FALSE(base::read_value<AgentCli>(wrong).has_value()) << wrong.dump();
  }
}

}  // namespace
}  // namespace quillora::terminal::agents
