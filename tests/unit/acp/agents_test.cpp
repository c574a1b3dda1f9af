// The agent registry: reading and writing "agent.json", checking a custom
// agent, finding the preset and resolving what to start.

#include "acp/agents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::acp::agents {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

constexpr const char* kNode = "/usr/bin/node";

// Each test gets its own temporary home. The agent folder is only a path below it until write() or
// save() creates it, so a test can also begin with no folder at all.
class Registry : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.path("acp"); }
  fs::path file() const { return folder() / "agent.json"; }
  void write(std::string_view text, mode_t mode = 0600) const { home_.write_file("acp/agent.json", text, mode); }
  // A file that the test can run: a script with the execute bits in `mode`.
  fs::path program(const std::string& name, mode_t mode = 0755) const {
    return home_.write_file("bin/" + name, "#!/bin/sh\n", mode);
  }
  // Names everything in the folder besides the agent file, so an empty result after a save means
  // its temporary was renamed or removed. The folder must exist, as the iterator throws otherwise.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().filename() != "agent.json") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempHome home_;
};

// The preset is chosen while a custom agent is kept beside it, so a round trip shows that neither
// part depends on the other. The empty last argument has to survive as well.
const Stored kWithCustom{Choice::kAntigravity, CustomAgent{"/opt/agent", {"--acp", ""}}};

TEST_F(Registry, LoadReadsWhatItMayAndIgnoresTheRest) {
  const std::string valid = R"({"choice": "custom", "custom": {"program": "/opt/agent", "args": ["a"]}, "x": 1})";
  const Stored valid_stored{Choice::kCustom, CustomAgent{"/opt/agent", {"a"}}};
  std::string padded = R"({"choice": "antigravity"})";
  // Spaces after the value are still valid JSON, so they bring the file to exactly kMaxFileBytes
  // without changing its meaning. One more space, in a later case, must make the whole file count
  // for nothing.
  padded.append(kMaxFileBytes - padded.size(), ' ');
  // The arguments are empty strings, so their number alone is wrong: 32 are accepted and 33 are
  // not.
  const std::string thirty_three_args =
      nlohmann::json{{"choice", "off"}, {"custom", {{"program", "/a"}, {"args", std::vector<std::string>(33, "")}}}}
          .dump();
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    Stored expected;
  };
  // An expected {} is the default: choice off, no custom agent. Several refused texts say "off"
  // themselves but carry a custom agent, because a load that kept that agent would then differ
  // from the default.
  const std::vector<Case> cases = {
      {"valid, unknown members ignored", valid, 0600, valid_stored},
      {"custom missing", R"({"choice": "antigravity"})", 0600, {Choice::kAntigravity, std::nullopt}},
      {"custom null", R"({"choice": "custom", "custom": null})", 0600, {Choice::kCustom, std::nullopt}},
      {"exactly the cap", padded, 0600, {Choice::kAntigravity, std::nullopt}},
      {"one byte past the cap", padded + " ", 0600, {}},
      {"readable by the group", valid, 0640, {}},
      {"writable by others", valid, 0602, {}},
      {"choice missing", R"({"custom": null})", 0600, {}},
      {"unknown choice", R"({"choice": "claude"})", 0600, {}},
      {"args missing", R"({"choice": "off", "custom": {"program": "/opt/agent"}})", 0600, {}},
      {"relative program", R"({"choice": "off", "custom": {"program": "agent", "args": []}})", 0600, {}},
      {"NUL in an argument", R"({"choice": "off", "custom": {"program": "/a", "args": ["\u0000"]}})", 0600, {}},
      {"33 arguments", thirty_three_args, 0600, {}},
      {"not UTF-8", "{\"choice\": \"off\xff\"}", 0600, {}},
      {"duplicate key", R"({"choice": "custom", "choice": "off"})", 0600, {}},
      {"not JSON", "choice=off", 0600, {}},
  };
  for (const auto& c : cases) {
    // Writing removes the previous file first, so neither the text nor the mode of one case
    // carries over to the next.
    write(c.text, c.mode);
    EXPECT_EQ(load(folder()), c.expected) << c.name;
  }
  // A control character is not checked when reading: only when starting.
  write(R"({"choice": "custom", "custom": {"program": "/opt/a\tb", "args": []}})");
  // The raw literal holds a backslash and a t, which the JSON parser turns into one tab. custom()
  // refuses such a program, while load() hands it back.
  EXPECT_EQ(load(folder()).custom->program, "/opt/a\tb");
}

TEST_F(Registry, LoadIgnoresFilesThatAreNotPlainlyOurs) {
  EXPECT_EQ(load(folder()), Stored{}) << "no file";

  // The target has valid content and a private mode, so the link alone can be why nothing is read.
  home_.write_file("elsewhere.json", R"({"choice": "antigravity"})", 0600);
  home_.make_dir("acp", 0700);
  fs::create_symlink(home_.path("elsewhere.json"), file());
  EXPECT_EQ(load(folder()), Stored{}) << "a symbolic link";
  fs::remove(file());

  // A named pipe nobody writes to: opening it must not wait for a writer.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(load(folder()), Stored{}) << "a named pipe";
  // The bound is loose enough for a slow machine. An open that waits for a writer would not fail
  // here but hang in the load above.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  fs::remove(file());

  // Giving a file to another user takes root, so this part is left out in an ordinary run. The new
  // owner only has to differ from the user running the test.
  if (::geteuid() == 0) {
    write(R"({"choice": "antigravity"})");
    ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
    EXPECT_EQ(load(folder()), Stored{}) << "another user's file";
  }
}

