// Client records, approval and the remembered names with their file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge_fixture.h"

namespace quillora::mcp::testing {
namespace {

// Gives the compact one-line form of the file, with order and duplicates kept as passed. The
// bridge itself writes an indented form, so these tests also show that the reader does not depend
// on layout.
std::string stored(const std::vector<std::string>& names) {
  base::json list = base::json::array();
  for (const auto& name : names) list.push_back(name);
  return base::json{{"names", list}}.dump();
}

// The two-digit padding makes text order equal number order up to 99, so the result can be
// compared directly with the sorted list the bridge returns: "agent-00" to "agent-59" for a count
// of 60.
std::vector<std::string> numbered(std::string_view prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(fmt::format("{}{:02}", prefix, i));
  return out;
}

constexpr std::string_view kIgnoring = "Quillora: ignoring remembered MCP approvals: ";

// One file as found on disk and what reading it must give. A case with a warning leaves `names`
// empty, because a refused file yields no names, not even the good ones before the bad entry.
struct ReadCase {
  const char* name;
  std::string content;
  mode_t mode = 0600;
  // The names read, or the text of the warning (after its prefix; a
  // trailing "*" matches any rest).
  std::vector<std::string> names = {};
  // None means that nothing at all may be warned, which also covers files whose bad names are
  // dropped silently.
  std::optional<std::string> warning = std::nullopt;
};

class RememberedFile : public BridgeTest, public ::testing::WithParamInterface<ReadCase> {};

// The file has to exist before the bridge is made. The bridge is never started: reading the names
// needs no socket.
TEST_P(RememberedFile, IsReadOnlyWhenTrustworthy) {
  const ReadCase& c = GetParam();
  home_.write_file("mcp/remembered.json", c.content, c.mode);
  auto bridge = make_bridge(folder());
  EXPECT_EQ(bridge->list_remembered(), c.names);
  auto lines = warned();
  if (!c.warning) {
    EXPECT_TRUE(lines.empty()) << lines.front();
    return;
  }
  ASSERT_EQ(lines.size(), 1u);
  std::string expected = std::string(kIgnoring) + *c.warning;
  // Dropping the star leaves the text to match as a prefix, so a warning of "*" alone asks only
  // for the common prefix.
  if (expected.ends_with('*')) {
    expected.pop_back();
    EXPECT_TRUE(lines[0].starts_with(expected)) << lines[0];
  } else {
    EXPECT_EQ(lines[0], expected);
  }
}

// Makes 70 entries, more than the 64 that may be remembered, of which 60 are usable. The file is
// still accepted, so the limit must count the names left after the bad ones are dropped, not the
// raw entries.
std::vector<std::string> seventy_with_ten_bad() {
  auto names = numbered("agent-", 60);
  // Empty and blank names, ASCII controls at the end or in the middle, DEL, two C1 controls in
  // UTF-8 (U+0085 and U+009F), the ideographic space and the line separator. Ordinary spaces
  // around visible text do not make a name bad, as the " Pad " case shows.
  for (std::string bad : {"", " ", "\t", "a\tb", "line\n", "\x7f", "\xc2\x85x", "\xc2\x9f", "\u3000", "\xe2\x80\xa8"}) {
    names.push_back(bad);
  }
  return names;
}

// The size cases pad valid JSON with trailing spaces, so only the length decides: 12 bytes of text
// plus 65537 - 12 spaces is one byte over the cap of 65536, and 15 plus 65536 - 15 is exactly on
// it. In the array form the outer array holds the members by position, so its first element is the
// list of names. Mode 0644 is accepted and 0664 refused: others may read the file, but the group
// may not write it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RememberedFile,
    ::testing::Values(
        ReadCase{"TwoNames", stored({"Zed", "Alpha"}), 0600, {"Alpha", "Zed"}},
        ReadCase{"ReadableByOthers", stored({"Alpha"}), 0644, {"Alpha"}},
        ReadCase{"WritableByGroup", stored({"Alpha"}), 0664, {}, "the file is not a private regular file"},
        ReadCase{"ArrayForm", "[[\"Alpha\", \"Alpha\"]]", 0600, {"Alpha"}},
        ReadCase{"SpacesAroundKeptAndDuplicatesMerged", stored({" Pad ", " Pad ", "Pad"}), 0600, {" Pad ", "Pad"}},
        ReadCase{"BadNamesDropped", stored(seventy_with_ten_bad()), 0600, numbered("agent-", 60)},
        ReadCase{"TooManyNames", stored(numbered("agent-", 65)), 0600, {}, "the file lists too many names"},
        ReadCase{"ExtraMember", "{\"names\":[],\"more\":1}", 0600, {}, "unknown field `more`*"},
        ReadCase{"RepeatedMember", "{\"names\":[],\"names\":[]}", 0600, {}, "duplicate*"},
        ReadCase{"NoNames", "{}", 0600, {}, "missing field `names`"},
        ReadCase{"NonTextEntry", "{\"names\":[\"a\",1]}", 0600, {}, "invalid type: integer `1`*"},
        ReadCase{"TrailingText", stored({"a"}) + " x", 0600, {}, "*"},
        ReadCase{"TooLarge", "{\"names\":[]}" + std::string(65537 - 12, ' '), 0600, {}, "the file is too large"},
        ReadCase{"JustAtTheSizeCap", "{\"names\":[\"a\"]}" + std::string(65536 - 15, ' '), 0600, {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Four bridges are made in turn, none started, and their warnings gather in the fixture, so the
// order of the blocks decides which line is which at the end.
TEST_F(BridgeTest, UntrustedPlacesAreNeverRead) {
  home_.write_file("elsewhere/remembered.json", stored({"Alpha"}), 0600);
  // A link in place of the file.
  home_.make_dir("mcp", 0700);
  // The target is a private file with valid content, so only the link can be the reason for
  // refusing it. The warning expected below carries the system's text for ELOOP, which an open
  // with O_NOFOLLOW gives for a link.
  std::filesystem::create_symlink(home_.path("elsewhere/remembered.json"), folder() / "remembered.json");
  EXPECT_TRUE(make_bridge(folder())->list_remembered().empty());
  // A link in place of the folder.
  std::filesystem::create_directory_symlink(home_.path("elsewhere"), home_.path("linked"));
  EXPECT_TRUE(make_bridge(home_.path("linked"))->list_remembered().empty());
  // Missing folder and missing file say nothing.
  EXPECT_TRUE(make_bridge(home_.path("missing"))->list_remembered().empty());
  home_.make_dir("empty", 0700);
  EXPECT_TRUE(make_bridge(home_.path("empty"))->list_remembered().empty());

  auto lines = warned();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(kIgnoring)) << lines[0];
  EXPECT_NE(lines[0].find("Too many levels of symbolic links"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], std::string(kIgnoring) + "the MCP folder is not a private directory");
}

// Pins the exact bytes: two-space indent, escaped quotes, no final line feed, and names sorted
// rather than in order of approval. "beta" is remembered first, yet "Alpha" goes above it. Both
// clients connect with approval off, so that the calls below are the first to approve them.
TEST_F(BridgeTest, TheFileIsWrittenByteForByte) {
  auto bridge = start_bridge();
  auto beta = connect(*bridge, "beta \"b\"", false);
  auto alpha = connect(*bridge, "Alpha", false);
  auto clients = bridge->list_clients();
  const fs::path file = folder() / "remembered.json";

  bridge->approve_client(clients[0].id, true, true);
  EXPECT_EQ(home_.read_file(file), "{\n  \"names\": [\n    \"beta \\\"b\\\"\"\n  ]\n}");
  EXPECT_EQ(home_.mode_of(file), 0600);
  bridge->approve_client(clients[1].id, true, true);
  EXPECT_EQ(home_.read_file(file), "{\n  \"names\": [\n    \"Alpha\",\n    \"beta \\\"b\\\"\"\n  ]\n}");
  EXPECT_EQ(bridge->list_remembered(), (std::vector<std::string>{"Alpha", "beta \"b\""}));

  bridge->forget_remembered("Alpha");
  bridge->forget_remembered("beta \"b\"");
  // Forgetting the last name leaves a file with an empty list instead of removing it.
  EXPECT_EQ(home_.read_file(file), "{\n  \"names\": []\n}");
  EXPECT_TRUE(warned().empty());
  // Nothing staged is left behind.
  for (const auto& entry : fs::directory_iterator(folder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".remembered-")) << entry.path();
  }

  // The next run approves remembered names at the hello.
  bridge->approve_client(clients[1].id, true, true);
  // Made while the first bridge still runs. It is not started, so it does not compete for the
  // socket and only shows what a new bridge reads from the file.
  auto next = make_bridge(folder());
  EXPECT_EQ(next->list_remembered(), (std::vector<std::string>{"Alpha"}));
}

// Starting with 63 stored names leaves room for exactly one more, which lets the test reach the
// limit of 64 with a single approval.
TEST_F(BridgeTest, ApprovalRemembersOnlyWhatMayBeRemembered) {
  home_.write_file("mcp/remembered.json", stored(numbered("full-", 63)), 0600);
  auto bridge = start_bridge();
  const fs::path file = folder() / "remembered.json";
  // Looks the record up afresh on each call, since approvals change it. A lambda that returns a
  // value cannot use ASSERT, so an unknown id adds a failure and gives back a blank record.
  auto record = [&](std::string_view id) {
    for (const auto& client : bridge->list_clients()) {
      if (client.id == id) return client;
    }
    ADD_FAILURE() << "no record " << id;
    return ClientRecord{};
  };
  // Unlike connect(), this leaves the client unapproved, so the reply and the record show what the
  // hello alone decided.
  auto id_of = [&](Client& client, const std::string& name) {
    auto hello = client.hello(bridge->token(), name);
    return hello ? (*hello)["connectionId"].get<std::string>() : std::string();
  };

  // Too long (a name longer than any the hello lets through cannot come:
  // it is cut to 240): approved for this run only, silently.
  for (std::string name : {std::string(129, 'n'), std::string(240, 'm')}) {
    Client client(socket_path());
    auto id = id_of(client, name);
    std::string before = home_.read_file(file);
    bridge->approve_client(id, true, true);
    EXPECT_TRUE(record(id).approved);
    EXPECT_FALSE(record(id).remembered);
    EXPECT_EQ(home_.read_file(file), before);
  }
  EXPECT_TRUE(warned().empty());

  // The 64th name fits, the 65th does not.
  Client fits(socket_path());
  // 128 is the longest name that can be remembered; the loop above showed that 129 is already too
  // long.
  auto fits_id = id_of(fits, std::string(128, 'n'));
  bridge->approve_client(fits_id, true, true);
  EXPECT_TRUE(record(fits_id).remembered);
  Client full(socket_path());
  auto full_id = id_of(full, "Unknown AI client");
  // The caller gets the message without the "Quillora: " prefix that the warned line carries. A
  // full list is reported, while a name that is too long is passed over in silence.
  EXPECT_EQ(bridge->approve_client(full_id, true, true),
            "remembered MCP approvals are full; approving for this run only");
  EXPECT_TRUE(record(full_id).approved);
  EXPECT_FALSE(record(full_id).remembered);
  EXPECT_EQ(warned(),
            (std::vector<std::string>{"Quillora: remembered MCP approvals are full; approving for this run only"}));

  // Remember off for a remembered name: the record says so, the file keeps it.
  Client again(socket_path());
  auto again_id = id_of(again, "full-00");
  EXPECT_TRUE(record(again_id).approved) << "remembered names are approved at the hello";
  EXPECT_TRUE(record(again_id).remembered);
  // The last argument only sets the mark on this record. Taking a name out of the file is the work
  // of forget_remembered().
  bridge->approve_client(again_id, true, false);
  EXPECT_FALSE(record(again_id).remembered);
  EXPECT_NE(home_.read_file(file).find("\"full-00\""), std::string::npos);

  // Unknown ids change nothing and still broadcast.
  auto broadcasts = pages_.events("vexa-host-agent-state").size();
  bridge->approve_client("conn-999", true, true);
  bridge->set_permissions("conn-999", {}, true);
  bridge->disconnect_client("conn-999");
  // Counted without waiting, so each call has to send its broadcast before it returns.
  EXPECT_EQ(pages_.events("vexa-host-agent-state").size(), broadcasts + 3);
}

// A hello without "clientName" is recorded under a common default name. Remembering one such
// client therefore approves every later one that gives no name, at its hello.
TEST_F(BridgeTest, ClientsWithoutANameShareOneRememberedApproval) {
  auto bridge = start_bridge();
  Client first(socket_path());
  auto hello = first.hello(bridge->token(), std::nullopt);
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["approved"], false);
  bridge->approve_client((*hello)["connectionId"].get<std::string>(), true, true);
  Client second(socket_path());
  auto next = second.hello(bridge->token(), std::nullopt);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["approved"], true);
  EXPECT_EQ(bridge->list_remembered(), (std::vector<std::string>{"Unknown AI client"}));
}

// "Kept" is approved at its hello because the file lists it, while connect() approves "Other" for
// this run only.
TEST_F(BridgeTest, ForgettingClearsMatchingRecordsAndBroadcasts) {
  home_.write_file("mcp/remembered.json", stored({"Kept"}), 0600);
  auto bridge = start_bridge();
  auto kept = connect(*bridge, "Kept");
  auto other = connect(*bridge, "Other");
  const fs::path file = folder() / "remembered.json";
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  // Not remembered: the file stays as it was, the broadcast still goes out.
  auto broadcasts = pages_.events("vexa-host-agent-state").size();
  bridge->forget_remembered("Other");
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Saving replaces the file by a rename, which would give it a new inode. The same inode shows
  // that nothing was written, even if the content would have been equal.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(pages_.events("vexa-host-agent-state").size(), broadcasts + 1);

  bridge->forget_remembered("Kept");
  auto clients = pages_.last_clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0]["clientName"], "Kept");
  EXPECT_EQ(clients[0]["remembered"], false);
  EXPECT_EQ(clients[0]["approved"], true) << "forgetting does not withdraw the approval";
  // Compares the whole record, so an added or missing member fails. The time and the id are copied
  // from the record itself and are not checked here.
  EXPECT_EQ(clients[0].dump(), base::json({{"approved", true},
                                           {"clientName", "Kept"},
                                           {"connectedAt", clients[0]["connectedAt"]},
                                           {"id", clients[0]["id"]},
                                           {"permissions", {{"propose", true}, {"read", true}, {"selection", true}}},
                                           {"readOnly", false},
                                           {"remembered", false}})
                                   .dump());
  EXPECT_TRUE(bridge->list_remembered().empty());
}

