#include "base/url.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillora::base {
namespace {

struct NormaliseCase {
  std::string input;
  std::string serialized;
};

void PrintTo(const NormaliseCase& c, std::ostream* out) { *out << '"' << c.input << '"'; }

class UrlNormalise : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(UrlNormalise, SerialisesLikeABrowser) {
  auto url = parse_url(GetParam().input);
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->serialize(), GetParam().serialized);
  // Normalising is idempotent.
  auto again = parse_url(url->serialize());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *url);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlNormalise,
    ::testing::Values(
        NormaliseCase{"HTTP://Example.COM/Path", "http://example.com/Path"},
        NormaliseCase{"http://example.com", "http://example.com/"},
        NormaliseCase{"http://127.0.0.1:80/", "http://127.0.0.1/"},
        NormaliseCase{"https://h:443/x", "https://h/x"},
        NormaliseCase{"ws://h:80", "ws://h/"},
        NormaliseCase{"wss://h:443/", "wss://h/"},
        NormaliseCase{"http://h:443/", "http://h:443/"},
        NormaliseCase{"https://h:80/", "https://h:80/"},
        NormaliseCase{"http://127.0.0.1:5173/deck?x=1#vexa-session=ab",
                      "http://127.0.0.1:5173/deck?x=1#vexa-session=ab"},
        NormaliseCase{"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        NormaliseCase{"http://[::1]/", "http://[::1]/"},
        NormaliseCase{"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        NormaliseCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        NormaliseCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        NormaliseCase{"http://127.1/", "http://127.0.0.1/"},
        NormaliseCase{"http://0x7f.0.0.1/", "http://127.0.0.1/"},
        NormaliseCase{"http://2130706433/", "http://127.0.0.1/"},
        NormaliseCase{"http://0177.0.0.1/", "http://127.0.0.1/"},
        NormaliseCase{"http://LOCALHOST:3000", "http://localhost:3000/"},
        NormaliseCase{"http://h/?", "http://h/?"},
        NormaliseCase{"http://h/#", "http://h/#"},
        NormaliseCase{"http://h/a/./b/../c", "http://h/a/c"},
        NormaliseCase{"http://h/a/b/..", "http://h/a/"},
        NormaliseCase{"http://h/a/%2e%2E/b", "http://h/b"},
        NormaliseCase{"http://h/a b", "http://h/a%20b"},
        NormaliseCase{"  http://h/x \n", "http://h/x"},
        NormaliseCase{"ht\ntp://h/\tx", "http://h/x"},
        NormaliseCase{"http:\\\\h\\a\\b", "http://h/a/b"},
        NormaliseCase{"http:h/x", "http://h/x"},
        NormaliseCase{"http:///h/x", "http://h/x"},
        NormaliseCase{"https://user:pa55@GitHub.com/o/r.git", "https://user:pa55@github.com/o/r.git"},
        NormaliseCase{"http://h/%7e?%41#%42", "http://h/%7e?%41#%42"},
        NormaliseCase{"http://h/#a#b", "http://h/#a#b"},
        NormaliseCase{"http://h/a|b^c?d{e}|#f`g", "http://h/a|b^c?d{e}|#f%60g"},
        NormaliseCase{"http://h/p?q='x' \"y\"", "http://h/p?q=%27x%27%20%22y%22"},
        NormaliseCase{"foo://h/p?q='x'", "foo://h/p?q='x'"},
        NormaliseCase{"http://h/caf\xC3\xA9?caf\xC3\xA9#caf\xC3\xA9", "http://h/caf%C3%A9?caf%C3%A9#caf%C3%A9"},
        NormaliseCase{"http://a@b@h/", "http://a%40b@h/"},
        NormaliseCase{"http://u:p:q@h/", "http://u:p%3Aq@h/"},
        NormaliseCase{"http://u:@h/", "http://u@h/"},
        NormaliseCase{"http://h:/", "http://h/"},
        NormaliseCase{"file:///tmp/a%20b", "file:///tmp/a%20b"},
        NormaliseCase{"file:/tmp/x", "file:///tmp/x"},
        NormaliseCase{"file://localhost/tmp/x", "file:///tmp/x"},
        NormaliseCase{"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        NormaliseCase{"SSH://git@Host.example/repo", "ssh://git@Host.example/repo"},
        NormaliseCase{"foo://[0:0::1]/", "foo://[::1]/"},
        NormaliseCase{"quillora://localhost", "quillora://localhost"}));

TEST(UrlParse, PartsAndEmptyVersusAbsent) {
  auto url = parse_url("HTTPS://Me:Secret@Example.org:8443/a/b?q=1&r#frag");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "Me");
  EXPECT_EQ(url->password, "Secret");
  EXPECT_EQ(url->host, "example.org");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "q=1&r");
  EXPECT_EQ(url->fragment, "frag");

  auto absent = parse_url("http://h/p");
  auto empty = parse_url("http://h/p?#");
  ASSERT_TRUE(absent && empty);
  EXPECT_EQ(absent->query, std::nullopt);
  EXPECT_EQ(absent->fragment, std::nullopt);
  EXPECT_EQ(empty->query, std::optional<std::string>(""));
  EXPECT_EQ(empty->fragment, std::optional<std::string>(""));
  EXPECT_NE(*absent, *empty);

  auto opaque = parse_url("mailto:a@b");
  ASSERT_TRUE(opaque.has_value()) << opaque.error();
  EXPECT_EQ(opaque->host, std::nullopt);
  EXPECT_EQ(opaque->path, "a@b");

  auto file = parse_url("file:///tmp/x");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->host, std::optional<std::string>(""));
  EXPECT_EQ(file->path, "/tmp/x");
}

