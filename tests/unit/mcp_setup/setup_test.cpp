// Finding, listing and changing the agent applications' files in a
// temporary home: real files, renames, hard links and modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/staging.h"
#include "mcp_setup/files.h"
#include "mcp_setup/set.h"
#include "support/processes.h"
#include "support/temp_home.h"
#include "unit/mcp_setup/edit_fixture.h"

namespace quillora::mcp_setup {
namespace {
namespace fs = std::filesystem;

using testing::kEntry;
// These bytes are expected twice: as the entry inside a JSON file, and as the whole record file
// beside it.
const std::string kRecord = R"({"command":"/usr/bin/node","args":["/q/bin/quillora","mcp"]})";
// It already has a servers object, so registering and then removing must give back these exact
// bytes, with no empty object left over.
const std::string kPretty = "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    }\n  }\n}\n";

// In the expected values, managed means that the record beside the file holds the same value as
// the entry; registered alone means that some entry is there.
Status status(ClientId id, bool registered, bool managed, bool invalid = false) {
  return Status{id, registered, managed, invalid};
}

class Setup : public ::testing::Test {
 protected:
  // Links are resolved because mcp_setup::home answers with the canonical path, while a temporary
  // folder may lie behind a link, as /tmp does on macOS.
  fs::path home() const { return fs::canonical(home_.home()); }
  fs::path write(const std::string& relative, std::string_view text) const {
    return home_.write_file(fs::path("home") / relative, text);
  }
  std::string text_of(const std::string& relative) const { return home_.read_file(fs::path("home") / relative); }
  bool exists(const std::string& relative) const {
    struct stat info {};
    // lstat looks at the name itself, so a link whose target is missing still counts as existing.
    return ::lstat((home() / relative).c_str(), &info) == 0;
  }
  // Names of staged files left anywhere under the home folder.
  std::vector<std::string> staged_left() const {
    std::vector<std::string> out;
    // The order of the walk is unspecified, so a test that expects several names must sort them
    // first.
    for (const auto& entry : fs::recursive_directory_iterator(home())) {
      const std::string name = entry.path().filename().string();
      if (base::matches_staging(name, base::kBesideUserFile, nullptr)) out.push_back(name);
    }
    return out;
  }