TEST_F(Registry, SaveWritesPrivateFilesThatReadBack) {
  // The folder and its parents are made; an existing folder's mode is set.
  for (const Stored& stored : {kWithCustom, Stored{}, Stored{Choice::kCustom, CustomAgent{"/x", {}}}}) {
    // From the second round on a file is already there, so the loop covers replacing as well as
    // creating. The second value also shows that saving no custom agent clears the one saved
    // before.
    ASSERT_TRUE(save(folder(), stored));
    EXPECT_EQ(load(folder()), stored);
    EXPECT_EQ(home_.mode_of("acp/agent.json"), 0600);
    EXPECT_EQ(home_.mode_of("acp"), 0700);
    EXPECT_TRUE(leftovers().empty());
  }
  fs::permissions(folder(), fs::perms(0755));
  ASSERT_TRUE(save(folder(), kWithCustom));
  EXPECT_EQ(home_.mode_of("acp"), 0700);
  // Compared byte for byte, so indentation and member order are part of the format. "program"
  // comes before "args", which a writer that sorts its keys would turn round.
  EXPECT_EQ(home_.read_file("acp/agent.json"),
            "{\n  \"choice\": \"antigravity\",\n  \"custom\": {\n    \"program\": \"/opt/agent\",\n"
            "    \"args\": [\n      \"--acp\",\n      \"\"\n    ]\n  }\n}");

  ASSERT_TRUE(save(home_.path("deep/er/acp"), Stored{}));
  EXPECT_EQ(home_.mode_of("deep/er/acp"), 0700);
  EXPECT_EQ(home_.read_file("deep/er/acp/agent.json"), "{\n  \"choice\": \"off\",\n  \"custom\": null\n}");
}

TEST_F(Registry, AFailedSaveChangesNothingAndLeavesNoTemporaryFile) {
  home_.write_file("acp", "a file where the folder belongs");
  EXPECT_FALSE(save(folder(), kWithCustom)) << "the folder is a regular file";
  EXPECT_EQ(home_.read_file("acp"), "a file where the folder belongs");
  // The name has to be free again, because the next part needs a real folder there.
  fs::remove(folder());

  // The rename cannot replace a folder at the file's name.
  home_.make_dir("acp/agent.json", 0700);
  // This failure comes later than the first: the folder itself is usable and only the last step,
  // putting the file in place, cannot succeed. A temporary could be left behind at that point,
  // hence the check of the leftovers.
  EXPECT_FALSE(save(folder(), kWithCustom));
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(leftovers().empty());
}

// A save killed between its temporary and the rename leaves the temporary;
// the next start removes it, unless its writer still runs or it is a link.
TEST_F(Registry, StartUpSweepRemovesTemporariesOfKilledSaves) {
  // The pid inside a temporary's name tells the sweep whose save it was. The one whose process is
  // gone may be removed; the one with this test's own pid must stay, since that process is
  // running.
  const std::string dead = std::to_string(test::gone_pid());
  const std::string own = std::to_string(::getpid());
  ASSERT_TRUE(save(folder(), kWithCustom));
  home_.write_file("acp/.agent-" + dead + "-0.tmp", "half a save");
  home_.write_file("acp/.agent-" + own + "-1.tmp", "a save under way");
  home_.write_file("elsewhere", "keep");
  const std::string link = ".agent-" + dead + "-2.tmp";
  // The link carries the dead pid too, so only its being a link keeps it. Reading "elsewhere"
  // afterwards shows that the sweep did not reach through it.
  ASSERT_EQ(::symlink(home_.path("elsewhere").c_str(), (folder() / link).c_str()), 0);

  remove_leftovers(folder());

  auto left = leftovers();
  // A directory is listed in no set order, and which of the two names sorts first depends on the
  // pids, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept{".agent-" + own + "-1.tmp", link};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_EQ(home_.read_file("elsewhere"), "keep");
  EXPECT_EQ(load(folder()), kWithCustom);
}