TEST(UrlParse, ErrorsNameTheFault) {
  struct Case {
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "relative URL without a base"},
      {"/just/a/path", "relative URL without a base"},
      {"127.0.0.1:8080", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://:80/", "empty host"},
      {"x://user@:", "empty host"},
      {"x://:8080/p", "empty host"},
      {"x://user:pw@:1/", "empty host"},
      {"http://h:65536/", "invalid port number"},
      {"http://h:8o/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[::g]/", "invalid IPv6 address"},
      {"http://[v1.x]/", "invalid IPv6 address"},
      {"http://256.0.0.1/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://09.1/", "invalid IPv4 address"},
      {"http://a%20b/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"http://b\xC3\xBC" "cher.example/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_FALSE(url.has_value()) << url->serialize();
    EXPECT_EQ(url.error(), c.error);
  }
}

TEST(UrlResolve, RelativeReferencesAgainstABase) {
  struct Case {
    std::string reference;
    std::string resolved;
  };
  const std::string base = "http://127.0.0.1:5173/deck/slides/index.html?x=1#top";
  const std::vector<Case> cases = {
      {"", "http://127.0.0.1:5173/deck/slides/index.html?x=1"},
      {"other.html", "http://127.0.0.1:5173/deck/slides/other.html"},
      {"../assets/a.png", "http://127.0.0.1:5173/deck/assets/a.png"},
      {"../../../../x", "http://127.0.0.1:5173/x"},
      {"./", "http://127.0.0.1:5173/deck/slides/"},
      {"..", "http://127.0.0.1:5173/deck/"},
      {"http:sibling.html", "http://127.0.0.1:5173/deck/slides/sibling.html"},
      {"?q#f", "http://127.0.0.1:5173/deck/slides/index.html?q#f"},
      {"/root", "http://127.0.0.1:5173/root"},
      {"?y=2", "http://127.0.0.1:5173/deck/slides/index.html?y=2"},
      {"#s3", "http://127.0.0.1:5173/deck/slides/index.html?x=1#s3"},
      {"//Example.com:80/p", "http://example.com/p"},
      {"HTTPS://Other.example/", "https://other.example/"},
      {"a b.html", "http://127.0.0.1:5173/deck/slides/a%20b.html"},
      {"..\\up", "http://127.0.0.1:5173/deck/up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto url = resolve_url(base, c.reference);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->serialize(), c.resolved);
  }
  EXPECT_EQ(resolve_url("not a url", "x").error(), "relative URL without a base");
  EXPECT_EQ(resolve_url("http://h/", "//:1/").error(), "empty host");
  EXPECT_EQ(resolve_url("mailto:a@b", "x").error(), "relative URL with a cannot-be-a-base base");
  EXPECT_EQ(resolve_url("mailto:a@b", "#top")->serialize(), "mailto:a@b#top");
  EXPECT_EQ(resolve_url("http://h", "x")->serialize(), "http://h/x");
}

TEST(UrlOrigin, SchemeHostAndPortWithDefaults) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:5173/a?x#y", "http://127.0.0.1:5173/b", true},
      {"http://h/", "http://h:80/x", true},
      {"https://H.example/", "https://h.example:443/", true},
      {"http://[::1]/", "http://[0:0:0:0:0:0:0:1]:80/", true},
      {"http://h/", "https://h/", false},
      {"http://h:8080/", "http://h/", false},
      {"http://localhost/", "http://127.0.0.1/", false},
      {"http://h:443/", "https://h/", false},
      {"file:///a", "file:///a", false},  // opaque origins never match
      {"mailto:x", "mailto:x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    auto a = parse_url(c.a);
    auto b = parse_url(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(same_origin(*a, *b), c.same);
    EXPECT_EQ(same_origin(*b, *a), c.same);
  }
  EXPECT_EQ(parse_url("http://h:8080/x?q")->origin(), "http://h:8080");
  EXPECT_EQ(parse_url("https://h:443/")->origin(), "https://h");
  EXPECT_EQ(parse_url("file:///x")->origin(), "null");
}

TEST(UrlOrigin, PortOrKnownDefault) {
  EXPECT_EQ(parse_url("http://h/")->port_or_known_default(), 80);
  EXPECT_EQ(parse_url("https://h/")->port_or_known_default(), 443);
  EXPECT_EQ(parse_url("http://h:443/")->port_or_known_default(), 443);
  EXPECT_EQ(parse_url("foo://h/")->port_or_known_default(), std::nullopt);
  EXPECT_EQ(parse_url("https://h:443/")->port, std::nullopt);
}

}  // namespace
}  // namespace quillora::base