// When the shorter list cannot be saved, the old file still holds the forgotten name and would
// approve it next run. The bridge deletes the file instead, at the price of the other names, and
// the returned error says so.
TEST_F(BridgeTest, AFailedSaveWhileForgettingDeletesTheFile) {
  home_.write_file("mcp/remembered.json", stored({"Gone", "Stays"}), 0600);
  auto bridge = make_bridge(folder());
  // The folder turns into a link to a folder elsewhere: saving refuses it,
  // the old file is removed so the name cannot come back.
  fs::rename(folder(), home_.path("moved"));
  fs::create_directory_symlink(home_.path("moved"), folder());
  auto forgotten = bridge->forget_remembered("Gone");
  ASSERT_FALSE(forgotten.has_value()) << "a failed save answered as saved";
  EXPECT_EQ(forgotten.error(),
            "could not save remembered MCP approvals: the MCP folder is not a private directory; the other remembered "
            "clients will be asked again next run");
  EXPECT_FALSE(fs::exists(home_.path("moved/remembered.json")));
  EXPECT_EQ(warned(),
            (std::vector<std::string>{
                "Quillora: could not save remembered MCP approvals: the MCP folder is not a private directory"}));

  // When the file cannot be removed either, both are said.
  fs::remove(folder());
  home_.make_dir("mcp", 0700);
  // Makes remembered.json a folder with something in it. A file cannot be renamed over a folder,
  // and a folder that is not empty cannot be removed by a plain unlink or rmdir, so both steps
  // fail.
  home_.write_file("mcp/remembered.json/inside", "x");
  auto stays = bridge->forget_remembered("Stays");
  ASSERT_FALSE(stays.has_value());
  EXPECT_TRUE(stays.error().starts_with("could not save remembered MCP approvals: ")) << stays.error();
  EXPECT_NE(stays.error().find("; could not remove them either: "), std::string::npos) << stays.error();
  auto lines = warned();
  // One line from the first attempt and two from the second, the failed save before the failed
  // removal.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("Quillora: could not save remembered MCP approvals: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("Quillora: could not remove remembered MCP approvals: ")) << lines[2];
}

