// The JSON splice: byte-exact texts after inserting and removing the
// entry, and the texts it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp_setup/json.h"
#include "unit/mcp_setup/edit_fixture.h"

namespace quillora::mcp_setup {
namespace {

using testing::Golden;
using testing::kEntry;

// The entry as it goes into an existing servers object, and as it goes into
// a new one (a plain object: sorted keys).
const std::string kInServers = R"({"command":"/usr/bin/node","args":["/q/bin/quillora","mcp"]})";
// Here args comes before command, in kInServers after it. The goldens compare bytes, so the two
// spellings cannot stand in for each other.
const std::string kInNewServers = R"({"quillora":{"args":["/q/bin/quillora","mcp"],"command":"/usr/bin/node"}})";

// The text the JSON edit makes.
std::string json_changed(std::string_view text, const Change& change) {
  // An edit that succeeds without making a text comes back as a placeholder that equals no golden,
  // so the comparison in the calling test fails.
  return testing::text_after(json::edit, text, change);
}

class JsonGolden : public ::testing::TestWithParam<Golden> {};

// The query and the removal both start from golden.inserted, not from the text the first step
// made, so a wrong insertion does not blur what the other two show.
TEST_P(JsonGolden, InsertionAndRemovalSpliceOnlyTheEntry) {
  const Golden& golden = GetParam();
  EXPECT_EQ(json_changed(golden.input, kEntry), golden.inserted);
  auto query = json::edit(golden.inserted, Query{});
  ASSERT_TRUE(query.has_value());
  // Some goldens hold the entry with command first and some with args first; both must read back
  // equal to the same value.
  EXPECT_EQ(query->entry, kEntry.value());
  // Removal takes out the entry but not the servers object around it, so an input that had no
  // mcpServers does not come back as it was: "{}" ends with an empty mcpServers.
  EXPECT_EQ(json_changed(golden.inserted, Remove{}), golden.removed.empty() ? golden.input : golden.removed);
}

// A new member goes straight after the last value, behind a comma and a space, so the line break
// before the closing brace ends up after the entry. In an object without members it goes straight
// after the opening brace: "{ }" keeps its space before the closing one. Numbers such as 2.50 and
// 1e3 must keep their spelling, which parsing and printing the whole file could lose. The last
// argument turns each name into a test name, so names must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, JsonGolden,
    ::testing::Values(
        Golden{"EmptyObject", "{}", "{\"mcpServers\": " + kInNewServers + "}", "{\"mcpServers\": {}}"},
        Golden{"NoServersWithMembers", "{\n  \"theme\": \"dark\"\n}\n",
               "{\n  \"theme\": \"dark\", \"mcpServers\": " + kInNewServers + "\n}\n",
               "{\n  \"theme\": \"dark\", \"mcpServers\": {}\n}\n"},
        Golden{"EmptyServersPretty", "{\n  \"mcpServers\": {}\n}\n",
               "{\n  \"mcpServers\": {\"quillora\": " + kInServers + "}\n}\n", ""},
        Golden{"PrettyOneServer", "{\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a\"\n    }\n  }\n}\n",
               "{\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a\"\n    }, \"quillora\": " + kInServers +
                   "\n  }\n}\n",
               ""},
        Golden{"PrettyThreeServers",
               "{\n  \"mcpServers\": {\n    \"a\": {},\n    \"b\": {\"args\": [1, 2.50]},\n    \"c\": null\n  },\n"
               "  \"n\": 1e3\n}",
               "{\n  \"mcpServers\": {\n    \"a\": {},\n    \"b\": {\"args\": [1, 2.50]},\n    \"c\": null, "
               "\"quillora\": " +
                   kInServers + "\n  },\n  \"n\": 1e3\n}",
               ""},
        Golden{"Compact", R"({"x":1,"mcpServers":{"a":{"command":"a"}}})",
               R"({"x":1,"mcpServers":{"a":{"command":"a"}, "quillora": )" + kInServers + "}}", ""},
        Golden{"ByteOrderMark", "\xEF\xBB\xBF{\"mcpServers\": {\"a\": 1}}",
               "\xEF\xBB\xBF{\"mcpServers\": {\"a\": 1, \"quillora\": " + kInServers + "}}", ""},
        Golden{"ByteOrderMarkNoServers", "\xEF\xBB\xBF{ }", "\xEF\xBB\xBF{\"mcpServers\": " + kInNewServers + " }",
               "\xEF\xBB\xBF{\"mcpServers\": {} }"},
        Golden{"EscapedKeys", R"({"mcp\u0053ervers" : {"a\"b" : 1}})",
               R"({"mcp\u0053ervers" : {"a\"b" : 1, "quillora": )" + kInServers + "}}", ""},
        Golden{"CrLf", "{\r\n  \"mcpServers\": {\r\n    \"a\": {}\r\n  }\r\n}\r\n",
               "{\r\n  \"mcpServers\": {\r\n    \"a\": {}, \"quillora\": " + kInServers + "\r\n  }\r\n}\r\n", ""}),
    [](const auto& info) { return info.param.name; });

