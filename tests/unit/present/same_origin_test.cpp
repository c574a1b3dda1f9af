/*
 * Compares pairs of URLs by scheme, host and port, and checks each pair in both orders. Paths and
 * queries do not matter, and a default port equals one left out.
 */
#include <gtest/gtest.h>

#include "present/same_origin.h"

namespace quillora::present {
namespace {

struct OriginCase {
  const char* name;
  std::string a;
  std::string b;
  bool expected;
};

class SameOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(SameOrigin, Answers) {
  const auto& c = GetParam();
  EXPECT_EQ(same_origin(c.a, c.b), c.expected);
  EXPECT_EQ(same_origin(c.b, c.a), c.expected) << "not symmetric";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameOrigin,
    ::testing::Values(
        OriginCase{"SameHostAndPort", "http://127.0.0.1:4100/deck", "http://127.0.0.1:4100/presenter?x=1", true},
        OriginCase{"DefaultPortWrittenOrNot", "http://example.com/", "http://example.com:80/p", true},
        OriginCase{"HttpsDefaultPort", "https://example.com:443/", "https://example.com/", true},
        OriginCase{"OtherPort", "http://127.0.0.1:4100/", "http://127.0.0.1:4101/", false},
        OriginCase{"OtherHost", "http://127.0.0.1:4100/", "http://localhost:4100/", false},
        OriginCase{"OtherScheme", "http://example.com/", "https://example.com/", false},
        OriginCase{"EmbeddedInterface", "quillora://localhost/index.html", "quillora://localhost/presenter.html",
                   false},
        OriginCase{"FileUrls", "file:///a.html", "file:///b.html", false},
        OriginCase{"NotAUrl", "http://127.0.0.1:4100/", "presenter.html", false},
        OriginCase{"Empty", "", "", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillora::present