TEST(AgentsCustom, ChecksTheProgramThenTheArguments) {
  TempHome home;
  const fs::path runnable = home.write_file("bin/agent", "#!/bin/sh\n", 0755);
  // Mode 0610 lets the group execute the file but not its owner. It is accepted all the same: the
  // check asks for some execute bit, not whether this user could start the program.
  const fs::path group_only = home.write_file("bin/group", "#!/bin/sh\n", 0610);
  const fs::path not_runnable = home.write_file("bin/plain", "#!/bin/sh\n", 0644);
  const fs::path tabbed = home.write_file("bin/a\tb", "#!/bin/sh\n", 0755);
  const fs::path c1 = home.write_file("bin/a\u0085b", "#!/bin/sh\n", 0755);
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> error;
  };
  // The limits are tried on both sides: 32 arguments of 1024 bytes pass, a 33rd argument or a
  // 1025th byte does not. The program that is too long is a slash and 1024 letters, 1025 bytes in
  // all. The NUL case gives its length, 3, because the string would otherwise end after the "a".
  const std::vector<Case> cases = {
      {"runnable", runnable.string(), {"--acp", ""}, std::nullopt},
      {"one execute bit", group_only.string(), {}, std::nullopt},
      {"32 arguments of 1024 bytes", runnable.string(), std::vector<std::string>(32, std::string(1024, 'a')),
       std::nullopt},
      {"relative", "bin/agent", {}, "acp-custom-program"},
      {"empty", "", {}, "acp-custom-program"},
      {"a folder", home.root().string(), {}, "acp-custom-program"},
      {"a tab in its name", tabbed.string(), {}, "acp-custom-program"},
      {"a C1 control in its name", c1.string(), {}, "acp-custom-program"},
      {"no execute bit", not_runnable.string(), {}, "acp-custom-program"},
      {"missing", (home.root() / "bin/none").string(), {}, "acp-custom-program"},
      {"too long", std::string(1, '/').append(1024, 'a'), {}, "acp-custom-program"},
      {"33 arguments", runnable.string(), std::vector<std::string>(33, "a"), "acp-custom-args"},
      {"an argument of 1025 bytes", runnable.string(), {std::string(1025, 'a')}, "acp-custom-args"},
      {"a NUL in an argument", runnable.string(), {std::string("a\0b", 3)}, "acp-custom-args"},
      {"both wrong: the program first", "rel", std::vector<std::string>(33, "a"), "acp-custom-program"},
  };
  for (const auto& c : cases) {
    auto agent = custom(c.program, c.args);
    if (c.error) {
      ASSERT_FALSE(agent) << c.name;
      EXPECT_EQ(agent.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(agent) << c.name << ": " << agent.error();
      // What is accepted comes back unchanged, the empty argument included.
      EXPECT_EQ(*agent, (CustomAgent{c.program, c.args})) << c.name;
    }
  }
}

TEST(AgentsResolve, StartsWhatIsChosenAndThere) {
  TempHome home;
  const fs::path found = home.write_file("b/agy", "#!/bin/sh\n", 0755);
  home.write_file("a/agy", "#!/bin/sh\n", 0644);  // not an executable file: passed over
  home.write_file("rel/agy", "#!/bin/sh\n", 0755);
  // Searched from the left, with three entries to pass over before "b": a relative one, a folder
  // whose "agy" has no execute bit, and an empty one, which a shell would take for the current
  // folder.
  const std::string path = "rel:" + home.path("a").string() + "::" + home.path("b").string();
  const std::string without = home.path("a").string() + ":/nonexistent";
  const fs::path custom_program = home.write_file("c/custom", "#!/bin/sh\n", 0755);
  const Stored chosen_custom{Choice::kCustom, CustomAgent{custom_program.string(), {"x"}}};

  EXPECT_EQ(find(path), found);
  EXPECT_EQ(find(without), std::nullopt);
  EXPECT_EQ(installed(path), std::vector<Preset>{Preset::kAntigravity});
  EXPECT_TRUE(installed(without).empty());
  // A relative entry is skipped even when the current folder holds "agy".
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is put back right after the check.
  // EXPECT lets the test run on to that line even when the check fails.
  fs::current_path(home.root());
  EXPECT_EQ(find("rel"), std::nullopt);
  fs::current_path(before);

  struct Case {
    const char* name;
    Stored stored;
    std::string search_path;
    std::expected<Resolved, std::string> expected;
  };
  // "Off" wins even over a custom agent that is kept. The custom agent is resolved with a search
  // path that holds no "agy", as it starts from its own absolute path; the preset gets the path
  // that was found and the single argument "acp".
  const std::vector<Case> cases = {
      {"off", {}, path, std::unexpected("acp-not-configured")},
      {"off with a custom agent", {Choice::kOff, chosen_custom.custom}, path, std::unexpected("acp-not-configured")},
      {"preset found", {Choice::kAntigravity, std::nullopt}, path, Resolved{found, {"acp"}}},
      {"preset missing", {Choice::kAntigravity, std::nullopt}, without, std::unexpected("acp-not-installed")},
      {"custom", chosen_custom, without, Resolved{custom_program, {"x"}}},
      {"custom without an agent", {Choice::kCustom, std::nullopt}, path, std::unexpected("acp-not-configured")},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.stored, c.search_path), c.expected) << c.name;

  fs::remove(custom_program);
  // The stored choice is still complete, but resolving looks at the disk again, so a program that
  // has gone is reported like a missing preset and not as a missing configuration.
  EXPECT_EQ(resolve(chosen_custom, path), std::unexpected(std::string("acp-not-installed"))) << "deleted since";
}

}  // namespace
}  // namespace quillora::acp::agents
