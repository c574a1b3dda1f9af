// The TOML edit: byte-exact texts after inserting and removing the entry,
// how the entry is read, and the documents it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp_setup/toml.h"
#include "unit/mcp_setup/edit_fixture.h"

namespace quillora::mcp_setup {
namespace {

using testing::Golden;
using testing::kEntry;

// The inline-table text that the insertions below expect for `kEntry`. The comparison is on exact
// bytes, so spacing and key order count as much as the values.
const std::string kValue = R"({ command = "/usr/bin/node", args = ["/q/bin/quillora", "mcp"] })";
const std::string kLine = "quillora = " + kValue;
// The dotted form, for documents where `mcp_servers` exists without a header or inline table of
// its own. It has to stand before the first header, because a key written after a header belongs
// to that header's table.
const std::string kRootLine = "mcp_servers.quillora = " + kValue;

// The text the TOML edit makes.
std::string toml_changed(std::string_view text, const Change& change) {
  return testing::text_after(toml::edit, text, change);
}

class TomlGolden : public ::testing::TestWithParam<Golden> {};

// Each case makes a round trip: insert into the input, read the entry back from the expected text,
// then remove it from that same text. The later steps start from `golden.inserted`, not from the
// edit's own output, so a wrong insertion does not disturb them.
TEST_P(TomlGolden, InsertionAndRemovalSpliceOnlyTheEntry) {
  const Golden& golden = GetParam();
  EXPECT_EQ(toml_changed(golden.input, kEntry), golden.inserted);
  auto query = toml::edit(golden.inserted, Query{});
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->entry, kEntry.value());
  // An empty `removed` means that removal gives back the input. Cases where insertion also adds a
  // header or a line end must spell the result out: "Empty" starts from "" but ends as
  // "[mcp_servers]\n", since the new header stays.
  EXPECT_EQ(toml_changed(golden.inserted, Remove{}), golden.removed.empty() ? golden.input : golden.removed);
}

// The new line goes after the last member and before any blank line or comment that follows: in
// "SectionWithMembers" it lands between the closing ''' and "# tail". With only `[mcp_servers.a]`
// present it joins the root keys, next to an `mcp_servers.` sibling if there is one, otherwise
// after `model = 1`, or right after the byte order mark when there are no root keys. Line ends
// follow the document, and "NoFinalLineEnd" still ends without one.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TomlGolden,
    ::testing::Values(
        Golden{"Empty", "", "[mcp_servers]\n" + kLine + "\n", "[mcp_servers]\n"},
        Golden{"NoTable", "model = \"o3\" # fast\n", "model = \"o3\" # fast\n\n[mcp_servers]\n" + kLine + "\n",
               "model = \"o3\" # fast\n\n[mcp_servers]\n"},
        Golden{"NoTableNoFinalLineEnd", "[ui]\ntheme = 'dark'",
               "[ui]\ntheme = 'dark'\n\n[mcp_servers]\n" + kLine + "\n", "[ui]\ntheme = 'dark'\n\n[mcp_servers]\n"},
        Golden{"SectionEmpty", "[mcp_servers]\n\n[other]\nx = 1\n", "[mcp_servers]\n" + kLine + "\n\n[other]\nx = 1\n",
               ""},
        Golden{"SectionQuoted", "[ \"mcp_servers\" ] # ours\n", "[ \"mcp_servers\" ] # ours\n" + kLine + "\n", ""},
        Golden{
            "SectionWithMembers",
            "# servers\n[mcp_servers]\n# first\na = { command = \"a\", args = [\n  \"x\", # why\n  \"y\",\n] } # end\n"
            "b.command = '''\nmulti\n'''\n\n# tail\n[mcp_servers.c]\ncommand = \"c\"\n",
            "# servers\n[mcp_servers]\n# first\na = { command = \"a\", args = [\n  \"x\", # why\n  \"y\",\n] } # end\n"
            "b.command = '''\nmulti\n'''\n" +
                kLine + "\n\n# tail\n[mcp_servers.c]\ncommand = \"c\"\n",
            ""},
        Golden{"ImplicitParent", "model = 1\n\n[mcp_servers.a]\ncommand = \"a\"\n",
               "model = 1\n" + kRootLine + "\n\n[mcp_servers.a]\ncommand = \"a\"\n", ""},
        Golden{"ImplicitParentNoRootKeys", "\xEF\xBB\xBF# top\n[mcp_servers.a]\ncommand = \"a\"\n",
               "\xEF\xBB\xBF" + kRootLine + "\n# top\n[mcp_servers.a]\ncommand = \"a\"\n", ""},
        Golden{"RootDottedKeys", "mcp_servers.a.command = \"a\"\nmodel = 1\n[mcp_servers.b]\nx = 2\n",
               "mcp_servers.a.command = \"a\"\n" + kRootLine + "\nmodel = 1\n[mcp_servers.b]\nx = 2\n", ""},
        Golden{"InlineEmpty", "mcp_servers = {}\n", "mcp_servers = {" + kLine + "}\n", ""},
        Golden{"InlineFull", "mcp_servers = { a = { command = \"a\" }, b.x = 1 } # c\n",
               "mcp_servers = { a = { command = \"a\" }, b.x = 1, " + kLine + " } # c\n", ""},
        Golden{"CrLf", "model = 1\r\n[mcp_servers]\r\na = { command = \"a\" }\r\n",
               "model = 1\r\n[mcp_servers]\r\na = { command = \"a\" }\r\n" + kLine + "\r\n", ""},
        Golden{"CrLfNoTable", "model = 1\r\n", "model = 1\r\n\r\n[mcp_servers]\r\n" + kLine + "\r\n",
               "model = 1\r\n\r\n[mcp_servers]\r\n"},
        Golden{"NoFinalLineEnd", "[mcp_servers]\na = { command = \"a\" }",
               "[mcp_servers]\na = { command = \"a\" }\n" + kLine, ""},
        Golden{"DateTimeWithSpace", "[mcp_servers]\nwhen = 1979-05-27 07:32:00Z\n",
               "[mcp_servers]\nwhen = 1979-05-27 07:32:00Z\n" + kLine + "\n", ""}),
    [](const auto& info) { return info.param.name; });