// An approval the file could not keep is for this run only, and says so:
// the record is not marked remembered, the name is not listed, and the next
// run asks again.
TEST_F(BridgeTest, AFailedSaveWhileApprovingLeavesTheClientNotRemembered) {
  auto bridge = start_bridge();
  Client client(socket_path());
  auto hello = client.hello(bridge->token(), "Writer");
  ASSERT_TRUE(hello);
  const std::string id = (*hello)["connectionId"].get<std::string>();
  home_.make_dir("mcp/remembered.json");  // where the file goes: the rename over it fails
  auto warning = bridge->approve_client(id, true, true);
  ASSERT_TRUE(warning.has_value()) << "a failed save answered as saved";
  // The start and the end are fixed; the system's reason between them is left open.
  EXPECT_TRUE(warning->starts_with("could not save remembered MCP approvals: " +
                                   (folder() / "remembered.json").string()))
      << *warning;
  EXPECT_TRUE(warning->ends_with("; approving for this run only")) << *warning;
  auto clients = pages_.last_clients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["approved"], true) << "approved for this run all the same";
  EXPECT_EQ(clients[0]["remembered"], false);
  EXPECT_TRUE(bridge->list_remembered().empty());
  EXPECT_EQ(warned(), (std::vector<std::string>{"Quillora: " + *warning}));

  // Once the file can be written, the same approval is remembered.
  fs::remove(folder() / "remembered.json");
  // None means that the name was saved. Approving an already approved client again is enough to
  // turn a one-run approval into a remembered one.
  EXPECT_EQ(bridge->approve_client(id, true, true), std::nullopt);
  EXPECT_EQ(bridge->list_remembered(), (std::vector<std::string>{"Writer"}));
  EXPECT_EQ(pages_.last_clients()[0]["remembered"], true);
}

