/*
 * Examines the interface files packed into the build, first as table entries and then as decoded
 * text. The HTML, JSON and sample decks are checked with patterns and a JSON parser for the
 * properties that the policy and the native side depend on. The last test requests the same files
 * by address through serve_asset and compares bodies and headers with what the table and the
 * policy functions give directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_fixture.h"
#include "config/assets.h"
#include "config/csp.h"
#include "config/serve.h"

// The interface packed into this build: what the native side and the page
// contract rely on being there.
namespace quillora::config {
namespace {

using testing::text_of;

// A missing key gives an empty string instead of an error, so callers need a check that empty text
// cannot pass.
std::string asset_text(std::string_view key) {
  auto bytes = embedded_assets().lookup(key);
  return bytes ? text_of(*bytes) : std::string();
}

// Counts matches that do not overlap, by measuring the distance from the first match to the end
// iterator.
std::size_t count(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                                 std::sregex_iterator()));
}

TEST(EmbeddedAssets, HoldTheFilesThePageContractNames) {
  const auto table = embedded_assets();
  for (std::string_view key :
       {"/index.html", "/export.html", "/boot-recovery.js", "/build-info.json", "/manifest.webmanifest",
        "/notices.txt", "/examples/welcome.vexa", "/examples/welcome.ja.vexa", "/examples/demo.vexa"}) {
    EXPECT_TRUE(table.lookup(key)) << key;
  }
  // The terminal emulator's files the pages load come from npm; nothing
  // else of node_modules and no npm manifest is packed.
  for (std::string_view key : {"/node_modules/@xterm/xterm/lib/xterm.mjs", "/node_modules/@xterm/xterm/css/xterm.css",
                               "/node_modules/@xterm/addon-fit/lib/addon-fit.mjs"}) {
    EXPECT_TRUE(table.lookup(key)) << key;
  }
  for (std::string_view key : {"/node_modules/@xterm/xterm/package.json", "/package.json", "/package-lock.json"}) {
    EXPECT_FALSE(table.find(key)) << key;
  }
  // The build file of the folder is not part of the interface.
  EXPECT_FALSE(table.find("/CMakeLists.txt"));
  // Every entry decodes, and keys are sorted for the lookup.
  std::string previous;
  for (const auto& entry : table.entries()) {
    EXPECT_TRUE(entry.key.starts_with('/')) << entry.key;
    // The comparison is strict, so a duplicate key fails as well as one out of order.
    EXPECT_LT(previous, entry.key);
    previous = entry.key;
    EXPECT_TRUE(decode_brotli(entry.stored_bytes())) << entry.key;
  }
}

TEST(EmbeddedAssets, TheApplicationPageHasNoInlineScriptAndEndsWithTheRecoveryScript) {
  const std::string html = asset_text("/index.html");
  ASSERT_FALSE(html.empty());
  // The policy forbids inline scripts: every script element loads a file.
  const std::regex script_open(R"(<script\b[^>]*>)", std::regex::icase);
  const std::regex script_with_src(R"(<script\b[^>]*\bsrc=)", std::regex::icase);
  EXPECT_GT(count(html, script_open), 0u);
  // The second pattern is the first with a src attribute required, so equal counts mean that no
  // script tag lacks one.
  EXPECT_EQ(count(html, script_open), count(html, script_with_src));
  // Finds text that directly follows an opening tag. In an element that only loads a file the next
  // character is the "<" of the closing tag, which the pattern excludes.
  EXPECT_EQ(count(html, std::regex(R"(<script\b[^>]*>\s*[^<\s])", std::regex::icase)), 0u);
  EXPECT_EQ(count(html, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase)), 0u) << "inline event handler";
  EXPECT_EQ(count(html, std::regex(R"(<style\b)", std::regex::icase)), 1u);
  EXPECT_NE(html.find("id=\"boot\""), std::string::npos);
  const auto recovery = html.find("<script src=\"boot-recovery.js\"></script>");
  // Without this stop, a missing script would make recovery + 1 wrap round to 0, and the last
  // check would search the whole page.
  ASSERT_NE(recovery, std::string::npos);
  EXPECT_LT(recovery, html.find("</body>"));
  // Starting one character further on skips the recovery tag itself, so any hit would be a later
  // script.
  EXPECT_EQ(html.find("<script", recovery + 1), std::string::npos);
}

TEST(EmbeddedAssets, TheBuildStampNamesTheRevisionAndTime) {
  // Empty or malformed text makes parse throw, which fails the test before any member is read.
  const auto stamp = nlohmann::json::parse(asset_text("/build-info.json"));
  ASSERT_TRUE(stamp.is_object());
  const std::string commit = stamp.at("commit");
  const std::string built_at = stamp.at("builtAt");
  EXPECT_TRUE(std::regex_match(commit, std::regex("[0-9a-f]{40}"))) << commit;
  EXPECT_TRUE(std::regex_match(built_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << built_at;
  // The derived names have to agree with the full hash: a commit beginning 0123456789abcdef gives
  // an id beginning "0123456789ab-" and the display "0.0.0-dev-0123456".
  EXPECT_EQ(stamp.at("id"), commit.substr(0, 12) + "-" + built_at);
  EXPECT_EQ(stamp.at("display"), "0.0.0-dev-" + commit.substr(0, 7));
  // Exactly the four members read above; a new one has to be added here too.
  EXPECT_EQ(stamp.size(), 4u);
}

TEST(EmbeddedAssets, TheWebManifestDescribesTheStandaloneApp) {
  const auto manifest = nlohmann::json::parse(asset_text("/manifest.webmanifest"));
  EXPECT_EQ(manifest.at("name"), "Quillora");
  EXPECT_EQ(manifest.at("short_name"), "Quillora");
  EXPECT_EQ(manifest.at("start_url"), "./");
  EXPECT_EQ(manifest.at("display"), "standalone");
  EXPECT_EQ(manifest.at("background_color"), "#1c1c21");
  ASSERT_EQ(manifest.at("icons").size(), 4u);
  const auto table = embedded_assets();
  for (const auto& icon : manifest.at("icons")) {
    // Icon paths in the manifest are relative while table keys start with a slash, so
    // "icons/a.png" is looked up as "/icons/a.png".
    EXPECT_TRUE(table.find("/" + icon.at("src").get<std::string>())) << icon.at("src");
  }
}

TEST(EmbeddedAssets, SampleDecksAreInTheDeckFormat) {
  for (std::string_view key : {"/examples/welcome.vexa", "/examples/welcome.ja.vexa", "/examples/demo.vexa"}) {
    SCOPED_TRACE(key);
    const std::string deck = asset_text(key);
    // A settings block first, then pages separated by "+++" lines, notes
    // between '"""' lines in pairs.
    EXPECT_TRUE(deck.starts_with("===\n"));
    // The leading line break keeps the opening "===" at offset 0 from matching, so this has to be
    // the line that closes the block.
    EXPECT_NE(deck.find("\n===\n"), std::string::npos);
    // Three separators mean at least four pages.
    EXPECT_GE(count(deck, std::regex(R"((^|\n)\+\+\+\n)")), 3u);
    EXPECT_EQ(count(deck, std::regex(R"re((^|\n)"""\n)re")) % 2, 0u);
    // Matches a bracket, a lower-case name and a colon before any closing bracket: "[box 1:"
    // counts, "[box]" does not.
    EXPECT_GE(count(deck, std::regex(R"(\[[a-z]+[^\]:]*:)")), 5u);
  }
  // The demo's figure is there to be shown.
  EXPECT_TRUE(embedded_assets().find("/examples/figs/harvest.svg"));
}

TEST(EmbeddedAssets, ServedPagesCarryThePolicyAndScriptsDoNot) {
  const auto table = embedded_assets();
  // The bare root address has to give the same bytes as /index.html.
  const auto page = serve_asset(table, "quillora://localhost/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(text_of(page.body), asset_text("/index.html"));
  EXPECT_EQ(header_value(page, "Content-Security-Policy"), csp_header_value());
  const auto script = serve_asset(table, "quillora://localhost/boot-recovery.js");
  EXPECT_EQ(header_value(script, "Content-Type"), "text/javascript");
  EXPECT_FALSE(header_value(script, "Content-Security-Policy"));
  // "%2E" is an escaped dot, so the path has to be unescaped before the key is looked up.
  const auto escaped = serve_asset(table, "quillora://localhost/examples/welcome%2Evexa");
  EXPECT_EQ(text_of(escaped.body), asset_text("/examples/welcome.vexa"));
  EXPECT_EQ(header_value(serve_asset(table, "quillora://localhost/build-info.json"), "Content-Type"),
            "application/json");
  // This extension is expected as text/html, unlike .json above, so a change to the type mapping
  // shows here.
  EXPECT_EQ(header_value(serve_asset(table, "quillora://localhost/manifest.webmanifest"), "Content-Type"),
            "text/html");
}

}  // namespace
}  // namespace quillora::config