TEST(TomlEdit, ReadsASectionEntryAndRemovesItWithItsLines) {
  const std::string object = "[mcp_servers.quillora]\ncommand = \"n\"\nargs = [\"x\"]\n\n[other]\nk = 1\n";
  auto query = toml::edit(object, Query{});
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->entry, (base::json{{"command", "n"}, {"args", {"x"}}}));
  // The header and its keys go, but the blank line after them stays, so the result begins with
  // "\n".
  EXPECT_EQ(toml_changed(object, Remove{}), "\n[other]\nk = 1\n");

  // An additional key such as `env` does not fit the command-and-args shape. The query still
  // succeeds and gives JSON null, which tells an entry of another shape apart from a refused
  // document.
  const std::string with_env = "[mcp_servers.quillora]\ncommand = \"n\"\nargs = [\"x\"]\nenv = { A = \"1\" }\n";
  query = toml::edit(with_env, Query{});
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->entry, base::json(nullptr));

  // The same null answer for a value that is no table, a command that is no string, and an
  // argument that is no string.
  for (const std::string& text :
       std::vector<std::string>{"[mcp_servers]\nquillora = 5\n", "mcp_servers.quillora = { command = 1, args = [] }\n",
                                "mcp_servers.quillora = { command = \"n\", args = [1] }\n"}) {
    query = toml::edit(text, Query{});
    ASSERT_TRUE(query.has_value()) << text;
    EXPECT_EQ(query->entry, base::json(nullptr)) << text;
  }
}