// Needs no bridge. The array form goes by position: read, selection, propose.
TEST(AgentPermissionsReader, AcceptsTheObjectAndTheArrayForm) {
  struct Case {
    base::json value;
    std::optional<AgentPermissions> read;
    std::string error = {};
  };
  // Every member is required and numbers are not taken as booleans: 1 is refused, not read as
  // true. An array of two is refused instead of being filled up with a default.
  const Case cases[] = {
      {{{"read", false}, {"selection", true}, {"propose", false}}, AgentPermissions{false, true, false}},
      {base::json::array({true, false, true}), AgentPermissions{true, false, true}},
      {{{"read", true}, {"selection", true}}, std::nullopt, "missing field `propose`"},
      {base::json::array({true, false}), std::nullopt,
       "invalid length 2, expected struct AgentPermissions with 3 elements"},
      {{{"read", 1}, {"selection", true}, {"propose", true}},
       std::nullopt,
       "invalid type: integer `1`, expected a boolean"},
      {base::json("all"), std::nullopt, "invalid type: string \"all\", expected struct AgentPermissions"},
  };
  for (const auto& c : cases) {
    auto read = base::read_value<AgentPermissions>(c.value);
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << c.value.dump() << ": " << read.error();
      EXPECT_EQ(*read, *c.read) << c.value.dump();
    } else {
      ASSERT_FALSE(read.has_value()) << c.value.dump();
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace quillora::mcp::testing
