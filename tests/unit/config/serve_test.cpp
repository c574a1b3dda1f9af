/*
 * Checks how a request URL turns into a response: the path cut from it, the file found or the
 * index in its place, the content type and the headers. The fixture packs a few small files with
 * PackedTable, takes an AssetTable from them, and sends a table of URLs through serve_asset. The
 * later tests take the parts one at a time: requested_asset_path, the table's lookup,
 * decode_brotli and content_type_for. Those build their own inputs, so a failure there points at
 * one step rather than at the whole chain.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "asset_fixture.h"
#include "config/content_type.h"
#include "config/csp.h"
#include "config/scheme.h"
#include "config/serve.h"

namespace quillora::config {
namespace {

using testing::bytes_of;
using testing::PackedTable;
using testing::text_of;

constexpr std::string_view kIndex = "<!doctype html><style>body{}</style><p>index</p>";
// The length is passed because the header holds NUL bytes; without the 8 the string would end
// after "wOF2" and the body comparison would cover less than it seems to.
const std::string kWoff2 = std::string("wOF2\x00\x01\x00\x00", 8) + "font bytes";

// A small stand-in for the interface: the kinds of file the page is made of.
class ServeTest : public ::testing::Test {
 protected:
  // The entries vary in kind on purpose: pages, files known by extension, one known by its leading
  // bytes, a key with a space, an upper-case extension and a raw entry that cannot be decoded.
  ServeTest() {
    packed_.add("/index.html", kIndex)
        .add("/export.html", "<p>export</p>")
        .add("/assets/main-abc.js", "console.log(1)")
        .add("/assets/main-abc.css", "body{}")
        .add("/build-info.json", R"({"id":"x"})")
        .add("/manifest.webmanifest", R"({"name":"Quillora"})")
        .add("/examples/welcome.vexa", "+++\n[title: Hi]")
        .add("/fonts/cjk/slices/sans-400.latin.woff2", kWoff2)
        .add("/icons/icon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "png")
        .add("/docs/index.html", "<p>docs</p>")
        .add("/about.html", "<p>about</p>")
        .add("/data.bin", "plain text inside")
        .add("/notes.ICO", "not an icon")
        .add("/odd name.txt", "spaced")
        .add_raw("/broken.js", {0x1b, 0x00, 0xff, 0x13});
    // Taken after the last add, so the table covers all the entries above.
    table_ = packed_.table();
  }

  // Puts the embedded origin in front, so a case names just the path; an empty path gives the bare
  // origin.
  AssetResponse get(std::string_view path) { return serve_asset(table_, std::string(kEmbeddedOrigin) + std::string(path)); }

  // Declared before table_ and so destroyed after it: whatever the table may refer to in the
  // packer lasts as long as the table does.
  PackedTable packed_;
  AssetTable table_;
};

struct ServeCase {
  std::string url_path;  // appended to the embedded origin
  std::string body;      // expected body
  std::string content_type;
  // Whether the policy header is expected. It goes with the page that is served, not with the
  // content type: a missing script is typed text/javascript but carries the policy because the
  // index is sent, while the manifest is typed text/html and carries none.
  bool policy;
};

TEST_F(ServeTest, AnswersEachRequestWithTheRightFileTypeAndPolicy) {
  const std::string index(kIndex);
  const std::vector<ServeCase> cases{
      {"", index, "text/html", true},
      {"/", index, "text/html", true},
      {"/index.html", index, "text/html", true},
      {"/index.html?x#y", index, "text/html", true},
      {"/index.html#y?x", index, "text/html", true},
      {"/index.html?start=home", index, "text/html", true},
      // A missing page falls back to index.html and so carries the policy.
      {"/no/such/page", index, "text/html", true},
      // A missing script: the index bytes, typed by the requested path.
      {"/assets/missing-xyz.js", index, "text/javascript", true},
      {"/assets/main-abc.js", "console.log(1)", "text/javascript", false},
      {"/assets/main-abc.css", "body{}", "text/css", false},
      {"/build-info.json", R"({"id":"x"})", "application/json", false},
      // Its leading bytes tell nothing, so the extension fallback gives HTML.
      {"/manifest.webmanifest", R"({"name":"Quillora"})", "text/html", false},
      {"/fonts/cjk/slices/sans-400.latin.woff2", kWoff2, "font/woff2", false},
      {"/icons/icon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "png", "image/png", false},
      // Percent escapes are decoded before the lookup.
      {"/examples/welcome%2Evexa", "+++\n[title: Hi]", "text/html", false},
      {"/%65xamples/welcome.vexa", "+++\n[title: Hi]", "text/html", false},
      {"/odd%20name.txt", "spaced", "text/plain", false},
      // "path.html" and "path/index.html" fallbacks, and one trailing "/".
      {"/about", "<p>about</p>", "text/html", true},
      {"/docs", "<p>docs</p>", "text/html", true},
      {"/docs/", "<p>docs</p>", "text/html", true},
      {"/export.html", "<p>export</p>", "text/html", true},
      // Text bytes under "bin" are octet-stream; an upper-case "ico" still an icon type.
      {"/data.bin", "plain text inside", "application/octet-stream", false},
      {"/notes.ICO", "not an icon", "image/vnd.microsoft.icon", false},
      // A stored stream that does not decode counts as missing.
      {"/broken.js", index, "text/javascript", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_path);
    const auto response = get(c.url_path);
    // Holds for the fallback cases too: a path with no file is answered with the index and 200,
    // not with an error status.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(text_of(response.body), c.body);
    EXPECT_EQ(header_value(response, "Content-Type"), c.content_type);
    EXPECT_EQ(header_value(response, "Access-Control-Allow-Origin"), kEmbeddedOrigin);
    // Checks both directions, so a policy on a plain asset fails just as a missing one on a page
    // does.
    EXPECT_EQ(header_value(response, "Content-Security-Policy").has_value(), c.policy);
    if (c.policy) {
      EXPECT_EQ(header_value(response, "Content-Security-Policy"), csp_header_value());
    }
    // Two headers are common to all cases and the policy is the third; the count catches an extra
    // header that the lookups by name would not notice.
    EXPECT_EQ(response.headers.size(), c.policy ? 3u : 2u);
  }
}

// Calls serve_asset directly, since get() would put the embedded origin in front of the URL. The
// first URL ends in the path of a packed script, so receiving the index shows that its path was
// not used.
TEST_F(ServeTest, UrlsOutsideTheEmbeddedAddressAreAnsweredWithTheIndex) {
  // Only the embedded address selects a path; anything else is the start page.
  for (std::string_view url : {"http://127.0.0.1:4000/assets/main-abc.js", "quillora://localhost", "", "other"}) {
    SCOPED_TRACE(url);
    const auto response = serve_asset(table_, url);
    EXPECT_EQ(text_of(response.body), kIndex);
    EXPECT_TRUE(header_value(response, "Content-Security-Policy"));
  }
}

// For "/a/b/?q#f" the query and fragment go first, then one slash at each end, which leaves "a/b".
// Just one slash is taken per end: "//" becomes the empty path, whereas "/" and the bare origin
// become index.html. The three escapes in "%E6%97%A5" decode to the bytes of a single character.
TEST(RequestedAssetPath, CutsDecodesAndTrims) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"quillora://localhost", "index.html"},
      {"quillora://localhost/", "index.html"},
      {"quillora://localhost/a/b/?q#f", "a/b"},
      {"quillora://localhost//", ""},
      {"quillora://localhost/%E6%97%A5.txt", "\xE6\x97\xA5.txt"},
      // Invalid UTF-8 after decoding becomes a replacement character.
      {"quillora://localhost/%FF.txt", "\xEF\xBF\xBD.txt"},
      // A "%" without two hex digits stays as written.
      {"quillora://localhost/100%", "100%"},
      {"quillora://localhost/%4", "%4"},
      {"quillora://localhost/%zz", "%zz"},
  };
  for (const auto& [url, path] : cases) {
    EXPECT_EQ(requested_asset_path(url), path) << url;
  }
}

// The requested file is absent and the index is present but its raw bytes do not decode, so the
// fallback has nothing to send either. This is the one case here that ends in an error status.
TEST(ServeAsset, WithoutAnIndexTheAnswerIs500PlainText) {
  PackedTable packed;
  packed.add("/other.js", "x").add_raw("/index.html", {1, 2, 3});
  const auto response = serve_asset(packed.table(), "quillora://localhost/missing");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(header_value(response, "Content-Type"), "text/plain");
  EXPECT_FALSE(response.body.empty());
  EXPECT_FALSE(header_value(response, "Content-Security-Policy"));
}

TEST(ServeAsset, HtmlIsSentAsValidUtf8) {
  PackedTable packed;
  // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it. Just the first
  // byte is replaced, by the three bytes of U+FFFD, and the bracket survives, so the body grows
  // from 9 to 11 bytes.
  packed.add("/index.html", std::string_view("<p>\xC3\x28</p>"));
  const auto response = serve_asset(packed.table(), "quillora://localhost/");
  EXPECT_EQ(text_of(response.body), "<p>\xEF\xBF\xBD(</p>");
}

TEST(ServeAsset, EveryRequestDecodesIntoItsOwnBuffer) {
  PackedTable packed;
  packed.add("/index.html", "<p>same</p>");
  const auto table = packed.table();
  auto first = serve_asset(table, "quillora://localhost/");
  // Overwrites the first body in place. If responses shared a decoded buffer, the second request
  // would return a row of "x" instead of the page.
  first.body.assign(first.body.size(), 'x');
  EXPECT_EQ(text_of(serve_asset(table, "quillora://localhost/").body), "<p>same</p>");
}

TEST(AssetTable, LooksKeysUpWithOrWithoutTheLeadingSlash) {
  PackedTable packed;
  packed.add("/a.js", "a").add("/b/c.js", "c");
  const auto table = packed.table();
  EXPECT_EQ(text_of(*table.lookup("/a.js")), "a");
  EXPECT_EQ(text_of(*table.lookup("b/c.js")), "c");
  // "/b" is the start of a stored key but not a key itself, and "A.js" differs from a stored key
  // in case: lookup wants the whole key, exactly.
  EXPECT_FALSE(table.lookup("/b"));
  EXPECT_FALSE(table.lookup("A.js"));
  EXPECT_FALSE(AssetTable().lookup("/a.js"));
}

TEST(DecodeBrotli, RoundTripsAcrossManyWindowsAndRejectsDamagedStreams) {
  // Incompressible bytes larger than many 4,096-byte windows, in and out.
  std::vector<std::uint8_t> bytes(300'000);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  const auto stored = embed::brotli_compress(bytes, 1);
  // Guards the premise of the test: with a stored stream of 12,288 bytes or less, the decoder
  // would not have to take its input in many pieces.
  ASSERT_GT(stored.size(), 4096u * 3);
  EXPECT_EQ(decode_brotli(stored), bytes);

  // Highly compressible: output far larger than the stored size.
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  EXPECT_EQ(decode_brotli(embed::brotli_compress(zeros, 5)), zeros);

  // Compressing nothing still gives a stream with bytes in it. It decodes to an empty vector,
  // which is a result; no input at all, as tested below, is a failure.
  const std::vector<std::uint8_t> empty_stream = embed::brotli_compress({}, 5);
  EXPECT_EQ(decode_brotli(empty_stream), std::vector<std::uint8_t>{});

  // Half a stream decodes to some valid output before the input ends; the call must give no value
  // rather than that partial output.
  auto truncated = stored;
  truncated.resize(stored.size() / 2);
  EXPECT_FALSE(decode_brotli(truncated));
  // Here the stream itself is complete, and the single byte after its end is enough to reject it.
  auto trailing = empty_stream;
  trailing.push_back(0x42);
  EXPECT_FALSE(decode_brotli(trailing));
  EXPECT_FALSE(decode_brotli({}));
  EXPECT_FALSE(decode_brotli(bytes_of("definitely not brotli")));
}

// A known extension wins over the content: "a.js" with PNG bytes is still a script. Case does not
// matter, as "a.LESS" shows. For "dir.v2/file" the dot belongs to the folder, so the name has no
// extension and ends at the text/html fallback. Samples with NUL bytes pass their length so that
// they are not cut short.
TEST(ContentType, ExtensionsFirstThenLeadingBytesThenFallbacks) {
  struct Case {
    std::string path;
    std::string bytes;
    std::string type;
  };
  const std::vector<Case> cases{
      {"a.css", "", "text/css"},        {"a.LESS", "", "text/css"},
      {"a.sass", "", "text/css"},       {"a.styl", "", "text/css"},
      {"a.csv", "", "text/csv"},        {"a.html", "", "text/html"},
      {"a.js", "\x89PNG\r\n\x1a\n", "text/javascript"},
      {"a.mjs", "", "text/javascript"}, {"a.json", "", "application/json"},
      {"a.jsonld", "", "application/ld+json"},
      {"a.svg", "", "image/svg+xml"},   {"a.txt", "", "text/plain"},
      {"x.wasm", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"x.ttf", std::string("\0\1\0\0\0\x10", 6), "font/ttf"},
      {"x.woff2", "wOF2rest", "font/woff2"},
      {"x.woff", "wOFFrest", "font/woff"},
      {"x.gz", "\x1f\x8b\x08", "application/gzip"},
      {"x.pfb", "plain", "text/html"},
      {"x.bcmap", "", "text/html"},
      {"x.mp4", "plain", "video/mp4"},
      {"x.rtf", "{\\rtf1", "application/rtf"},
      {"x", "", "text/html"},
      {"dir.v2/file", "", "text/html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_for(c.path, bytes_of(c.bytes)), c.type) << c.path;
  }
}

}  // namespace
}  // namespace quillora::config