TEST(TomlEdit, RemovesEveryDefinitionOfTheEntry) {
  // Dotted keys may spread one entry over several lines with other members between them. Both
  // `quillora.` lines must go while `a = 1` stays.
  EXPECT_EQ(toml_changed("[mcp_servers]\nquillora.command = \"n\"\na = 1\nquillora.args = []\n", Remove{}),
            "[mcp_servers]\na = 1\n");
  // The last line has no line end of its own, so the one before it goes too, and the text still
  // ends without one: "x = 1", not "x = 1\r\n".
  EXPECT_EQ(toml_changed("x = 1\r\nmcp_servers.quillora.command = \"n\"\r\nmcp_servers.quillora.args = []", Remove{}),
            "x = 1");
  // In an inline table one comma goes with the entry, whether it stands first or in the middle, so
  // neither a leading nor a doubled comma is left.
  EXPECT_EQ(toml_changed("mcp_servers = { quillora = { command = \"n\", args = [] }, b = 2 }\n", Remove{}),
            "mcp_servers = { b = 2 }\n");
  EXPECT_EQ(toml_changed("mcp_servers = { a = 1, quillora = { command = \"n\", args = [] }, b = 2 }\n", Remove{}),
            "mcp_servers = { a = 1, b = 2 }\n");
  // Nothing to remove: the same text.
  EXPECT_EQ(toml_changed("[mcp_servers]\na = 1\n", Remove{}), "[mcp_servers]\na = 1\n");
}

TEST(TomlEdit, RefusesDocumentsItCannotHoldTheEntryIn) {
  // The first three give `mcp_servers` a type that cannot hold a named entry. The others are not
  // valid TOML: a missing value, a table defined twice, a byte that is not UTF-8 and a repeated
  // key.
  for (const std::string& text :
       std::vector<std::string>{"mcp_servers = 5\n", "[[mcp_servers]]\nx = 1\n", "mcp_servers = [1]\n", "x = \n",
                                "[a]\n[a]\n", "x = \"\xFF\"\n", "x = 1\nx = 2\n"}) {
    EXPECT_EQ(toml::edit(text, Query{}), std::unexpected(std::string("invalid-config"))) << text;
    EXPECT_FALSE(toml::edit(text, kEntry).has_value()) << text;
  }
  // An existing entry is not overwritten, even one as unusable as `1`: the edit succeeds but
  // carries no new text.
  auto again = toml::edit("[mcp_servers]\nquillora = 1\n", kEntry);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->text.has_value());
}

TEST(TomlEdit, AwkwardStringsReadBackUnchanged) {
  const ServerCommand awkward{"/a \"b\"\\c", {"tab\there", "line\nfeed", "del\x7F", "bell\x07", "\xC3\xA9t\xC3\xA9"}};
  EXPECT_EQ(toml::basic_string("\"\\\b\t\n\f\r\x01\x7F\xC3\xA9"), "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u007F\xC3\xA9\"");
  // One start for each way of placing the entry: a new section, an existing one, an inline table
  // and a root dotted key.
  for (const std::string& text :
       std::vector<std::string>{"", "[mcp_servers]\n", "mcp_servers = {}\n", "[mcp_servers.a]\n"}) {
    auto inserted = toml::edit(text, awkward);
    ASSERT_TRUE(inserted && inserted->text) << text;
    auto query = toml::edit(*inserted->text, Query{});
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ(query->entry, awkward.value()) << *inserted->text;
  }
}

// NaN compares unequal to itself, so a plain equality check of the values before and after an edit
// would report a change here. The insertion must still go through.
TEST(TomlEdit, KeepsValuesThatDoNotEqualThemselves) {
  const std::string text = "x = nan\n[mcp_servers]\n";
  EXPECT_EQ(toml_changed(text, kEntry), text + kLine + "\n");
}

}  // namespace
}  // namespace quillora::mcp_setup