  test::TempHome home_;
};

TEST_F(Setup, HomeIsCanonicalAndAbsolute) {
  auto environment = home_.environment();
  EXPECT_EQ(mcp_setup::home(environment), home());
  EXPECT_EQ(mcp_setup::home(environment.with("HOME", (home_.home() / "..//home/.").string())), home());
  // A HOME that is set but unusable is an error; it must not fall back to what an unset HOME
  // gives.
  for (const std::string& bad : std::vector<std::string>{"", "relative/home", (home_.root() / "missing").string()}) {
    EXPECT_EQ(mcp_setup::home(environment.with("HOME", bad)), std::unexpected(std::string("not-available"))) << bad;
  }
  auto account = mcp_setup::home(environment.without("HOME"));
  // Without HOME the answer depends on the machine running the test, so a failure is accepted too.
  if (account) {
    EXPECT_TRUE(account->is_absolute());
  }
}

TEST_F(Setup, ListsEachApplicationThatHasAFileInTableOrder) {
  write(".cursor/mcp.json", "{}");
  write(".claude.json", "{\"mcpServers\": {\"quillora\": {\"args\": [], \"command\": \"mine\"}}}");
  write(".codex/config.toml", "[mcp_servers.quillora]\ncommand = \"n\"\nargs = []\n");
  // The keys stand in another order and with other spacing than in the TOML table, yet the entry
  // counts as managed: record and entry are compared as values.
  write(".codex/config.toml.quillora-mcp", "{ \"args\" : [ ], \"command\" : \"n\" }");
  write("Library/Application Support/Claude/claude_desktop_config.json", "{\"mcpServers\": [] }");
  write(".gemini/antigravity/mcp_config.json", "{\"mcpServers\": {\"quillora\": 1}}");
  // An unreadable record leaves the entry registered but unmanaged; it does not make the
  // application's file invalid.
  write(".gemini/antigravity/mcp_config.json.quillora-mcp", "not json");
  EXPECT_EQ(list(home()), (std::vector<Status>{
                              status(ClientId::kClaudeDesktop, false, false, true),
                              status(ClientId::kClaudeCode, true, false), status(ClientId::kCodex, true, true),
                              status(ClientId::kCursor, false, false), status(ClientId::kAntigravity, true, false)}));
  // With the first candidate present, it is the one used.
  write(".gemini/config/mcp_config.json", "{}");
  // The entry still stands in the second candidate, but the first file has none, so registered
  // turns from true to false.
  EXPECT_EQ(list(home()).back(), status(ClientId::kAntigravity, false, false));
  EXPECT_EQ(config(ClientId::kAntigravity, home()), home() / ".gemini/config/mcp_config.json");
}

TEST_F(Setup, PassesOverLinksSpecialFilesAndLinkedFolders) {
  const fs::path elsewhere = home_.write_file("elsewhere/config.toml", "[mcp_servers]\n");
  // Here the file itself is an ordinary one, and only the folder on the way to it is a link.
  fs::create_directory_symlink(elsewhere.parent_path(), home() / ".codex");
  fs::create_directories(home() / ".cursor");
  fs::create_symlink(elsewhere, home() / ".cursor/mcp.json");
  // Opening a FIFO for reading normally waits for a writer, so a plain open would hang the test
  // here.
  ASSERT_EQ(::mkfifo((home() / ".claude.json").c_str(), 0600), 0);
  // A folder under the first candidate's name does not count as a file, so the second candidate is
  // used.
  fs::create_directories(home() / ".gemini/config/mcp_config.json");
  write(".gemini/antigravity/mcp_config.json", "{}");
  EXPECT_EQ(list(home()), (std::vector<Status>{status(ClientId::kAntigravity, false, false)}));
  EXPECT_FALSE(safe_parent(home() / ".codex/config.toml"));
  // A path with ".." is refused even though it leads back into the same folder.
  EXPECT_FALSE(safe_parent(home() / ".gemini/../.gemini/x"));
  EXPECT_FALSE(safe_parent("relative"));
  EXPECT_TRUE(safe_parent(home() / ".gemini/antigravity/mcp_config.json"));
  // Read directly, a special file or link is refused without blocking.
  EXPECT_FALSE(read(home() / ".claude.json").has_value());
  EXPECT_FALSE(read(home() / ".cursor/mcp.json").has_value());
}

TEST_F(Setup, ReadsAtMostSixteenMebibytesOfUtf8) {
  // Blanks after the object keep the JSON valid, so size is all that differs: this text is exactly
  // kMaxFileBytes long, and the one for Cursor is one byte longer.
  std::string exact = "{}" + std::string(kMaxFileBytes - 2, ' ');
  write(".claude.json", exact);
  write(".cursor/mcp.json", exact + " ");
  // 0xC3 opens a two-byte character, but 0x28 cannot continue one. Such a file is listed as
  // invalid, not left out.
  write(".codex/config.toml", "x = \"\xC3\x28\"\n");
  EXPECT_EQ(list(home()), (std::vector<Status>{status(ClientId::kClaudeCode, false, false),
                                               status(ClientId::kCodex, false, false, true),
                                               status(ClientId::kCursor, false, false, true)}));
}

TEST_F(Setup, RegisteringThenRemovingGivesTheFileBackAndLeavesNothingBehind) {
  const fs::path file = write(".claude.json", kPretty);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  auto registered = set(home(), ClientId::kClaudeCode, kEntry);
  ASSERT_TRUE(registered.has_value()) << registered.error();
  EXPECT_EQ(*registered, (std::vector<Status>{status(ClientId::kClaudeCode, true, true)}));
  EXPECT_EQ(text_of(".claude.json"),
            "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    }, \"quillora\": " + kRecord +
                "\n  }\n}\n");
  // The file holds the other application's credentials: once registered
  // it is private, as is our record.
  EXPECT_EQ(home_.mode_of("home/.claude.json"), 0600u);
  EXPECT_EQ(text_of(".claude.json.quillora-mcp"), kRecord);
  EXPECT_EQ(home_.mode_of("home/.claude.json.quillora-mcp"), 0600u);

  // A second registration changes nothing.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  EXPECT_EQ(set(home(), ClientId::kClaudeCode, kEntry), registered);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A rewrite renames a new file into place and so changes the inode number; the same number shows
  // that the file was not replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // An empty optional in place of the entry asks for removal.
  EXPECT_EQ(set(home(), ClientId::kClaudeCode, std::nullopt),
            (std::vector<Status>{status(ClientId::kClaudeCode, false, false)}));
  EXPECT_EQ(text_of(".claude.json"), kPretty);
  // The text comes back but the mode does not: the file started as 0644 and stays private after
  // the removal.
  EXPECT_EQ(home_.mode_of("home/.claude.json"), 0600u);
  EXPECT_FALSE(exists(".claude.json.quillora-mcp"));
  EXPECT_TRUE(staged_left().empty());
}

TEST_F(Setup, ARewriteLeavesTheFilePrivateWhateverItsModeWas) {
  // With an empty mask no permission bits are dropped on creation, so the 0600 below must come
  // from the code under test. The mask belongs to the whole process and is put back after the
  // loop.
  const mode_t old_mask = ::umask(0);
  // 0444 works as well, because a rename needs write permission on the folder, not on the file it
  // replaces.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}, mode_t{0444}}) {
    const fs::path file = write(".codex/config.toml", "[mcp_servers]\n");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(set(home(), ClientId::kCodex, kEntry).has_value()) << std::oct << mode;
    EXPECT_EQ(home_.mode_of("home/.codex/config.toml"), 0600u) << std::oct << mode;
    ASSERT_TRUE(set(home(), ClientId::kCodex, std::nullopt).has_value()) << std::oct << mode;
    EXPECT_EQ(home_.mode_of("home/.codex/config.toml"), 0600u) << std::oct << mode;
    EXPECT_EQ(text_of(".codex/config.toml"), "[mcp_servers]\n");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  }
  ::umask(old_mask);
  EXPECT_TRUE(staged_left().empty());
}

struct Untouched {
  std::string name;
  std::string text;
  // Empty means that no record file is written before the call.
  std::optional<std::string> record;
  // A command asks for registering, an empty value for removing.
  std::optional<ServerCommand> entry;
  std::expected<std::vector<Status>, std::string> answer;
};

// Setup already derives from ::testing::Test, so the parameter comes in through the interface
// alone; TestWithParam would bring in a second Test base.
class SetLeavesTheFile : public Setup, public ::testing::WithParamInterface<Untouched> {};

TEST_P(SetLeavesTheFile, AndAnswers) {
  const Untouched& c = GetParam();
  write(".cursor/mcp.json", c.text);
  if (c.record) write(".cursor/mcp.json.quillora-mcp", *c.record);
  EXPECT_EQ(set(home(), ClientId::kCursor, c.entry), c.answer);
  EXPECT_EQ(text_of(".cursor/mcp.json"), c.text);
  // A rewrite would leave 0600, so the unchanged mode shows that the file was not even replaced by
  // an equal text.
  EXPECT_EQ(home_.mode_of("home/.cursor/mcp.json"), 0644u);
  if (c.record) {
    EXPECT_EQ(text_of(".cursor/mcp.json.quillora-mcp"), *c.record);
  }
  EXPECT_TRUE(staged_left().empty());
}

const std::string kUsers = R"({"mcpServers": {"quillora": {"command": "mine", "args": []}}})";
// The command is the registered one but the args differ from kRecord, so the entry no longer
// matches its record and is treated as the user's own.
const std::string kEdited = R"({"mcpServers": {"quillora": {"command": "/usr/bin/node", "args": ["edited"]}}})";

// Leaving the user's entry alone is a success that answers with the current status; only a file
// that cannot be parsed gives an error. In that case the record stays too, even when removal was
// asked for.
INSTANTIATE_TEST_SUITE_P(Cases, SetLeavesTheFile,
                         ::testing::Values(Untouched{"UsersOwnEntryIsNotOverwritten", kUsers, std::nullopt, kEntry,
                                                     std::vector{status(ClientId::kCursor, true, false)}},
                                           Untouched{"UsersOwnEntryIsNotRemoved", kUsers, std::nullopt, std::nullopt,
                                                     std::vector{status(ClientId::kCursor, true, false)}},
                                           Untouched{"EditedEntryIsNotRemoved", kEdited, kRecord, std::nullopt,
                                                     std::vector{status(ClientId::kCursor, true, false)}},
                                           Untouched{"NothingToRemove", "{}", std::nullopt, std::nullopt,
                                                     std::vector{status(ClientId::kCursor, false, false)}},
                                           Untouched{"InvalidForRegistering", "{\"mcpServers\": 1}", std::nullopt,
                                                     kEntry, std::unexpected(std::string("invalid-config"))},
                                           Untouched{"InvalidForRemoving", "{,}", kRecord, std::nullopt,
                                                     std::unexpected(std::string("invalid-config"))}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Setup, AnApplicationWithoutAFileIsNotAvailable) {
  // Registering and removing must fail alike when there is no file to change.
  for (const auto& entry : {std::optional(kEntry), std::optional<ServerCommand>()}) {
    EXPECT_EQ(set(home(), ClientId::kCodex, entry), std::unexpected(std::string("not-available")));
  }
  // The failed calls must not create the application's folder either.
  EXPECT_FALSE(exists(".codex"));
}

TEST_F(Setup, AStaleRecordIsClearedWhenTheEntryWasDeletedByHand) {
  write(".codex/config.toml", "# mine\n[mcp_servers]\n");
  ASSERT_TRUE(set(home(), ClientId::kCodex, kEntry).has_value());
  write(".codex/config.toml", "# mine\n[mcp_servers]\n");  // the user takes the entry out again
  // The record of the first registration is still there, and install_record refuses to replace an
  // existing file, so set has to delete the old record before it can write a new one.
  EXPECT_EQ(set(home(), ClientId::kCodex, kEntry), (std::vector{status(ClientId::kCodex, true, true)}));
  EXPECT_EQ(text_of(".codex/config.toml"),
            "# mine\n[mcp_servers]\nquillora = { command = \"/usr/bin/node\", args = [\"/q/bin/quillora\", "
            "\"mcp\"] }\n");
  EXPECT_EQ(text_of(".codex/config.toml.quillora-mcp"), kRecord);

  // A record that cannot be deleted stops the registration before anything
  // changes.
  write(".cursor/mcp.json", "{}");
  // A folder with something in it stands in the record's place, and neither unlink nor rmdir can
  // delete that.
  fs::create_directories(home() / ".cursor/mcp.json.quillora-mcp/inside");
  EXPECT_EQ(set(home(), ClientId::kCursor, kEntry), std::unexpected(std::string("config-write")));
  EXPECT_EQ(text_of(".cursor/mcp.json"), "{}");
  EXPECT_TRUE(staged_left().empty());
}

TEST_F(Setup, AChangeByAnotherProgramBeforeTheRenameWins) {
  const fs::path file = write(".claude.json", kPretty);
  const std::string theirs = "{\"mcpServers\": {}, \"theirs\": true}\n";
  auto hook = [&](Step step, const fs::path& target) {
    // The hook runs once the new text is staged but before the rename, which is the last moment
    // when another program's write can still be noticed. Comparing the target limits it to the
    // application's file.
    if (step == Step::kStaged && target == file) home_.write_file(file, theirs);
  };
  EXPECT_EQ(set(home(), ClientId::kClaudeCode, kEntry, hook), std::unexpected(std::string("config-changed")));
  EXPECT_EQ(text_of(".claude.json"), theirs);
  // The record is made only after the file has been replaced, so a change given up before that
  // leaves none.
  EXPECT_FALSE(exists(".claude.json.quillora-mcp"));
  EXPECT_TRUE(staged_left().empty());
}

TEST_F(Setup, ARecordThatCannotBeMadePutsTheFileBack) {
  const fs::path file = write(".claude.json", kPretty);
  auto hook = [&](Step step, const fs::path&) {
    // At kReplaced the new text is already in place and the record is not yet written. A folder
    // under the record's name makes that last step fail, and set must then undo the replacement.
    if (step == Step::kReplaced) fs::create_directory(record(file));
  };
  EXPECT_EQ(set(home(), ClientId::kClaudeCode, kEntry, hook), std::unexpected(std::string("config-write")));
  EXPECT_EQ(text_of(".claude.json"), kPretty);
  // Putting the file back must not delete what stands under the record's name, since set did not
  // make it.
  EXPECT_TRUE(fs::is_directory(record(file)));
  EXPECT_TRUE(staged_left().empty());
}

TEST_F(Setup, StagedFilesArePrivateAndNewEachTime) {
  const fs::path target = home() / "target";
  auto first = staged(target, "one");
  // The first staged file is still held here, so the second needs a name of its own although
  // target and process are the same.
  auto second = staged(target, "two");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path(), second->path());
  // Beside another application's file, in a folder others may write to:
  // unforeseeable, of the one shape the start-up sweep removes.
  EXPECT_TRUE(first->path().filename().string().starts_with(".target-quillora-" + std::to_string(::getpid()) + "-"));
  EXPECT_TRUE(base::matches_staging(first->path().filename().string(), base::kBesideUserFile, nullptr));
  EXPECT_EQ(home_.mode_of(first->path()), 0600u);
  EXPECT_EQ(home_.read_file(second->path()), "two");
  // A missing folder is a failure; staging does not create it.
  EXPECT_FALSE(staged(home() / "missing/target", "x").has_value());
  // The record is never made over an existing file.
  write("f.quillora-mcp", "old");
  EXPECT_EQ(install_record(home() / "f", kEntry), std::unexpected(std::string("config-write")));
  EXPECT_EQ(text_of("f.quillora-mcp"), "old");
}

// What a change killed in the middle left beside any application's file
// goes at the next start; a live writer's file and a link stay.
TEST_F(Setup, StartUpSweepRemovesWhatKilledChangesLeft) {
  const std::string dead = std::to_string(test::gone_pid());
  const std::string own = std::to_string(::getpid());
  // The lead is a dot plus the target's name, so .claude.json gives "..claude.json". After the
  // process id come sixteen hex digits and the ending.
  auto ours = [](const std::string& lead, const std::string& pid) {
    return lead + "-quillora-" + pid + "-0123456789abcdef.part";
  };
  // One leftover for each folder that holds an application's file, the home folder itself
  // included, so a folder missed by the sweep shows up.
  const std::vector<std::string> stale{
      ours("..claude.json", dead),
      ".codex/" + ours(".config.toml", dead),
      ".cursor/" + ours(".mcp.json", dead),
      ".gemini/antigravity/" + ours(".mcp_config.json", dead),
      "Library/Application Support/Claude/" + ours(".claude_desktop_config.json", dead),
  };
  for (const auto& name : stale) write(name, std::string(4096, 'x'));
  // The process id is that of the running test, so the writer counts as alive and its file must
  // stay.
  write(ours(".x", own), "live");
  write("outside", "keep");
  // The name fits and its process is gone, but it is a link: the sweep must neither remove it nor
  // touch the file it points to.
  ASSERT_EQ(::symlink((home() / "outside").c_str(), (home() / (".cursor/" + ours(".y", dead))).c_str()), 0);
  // The shape an earlier version staged under: its writer is gone too.
  write(".quillora-mcp-" + dead + "-5.tmp", "left over");

  remove_leftovers(home());

  auto left = staged_left();
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept{ours(".x", own), ours(".y", dead)};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  // This name lacks the hex digits and the .part ending of the current shape, so it is looked up
  // by itself.
  EXPECT_FALSE(exists(".quillora-mcp-" + dead + "-5.tmp"));
  EXPECT_EQ(text_of("outside"), "keep");
}

}  // namespace
}  // namespace quillora::mcp_setup