struct Removal {
  std::string name;
  std::string input;
  std::string removed;
};

class JsonRemoval : public ::testing::TestWithParam<Removal> {};

// These inputs hold the entry in places where the insertion never puts it, such as before other
// servers.
TEST_P(JsonRemoval, TakesTheEntryWithItsSeparator) {
  EXPECT_EQ(json_changed(GetParam().input, Remove{}), GetParam().removed);
}

// Spaced differently from what the insertion writes, and with another command: the removal goes by
// the key, not by the value's text.
const std::string kOurs = R"({"command": "n", "args": []})";

// An entry with a successor goes together with its comma and the blanks up to the next key. The
// last of several goes with the comma and blanks before it. An only entry has no comma to take, so
// the blanks on both sides stay and leave a line of four spaces.
INSTANTIATE_TEST_SUITE_P(
    Places, JsonRemoval,
    ::testing::Values(
        Removal{"OnlyPretty", "{\n  \"mcpServers\": {\n    \"quillora\": " + kOurs + "\n  }\n}\n",
                "{\n  \"mcpServers\": {\n    \n  }\n}\n"},
        Removal{"FirstOfThree",
                "{\n  \"mcpServers\": {\n    \"quillora\": " + kOurs + ",\n    \"b\": {},\n    \"c\": {}\n  }\n}\n",
                "{\n  \"mcpServers\": {\n    \"b\": {},\n    \"c\": {}\n  }\n}\n"},
        Removal{"MiddleOfThree",
                "{\n  \"mcpServers\": {\n    \"a\": {},\n    \"quillora\": " + kOurs + ",\n    \"c\": {}\n  }\n}\n",
                "{\n  \"mcpServers\": {\n    \"a\": {},\n    \"c\": {}\n  }\n}\n"},
        Removal{"LastOfThree",
                "{\n  \"mcpServers\": {\n    \"a\": {},\n    \"b\": {},\n    \"quillora\": " + kOurs + "\n  }\n}\n",
                "{\n  \"mcpServers\": {\n    \"a\": {},\n    \"b\": {}\n  }\n}\n"},
        Removal{"EscapedName", R"({"mcpServers":{"quill\u006Fra":1,"b":2}})", R"({"mcpServers":{"b":2}})"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonEdit, RefusesAnythingButStrictJsonWithUniqueKeysWhereItLooks) {
  // The object around the array counts as a level too: 127 brackets make 128 levels, which pass,
  // and 128 brackets make 129, which do not.
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // Besides broken syntax, this covers a key used twice at the top or among the servers, an
  // mcpServers that is not an object, a byte that is not UTF-8, and a second byte order mark, as
  // only one is skipped.
  for (const std::string& text : std::vector<std::string>{
           "", "  \n", "[]", "5", R"({"a":1,})", "{// note\n}", R"({"a":1} x)", R"({"a":1,"a":2})",
           R"({"mcpServers":{"x":1,"x":2}})", R"({"mcpServers":null})", R"({"mcpServers":[]})", R"({"mcpServers":"x"})",
           "{\"a\":" + too_deep + "}", "{\"a\":\"\xFF\"}", "\xEF\xBB\xBF\xEF\xBB\xBF{}"}) {
    EXPECT_EQ(json::edit(text, Query{}), std::unexpected(std::string("invalid-config"))) << text;
    EXPECT_FALSE(json::edit(text, kEntry).has_value()) << text;
  }
  // Keys used twice are accepted inside "other" and inside server "a", because the edit checks
  // only the two levels it works on.
  for (const std::string& text : std::vector<std::string>{
           "{\"a\":" + deep_ok + "}", R"({"other":{"k":1,"k":2},"mcpServers":{"a":{"k":1,"k":2}}})"}) {
    auto result = json::edit(text, Query{});
    ASSERT_TRUE(result.has_value()) << text;
    EXPECT_FALSE(result->entry.has_value());
  }
}

TEST(JsonEdit, ReportsTheEntryWhateverItHolds) {
  auto odd = json::edit(R"({"mcpServers":{"quillora":[5, "x"]}})", Query{});
  ASSERT_TRUE(odd.has_value());
  // The value is handed on as parsed, even when it is an array and no server command, so a caller
  // can compare it with what it expects.
  EXPECT_EQ(odd->entry, base::json::parse(R"([5, "x"])"));
  EXPECT_FALSE(odd->text.has_value());

  // Nothing to remove: no text.
  for (std::string text : {"{}", R"({"mcpServers":{}})"}) {
    // Success without a text means that there is nothing to write, which callers must tell apart
    // from a refusal.
    auto removed = json::edit(text, Remove{});
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(removed->text.has_value()) << text;
  }
  // An existing entry is never doubled.
  auto again = json::edit(R"({"mcpServers":{"quillora":1}})", kEntry);
  ASSERT_TRUE(again.has_value());
  // The value 1 is no server command, yet the key alone counts as an existing entry.
  EXPECT_FALSE(again->text.has_value());
}

TEST(JsonEdit, AwkwardStringsReadBackUnchanged) {
  // Quote, backslash, tab, line feed, DEL, and characters of two and three bytes. A \x escape
  // takes in every hex digit that follows, so a letter from a to f straight after one would change
  // the byte.
  const ServerCommand awkward{"/a \"b\"\\c", {"tab\there", "line\nfeed", "del\x7F", "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93"}};
  // The two starting texts cover both ways of writing: a new servers object, and an entry put into
  // an existing one.
  for (std::string text : {"{}", R"({"mcpServers":{}})"}) {
    auto inserted = json::edit(text, awkward);
    ASSERT_TRUE(inserted && inserted->text);
    auto query = json::edit(*inserted->text, Query{});
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ(query->entry, awkward.value());
  }
}

TEST(JsonToken, FindsTheEndOfOneValueAndDecodesStrings) {
  auto string = json::token(R"(  "a\u00e9\n" , 1)", 0);
  ASSERT_TRUE(string.has_value());
  // The end is an offset from the start of the text, just past the closing quote: two blanks, then
  // eleven characters as written, with the escapes undecoded.
  EXPECT_EQ(string->end, 13u);
  EXPECT_EQ(string->string, "a\xC3\xA9\n");
  // Brackets inside strings must not count, or the "}" in the array would close the object too
  // early.
  auto nested = json::token(R"({"x":["}", {"y": "]"}]} tail)", 0);
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->end, 23u);
  EXPECT_FALSE(nested->string.has_value());
  EXPECT_EQ(json::token("-1.5e3,", 0)->end, 6u);
  // Starting at offset 1 reads the first element alone: true takes offsets 1 to 4.
  EXPECT_EQ(json::token("[true, null]", 1)->end, 5u);
  for (std::string_view bad : {"", "  ", "\"open", "{\"a\":1", "[1}", "@"}) {
    EXPECT_FALSE(json::token(bad, 0).has_value()) << bad;
  }
}

TEST(JsonObject, ScansOneLevelAndRefusesDuplicates) {
  // The key "a" used twice inside the first value is accepted, as only the outer level is scanned.
  auto object = json::Object::parse(R"(  { "a" : {"a":1,"a":2}, "b":[] })");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->brace, 2u);
  ASSERT_EQ(object->members.size(), 2u);
  EXPECT_EQ(object->members[0].key, "a");
  // The key starts at its opening quote, and value_end lies one past the last character: the inner
  // object fills offsets 10 to 22.
  EXPECT_EQ(object->members[0].key_start, 4u);
  EXPECT_EQ(object->members[0].value_start, 10u);
  EXPECT_EQ(object->members[0].value_end, 23u);
  EXPECT_FALSE(json::Object::parse(R"({"a":1,"\u0061":2})").has_value());
  EXPECT_FALSE(json::Object::parse("[]").has_value());
  EXPECT_FALSE(json::Object::parse(" ").has_value());
}

}  // namespace
}  // namespace quillora::mcp_setup
