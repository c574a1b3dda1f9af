/*
 * Checks the content security policy in both directions, from text to directives and back, against
 * one expected table. The header value is compared with the same table, and the parser's handling
 * of untidy input is tested separately on small made-up policies.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/csp.h"

namespace quillora::config {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// The order counts: rendering this list has to give the policy text character for character.
const CspDirectives kExpected{
    {"default-src", {"'self'"}},
    {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
    {"style-src", {"'self'", "'unsafe-inline'"}},
    {"img-src", {"'self'", "blob:", "data:", "https:"}},
    {"font-src", {"'self'", "blob:", "data:", "https:"}},
    {"connect-src", {"'self'", "blob:", "data:", "ipc:", "http://ipc.localhost"}},
    {"media-src", {"'self'", "blob:", "data:"}},
    {"worker-src", {"'self'"}},
    {"frame-src", {"'self'"}},
    {"object-src", {"'none'"}},
    {"base-uri", {"'self'"}},
    {"form-action", {"'self'"}},
    {"frame-ancestors", {"'self'"}},
};

TEST(ContentSecurityPolicy, IsTheThirteenDirectivesInOrderOnOneLine) {
  const std::string_view policy = content_security_policy();
  EXPECT_EQ(parse_csp(policy), kExpected);
  // Parsing forgives extra spaces and empty entries, so only this comparison pins the exact
  // spelling.
  EXPECT_EQ(render_csp(kExpected), policy);
  EXPECT_EQ(policy.find('\n'), std::string_view::npos);
  EXPECT_FALSE(policy.starts_with(' '));
  EXPECT_FALSE(policy.ends_with(';'));
}

TEST(ContentSecurityPolicy, TheHeaderAddsNoNonceOrHashAndKeepsEveryDirective) {
  const std::string header = csp_header_value();
  // Order is left open here; a missing, extra or altered directive still fails.
  EXPECT_THAT(parse_csp(header), UnorderedElementsAreArray(kExpected));
  EXPECT_EQ(header.find("nonce-"), std::string::npos);
  EXPECT_EQ(header.find("sha256-"), std::string::npos);
  // The page may never reach a loopback server or any other origin.
  EXPECT_EQ(header.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(header.find("'unsafe-eval'"), std::string::npos);
}

TEST(ParseCsp, TrimsEntriesSkipsEmptyOnesAndLetsALaterDirectiveWin) {
  // The second "a" replaces the sources of the first, giving "a w" ahead of "b", and "c" stays as
  // a directive without sources.
  EXPECT_EQ(parse_csp("  a  x; ;b y  z;a w;  c"),
            (CspDirectives{{"a", {"w"}}, {"b", {"y", "z"}}, {"c", {}}}));
  EXPECT_EQ(render_csp(parse_csp("  a  x; ;b y  z;a w;  c")), "a w; b y z; c");
  EXPECT_THAT(parse_csp(""), ElementsAre());
  EXPECT_THAT(parse_csp(" ; ;"), ElementsAre());
}

}  // namespace
}  // namespace quillora::config
