/*
 * Checks the resolved capability table and the matchers it is built on. The first tests read one
 * table made from the built-in manifests, comparing counts, identifiers and grants and then asking
 * check() about window, origin and key. A later test resolves small hand-made capabilities to
 * reach denials and errors that the built-in table does not hold. The last two try globs and URL
 * patterns on matching and nearly matching text. Many of the numbers depend on each other, so
 * adding one command changes several of them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config/acl.h"
#include "config/commands.h"
#include "config/manifests.h"
#include "config/patterns.h"

namespace quillora::config {
namespace {

using framework::Origin;

// A grant list written as contexts: "local" or the remote pattern.
std::vector<std::string> contexts(const std::vector<Grant>& grants) {
  // Order and repeats are kept because the lists later serve as map keys: two local grants put a
  // key in a different group from a single one.
  std::vector<std::string> out;
  for (const auto& grant : grants) out.push_back(grant.is_local() ? "local" : grant.remote->pattern());
  return out;
}

// The table is resolved once for the suite and handed out as const, so no test can change what the
// next one reads.
class ResolvedTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto resolved = CapabilityTable::built_in();
    ASSERT_TRUE(resolved) << resolved.error();
    table_ = new CapabilityTable(std::move(*resolved));
  }
  static void TearDownTestSuite() {
    delete table_;
    table_ = nullptr;
  }
  static const CapabilityTable& table() { return *table_; }
  static inline CapabilityTable* table_ = nullptr;
};

TEST_F(ResolvedTableTest, ManifestsHoldTheirPermissionsAndDefaultSets) {
  // Each pair is the number of permissions and the size of the default set. An allow and a deny
  // permission for each command make the first number even: 182 for 91 application commands. core
  // has no permissions of its own, just a set that names other sets.
  const std::map<std::string, std::pair<std::size_t, std::size_t>> expected{
      {"__app-acl__", {182, 0}}, {"core", {0, 9}},          {"core:app", {32, 8}},
      {"core:event", {8, 4}},    {"core:image", {10, 5}},   {"core:menu", {44, 22}},
      {"core:path", {16, 8}},    {"core:resources", {2, 1}}, {"core:tray", {24, 12}},
      {"core:webview", {36, 4}}, {"core:window", {158, 28}}, {"dialog", {10, 3}},
      {"updater", {8, 4}},
  };
  const auto& manifests = table().manifests();
  ASSERT_EQ(manifests.size(), expected.size());
  for (const auto& [key, counts] : expected) {
    SCOPED_TRACE(key);
    const auto it = manifests.find(key);
    ASSERT_NE(it, manifests.end());
    EXPECT_EQ(it->second.permissions.size(), counts.first);
    EXPECT_EQ(it->second.default_set ? it->second.default_set->members.size() : 0u, counts.second);
    // Every permission names exactly one command, allowed or denied.
    for (const auto& [identifier, permission] : it->second.permissions) {
      EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u) << identifier;
    }
  }
  EXPECT_FALSE(manifests.find("__app-acl__")->second.default_set);
  EXPECT_EQ(manifests.find("dialog")->second.default_set->members,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(manifests.find("core")->second.default_set->members.front(), "core:path:default");
  EXPECT_TRUE(table().has_app_manifest());
}

TEST_F(ResolvedTableTest, PermissionNamesFollowTheCommandNames) {
  // Underscores become hyphens in the identifier, while the allow or deny list keeps the command
  // name as it is called.
  EXPECT_EQ(permission_identifier("allow", "save_document_as"), "allow-save-document-as");
  EXPECT_EQ(permission_identifier("deny", "save_document_as"), "deny-save-document-as");
  const auto& app = table().manifests().find("__app-acl__")->second;
  const auto& permission = app.permissions.find("allow-agent-list-remembered-mcp-clients")->second;
  EXPECT_EQ(permission.allow, std::vector<std::string>{"agent_list_remembered_mcp_clients"});
  EXPECT_EQ(app.permissions.find("deny-open-document")->second.deny, std::vector<std::string>{"open_document"});
}

TEST_F(ResolvedTableTest, KeysFallIntoFourGroupsByTheirGrants) {
  const std::vector<std::string> three{"local", "local", "http://127.0.0.1:*"};
  const std::vector<std::string> terminal{"local", "http://127.0.0.1:*"};
  const std::vector<std::string> four{"local", "local", "local", "http://127.0.0.1:*"};
  const std::vector<std::string> local_only{"local"};

  const auto& allowed = table().allowed();
  EXPECT_EQ(allowed.size(), 185u);
  EXPECT_TRUE(table().denied().empty());

  std::map<std::vector<std::string>, std::size_t> groups;
  std::size_t remote_keys = 0;
  for (const auto& [key, grants] : allowed) {
    ++groups[contexts(grants)];
    remote_keys += std::ranges::any_of(grants, [](const Grant& grant) { return !grant.is_local(); });
    for (const auto& grant : grants) {
      // The grants of this table carry the same two window patterns and no webview pattern, so on
      // the window side the label decides alone.
      ASSERT_EQ(grant.windows.size(), 2u) << key;
      EXPECT_EQ(grant.windows[0].pattern(), "main");
      EXPECT_EQ(grant.windows[1].pattern(), "document-*");
      EXPECT_TRUE(grant.webviews.empty());
    }
  }
  // 86 + 7 + 1 + 91 make the 185 keys. The three groups with a remote grant, 86 + 7 + 1, make the
  // 94 checked next.
  EXPECT_EQ(groups, (std::map<std::vector<std::string>, std::size_t>{
                        {three, 86}, {terminal, 7}, {four, 1}, {local_only, 91}}));
  EXPECT_EQ(remote_keys, 94u);

  for (std::string_view command : terminal_commands()) EXPECT_EQ(contexts(allowed.at(std::string(command))), terminal);
  EXPECT_EQ(contexts(allowed.at("open_document")), three);
  EXPECT_EQ(contexts(allowed.at("plugin:window|start_dragging")), three);
  EXPECT_EQ(contexts(allowed.at("plugin:window|toggle_maximize")), three);
  EXPECT_EQ(contexts(allowed.at("plugin:window|internal_toggle_maximize")), four);
  EXPECT_EQ(contexts(allowed.at("plugin:app|framework_version")), local_only);
  // The denied list is empty, so these keys are refused by being absent from the table.
  EXPECT_FALSE(allowed.contains("plugin:window|close"));
  EXPECT_FALSE(allowed.contains("plugin:dialog|open"));
  EXPECT_FALSE(allowed.contains("plugin:updater|check"));
}

struct CheckCase {
  std::string key;
  std::string window;
  std::optional<std::string> url;  // none: local content
  bool allowed;
};

TEST_F(ResolvedTableTest, ChecksWindowOriginAndKey) {
  const std::string session = "http://127.0.0.1:41234/?x=1#vexa-session=ab";
  // Some remote rows hold the loopback address where it is not the host: once as the start of a
  // longer name, once as user information before the @. A URL without a port passes, and text that
  // is no URL is refused with the usual message.
  const std::vector<CheckCase> cases{
      {"open_document", "main", std::nullopt, true},
      {"plugin:window|title", "main", std::nullopt, true},
      {"terminal_spawn", "main", std::nullopt, true},
      {"open_document", "document-3", session, true},
      {"terminal_spawn", "document-3", session, true},
      {"plugin:window|start_dragging", "document-3", session, true},
      {"plugin:window|title", "document-3", session, false},
      {"plugin:event|listen", "main", session, false},
      {"open_document", "document-", std::nullopt, true},
      {"open_document", "documents", std::nullopt, false},
      {"open_document", "Main", std::nullopt, false},
      {"open_document", "presenter-main", std::nullopt, false},
      {"open_document", "presenter-document-1", session, false},
      {"open_document", "main", "http://localhost:41234/", false},
      {"open_document", "main", "http://[::1]:41234/", false},
      {"open_document", "main", "https://127.0.0.1:41234/", false},
      {"open_document", "main", "quillora://localhost/index.html", false},
      {"open_document", "main", "http://127.0.0.1.evil.example/", false},
      {"open_document", "main", "http://127.0.0.1:1@evil.example/", false},
      {"open_document", "main", "not a url", false},
      {"open_document", "main", "http://127.0.0.1", true},
      {"open_documents", "main", std::nullopt, false},
      {"plugin:window|close", "main", std::nullopt, false},
      {"plugin:dialog|message", "main", std::nullopt, false},
      {"plugin:updater|install", "main", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " from " + c.window + " at " + c.url.value_or("local"));
    const Origin origin = c.url ? Origin::remote(*c.url) : Origin::local();
    // The same label is passed for window and webview. A success must carry at least one matching
    // grant, not just the absence of an error.
    const auto answer = table().check(c.key, c.window, c.window, origin);
    EXPECT_EQ(answer.has_value(), c.allowed);
    if (answer) {
      EXPECT_FALSE(answer->empty());
    } else {
      EXPECT_EQ(answer.error(), "Command " + c.key + " not allowed by ACL");
    }
  }
}

TEST(CapabilityTableResolve, DeniedGrantsWinAndUnknownPermissionsOrPatternsFail) {
  Manifests manifests;
  Manifest app = application_manifest(std::vector<std::string_view>{"read_it", "write_it"});
  manifests.emplace(app.key, app);
  std::vector<Capability> capabilities{
      {"a", {"w*"}, {}, true, {}, {"allow-read-it", "allow-write-it"}},
      {"b", {"w*"}, {}, true, {}, {"deny-write-it"}},
  };
  // Both capabilities cover w1 through w*. The first allows write_it and the second denies it, so
  // the refusal shows that a deny in one capability overrides an allow in another.
  const auto table = CapabilityTable::resolve(manifests, capabilities);
  ASSERT_TRUE(table) << table.error();
  EXPECT_TRUE(table->check("read_it", "w1", "w1", Origin::local()));
  EXPECT_EQ(table->check("write_it", "w1", "w1", Origin::local()).error(), "Command write_it not allowed by ACL");
  // A key of 70 characters is cut to its first 64 and an ellipsis, so a long key does not come
  // back in full.
  EXPECT_EQ(table->check(std::string(70, 'w'), "w1", "w1", Origin::local()).error(),
            "Command " + std::string(64, 'w') + "\u2026 not allowed by ACL");

  // A webview pattern alone is enough when the window's does not match.
  const auto by_webview = CapabilityTable::resolve(manifests, {{"c", {"nope"}, {"view-*"}, true, {}, {"allow-read-it"}}});
  ASSERT_TRUE(by_webview);
  // The second argument is the window and the third the webview. view-1 matches through the
  // webview pattern, while w1 in both places matches neither.
  EXPECT_TRUE(by_webview->check("read_it", "w1", "view-1", Origin::local()));
  EXPECT_FALSE(by_webview->check("read_it", "w1", "w1", Origin::local()));

  // One bad entry makes resolve fail as a whole instead of being dropped. In turn these are an
  // unknown permission, a set whose manifest is not given, a remote pattern without a scheme and a
  // glob that ends in a backslash.
  EXPECT_FALSE(CapabilityTable::resolve(manifests, {{"x", {"w"}, {}, true, {}, {"allow-missing"}}}));
  EXPECT_FALSE(CapabilityTable::resolve(manifests, {{"x", {"w"}, {}, true, {}, {"core:default"}}}));
  EXPECT_FALSE(CapabilityTable::resolve(manifests, {{"x", {"w"}, {}, false, {"no scheme"}, {"allow-read-it"}}}));
  EXPECT_FALSE(CapabilityTable::resolve(manifests, {{"x", {"bad\\"}, {}, true, {}, {"allow-read-it"}}}));
}

TEST(Glob, MatchesWholeLabels) {
  // A pattern must cover the whole text. A star can also take nothing, a question mark needs
  // exactly one character, and a backslash makes the next character literal. In a*b*c against
  // aXbYbZc the second star takes YbZ, up to the final c.
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"main", "main", true},           {"main", "Main", false},          {"main", "main2", false},
      {"document-*", "document-", true}, {"document-*", "document-12", true},
      {"document-*", "documents", false}, {"document-*", "xdocument-1", false},
      {"*", "", true},                  {"a?c", "abc", true},            {"a?c", "ac", false},
      {"a*b*c", "aXbYbZc", true},       {"a*b*c", "aXbY", false},        {"a\\*", "a*", true},
      {"a\\*", "ab", false},            {"**", "anything", true},
  };
  for (const auto& [pattern, text, match] : cases) {
    const auto glob = Glob::compile(pattern);
    ASSERT_TRUE(glob) << pattern;
    EXPECT_EQ(glob->matches(text), match) << pattern << " vs " << text;
  }
  EXPECT_FALSE(Glob::compile("dangling\\"));
}

TEST(UrlPattern, WidensAMissingPathQueryAndFragment) {
  // Path, query and fragment are left out and so match anything, and the port star also covers a
  // URL without a port. The case of the scheme and a user name make no difference.
  const auto loopback = UrlPattern::compile("http://127.0.0.1:*");
  ASSERT_TRUE(loopback);
  for (std::string_view url : {"http://127.0.0.1:1/", "http://127.0.0.1:65535/a/b?c=d#e", "http://127.0.0.1",
                               "HTTP://127.0.0.1:8/", "http://user@127.0.0.1:9/"}) {
    EXPECT_TRUE(loopback->matches(url)) << url;
  }
  // Another scheme, another host, an empty host and text without a scheme all fail to match
  // without an error.
  for (std::string_view url : {"http://localhost:1/", "http://[::1]:1/", "https://127.0.0.1:1/", "ws://127.0.0.1:1/",
                               "http://127.0.0.2:1/", "quillora://localhost/", "http://:1/", "", "127.0.0.1:80"}) {
    EXPECT_FALSE(loopback->matches(url)) << url;
  }
  // A part that is written out is binding: the query must be x=1 and the path must lie under docs,
  // while the fragment, left out here, is still free.
  const auto exact = UrlPattern::compile("https://example.org/docs/*?x=1");
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->matches("https://example.org/docs/a?x=1#frag"));
  EXPECT_FALSE(exact->matches("https://example.org/docs/a?x=2"));
  EXPECT_FALSE(exact->matches("https://example.org/other?x=1"));
  const auto ipv6 = UrlPattern::compile("http://[::1]:*");
  ASSERT_TRUE(ipv6);
  EXPECT_TRUE(ipv6->matches("http://[::1]:4000/"));
  EXPECT_FALSE(UrlPattern::compile("no scheme here"));
}

}  // namespace
}  // namespace quillora::config
