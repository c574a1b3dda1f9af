#include "session/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillora::session {
namespace {

// Exactly 64 digits, the one accepted length. It must stand before kGood, which is built from it
// when the file's globals are initialised in order.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. An address of nullopt means that the line must be refused.
struct UrlCase {
  std::string name;
  std::string line;
  std::optional<std::string> address;
};

class SessionUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(SessionUrlTest, AcceptsOnlyTheLoopbackPageAddress) {
  EXPECT_EQ(session_url(GetParam().line), GetParam().address);
}

const std::string kGood = "http://127.0.0.1:41234/#vexa-session=" + kKey;

// Several rows sit right at a limit: 65535 passes and 65536 does not, and the key is tried with 63
// and 65 digits. "000080" would be a valid number, so that row is refused for its spelling alone.
INSTANTIATE_TEST_SUITE_P(
    Lines, SessionUrlTest,
    testing::Values(
        UrlCase{"plain", kGood, kGood},
        UrlCase{"with_path_and_query", "http://127.0.0.1:48999/deck/?doc=1#vexa-session=" + kKey,
                "http://127.0.0.1:48999/deck/?doc=1#vexa-session=" + kKey},
        UrlCase{"spaces_and_tabs_around", " \t" + kGood + "\t  ", kGood},
        UrlCase{"unicode_space_around", "\u00a0" + kGood + "\u3000", kGood},
        UrlCase{"carriage_return_trimmed", kGood + "\r", kGood},
        UrlCase{"port_past_the_range", "http://127.0.0.1:99999999/#vexa-session=" + kKey, std::nullopt},
        UrlCase{"port_just_past_the_range", "http://127.0.0.1:65536/#vexa-session=" + kKey, std::nullopt},
        UrlCase{"port_zero", "http://127.0.0.1:0/#vexa-session=" + kKey, std::nullopt},
        UrlCase{"port_with_leading_zeros", "http://127.0.0.1:000080/#vexa-session=" + kKey, std::nullopt},
        UrlCase{"highest_port", "http://127.0.0.1:65535/#vexa-session=" + kKey,
                "http://127.0.0.1:65535/#vexa-session=" + kKey},
        UrlCase{"lowest_port", "http://127.0.0.1:1/#vexa-session=" + kKey, "http://127.0.0.1:1/#vexa-session=" + kKey},
        UrlCase{"upper_case_hex", "http://127.0.0.1:41234/#vexa-session=" + std::string(64, 'A'), std::nullopt},
        UrlCase{"one_upper_case_digit", "http://127.0.0.1:41234/#vexa-session=" + kKey.substr(0, 63) + "F",
                std::nullopt},
        UrlCase{"63_digits", "http://127.0.0.1:41234/#vexa-session=" + kKey.substr(1), std::nullopt},
        UrlCase{"65_digits", kGood + "0", std::nullopt},
        UrlCase{"localhost", "http://localhost:41234/#vexa-session=" + kKey, std::nullopt},
        UrlCase{"https", "https://127.0.0.1:41234/#vexa-session=" + kKey, std::nullopt},
        UrlCase{"no_slash_after_port", "http://127.0.0.1:41234#vexa-session=" + kKey, std::nullopt},
        UrlCase{"empty_port", "http://127.0.0.1:/#vexa-session=" + kKey, std::nullopt},
        UrlCase{"port_with_letters", "http://127.0.0.1:41a34/#vexa-session=" + kKey, std::nullopt},
        UrlCase{"no_marker", "http://127.0.0.1:41234/", std::nullopt},
        UrlCase{"text_after_key", kGood + " ready", std::nullopt},
        UrlCase{"text_before_address", "ready " + kGood, std::nullopt},
        UrlCase{"second_marker_after_key", kGood + "#vexa-session=" + kKey, std::nullopt},
        UrlCase{"empty_line", "", std::nullopt}),
    [](const testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillora::session
