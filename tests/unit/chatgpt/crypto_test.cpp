/*
 * Checks random bytes, SHA-256, base64url and percent coding, the endpoint allow-list, ID-token
 * claims, the configured client id and whole-second time. Most tests are tables: a local struct
 * pairs an input with the exact result or error text, and a loop runs the function on each row.
 * Fallible calls return a value or an error string, so tests assert has_value() before they read
 * either side. Error texts are compared literally, so rewording one in the code breaks a test
 * here. The tests share no state; files, environments and clocks are made inside the test that
 * needs them.
 */
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64url.h"
#include "base/clock.h"
#include "base/environment.h"
#include "base/text.h"
#include "chatgpt/crypto/allow_list.h"
#include "chatgpt/crypto/encoding.h"
#include "chatgpt/crypto/id_token.h"
#include "chatgpt/crypto/random.h"
#include "chatgpt/endpoints.h"
#include "chatgpt/settings.h"
#include "support/temp_home.h"

namespace quillora::chatgpt {
namespace {

using crypto::assert_allowed_endpoint;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---- Random bytes ----

TEST(RandomBytes, FillsExactlyTheCountAndDrawsDiffer) {
  // Zero must succeed and give an empty vector. 70000 is above 65536, so it also covers a request
  // that does not fit a 64 KiB buffer.
  for (std::size_t count : {0u, 1u, 24u, 32u, 70000u}) {
    auto bytes = crypto::random_bytes(count);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->size(), count);
  }
  auto a = crypto::random_bytes(32);
  auto b = crypto::random_bytes(32);
  ASSERT_TRUE(a && b);
  // Two honest 32-byte draws are equal with a chance of 1 in 2^256, so this comparison does not
  // make the test flaky.
  EXPECT_NE(*a, *b);
}

TEST(RandomBytes, MissingOrShortSourceGivesTheTwoTexts) {
  test::TempHome temp;
  const auto empty = temp.write_file("empty-source", "");
  const auto short_source = temp.write_file("short-source", "0123456789");

  // The second argument replaces the path of the source. The open error names /dev/urandom
  // whatever path was given; only the part after the colon depends on the failure.
  auto missing = crypto::random_bytes(32, temp.path("no-such-source").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to read /dev/urandom: No such file or directory");

  // The sources hold 0 and 10 bytes while 32 are asked for. A partial fill must come back as an
  // error, never as a shorter vector.
  for (const auto& source : {empty, short_source}) {
    auto ended = crypto::random_bytes(32, source.string());
    ASSERT_FALSE(ended.has_value()) << source;
    EXPECT_TRUE(ended.error().starts_with("Failed to fill random bytes: ")) << ended.error();
  }

  // Ten bytes from a ten-byte source: using the source up is no failure as long as the count is
  // met.
  auto exact = crypto::random_bytes(10, short_source.string());
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(as_text(*exact), "0123456789");

  // A directory can be opened for reading on Linux and fails only at the read, so the text is the
  // one for filling, not the one for opening.
  auto folder = crypto::random_bytes(4, temp.root().string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Failed to fill random bytes: Is a directory");
}

// ---- SHA-256 and base64url: the PKCE values ----

TEST(Pkce, ChallengeOfTheKnownVerifier) {
  // The worked example of RFC 7636, appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // The verifier is hashed as the text it is, without decoding it first. The digest is 32 bytes,
  // which gives the 43 characters below.
  const auto digest = crypto::sha256(verifier);
  EXPECT_EQ(crypto::base64url_encode(digest), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, ValuesHaveTheirLengthsAndNoPadding) {
  struct Case {
    std::size_t bytes;
    std::size_t characters;
  };
  // Without padding, n bytes take 4n/3 characters, rounded up: 1 byte gives 2, 2 give 3, 24 give
  // 32 and 32 give 43. A padded encoder would give 44 for the last one.
  for (const Case& c : {Case{0, 0}, Case{1, 2}, Case{2, 3}, Case{3, 4}, Case{24, 32}, Case{32, 43}}) {
    auto bytes = crypto::random_bytes(c.bytes);
    ASSERT_TRUE(bytes.has_value());
    const auto text = crypto::base64url_encode(*bytes);
    EXPECT_EQ(text.size(), c.characters) << c.bytes;
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << text;
  }
  // The bits of fb ff split into 62, 63 and, after two zero bits are added, 60. These are '-', '_'
  // and '8', so this row pins both characters that differ from plain base64.
  EXPECT_EQ(crypto::base64url_encode(std::string("\xfb\xff", 2)), "-_8");
}

// ---- Percent coding ----

TEST(UrlEncode, KeepsOnlyUnreservedBytes) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // Coding works byte by byte with upper-case hex digits, so the two UTF-8 bytes c3 a9 become
  // %C3%A9. A space becomes %20 and a plus %2B, never a bare plus. The string that starts with a
  // zero byte needs its length given, or it would be empty.
  const std::vector<Case> cases{
      {"a b+c/\xc3\xa9", "a%20b%2Bc%2F%C3%A9"},
      {"-._~", "-._~"},
      {"AZaz09", "AZaz09"},
      {"", ""},
      {"%", "%25"},
      {std::string("\0\n\x7f\xff", 4), "%00%0A%7F%FF"},
      {"http://127.0.0.1:5/cb?x=1&y", "http%3A%2F%2F127.0.0.1%3A5%2Fcb%3Fx%3D1%26y"},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto::url_encode(c.text), c.encoded) << c.text;
}

TEST(UrlDecode, PlusIsSpaceAndBadEscapesStay) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  // A percent sign counts as an escape only with two hex digits after it; otherwise it stays and
  // reading goes on at the next character. So "%%41" gives "%A", and in "%+41" the plus still
  // turns into a space. Bytes that are not valid UTF-8, whether escaped as in "%E9" or raw as in
  // "\xff", come out as U+FFFD, which is ef bf bd.
  const std::vector<Case> cases{
      {"a+b%2Bc", "a b+c"},
      {"%zz%4", "%zz%4"},
      {"%41%4", "A%4"},
      {"%E9", "\xef\xbf\xbd"},
      {"%c3%A9", "\xc3\xa9"},
      {"%", "%"},
      {"%4", "%4"},
      {"%%41", "%A"},
      {"%+41", "% 41"},
      {"", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto::url_decode(c.text), c.decoded) << c.text;
}

TEST(UrlCoding, DecodeUndoesEncode) {
  // The round trip holds for valid UTF-8 only, because decoding replaces other bytes. Reserved
  // characters such as '&' and '%' survive since encoding escapes them first.
  for (const std::string text : {"a b+c/\xc3\xa9", "state=x&y=%z", "~!*'()"}) {
    EXPECT_EQ(crypto::url_decode(crypto::url_encode(text)), text);
  }
}

// ---- Endpoint allow-list ----

TEST(AllowList, AcceptsTheServiceHostsAndLoopbackPorts) {
  const std::string api(kApiHost);
  const std::string auth(kAuthorizationHost);
  // Port 443 may be written out for the service hosts. On loopback the port is judged by its
  // value, from 1 to 65535, so "00080" passes as 80. Bytes above 7f in the path are accepted.
  for (const std::string& url : std::vector<std::string>{
           "https://" + api + "/v1/responses",
           "https://" + api + ":443/v1/responses",
           "https://" + auth + "/oauth/revoke",
           "https://" + auth + ":443/api/accounts/oauth/token?x=1",
           "https://" + api,
           "https://" + api + "/",
           std::string("http://127.0.0.1:8080/x"),
           std::string("http://127.0.0.1:00080"),
           std::string("http://127.0.0.1:1/"),
           std::string("http://127.0.0.1:65535/a/b?c#d"),
           std::string("https://") + api + "/caf\xc3\xa9",
       }) {
    auto allowed = assert_allowed_endpoint(url);
    // The message is built only when the check fails, so error() is not called on a result that
    // holds a value.
    EXPECT_TRUE(allowed.has_value()) << url << ": " << allowed.error();
  }
}

TEST(AllowList, RejectsEverythingElse) {
  const std::string api(kApiHost);
  for (const std::string& url : std::vector<std::string>{
           "https://" + api + ":8443/v1/responses",
           "https://" + base::ascii_upper(api) + "/v1/responses",
           "http://" + api + "/v1/responses",
           "https://" + api + "?x",
           "https://" + api + "#x",
           "https://" + api + ":443:443/",
           "https://" + api + ".evil.example/",
           "https://evil.example/" + api,
           "HTTPS://" + api + "/",
           std::string("http://127.0.0.1:0/"),
           std::string("http://127.0.0.1:65536/"),
           std::string("http://127.0.0.1:/x"),
           std::string("http://127.0.0.1:+80/"),
           std::string("http://127.0.0.1:-1/"),
           std::string("http://127.0.0.1:99999999999999999999/"),
           std::string("http://127.0.0.1/x"),
           std::string("http://localhost:8080/x"),
           std::string("https://127.0.0.1:8080/x"),
           std::string("http://127.0.0.2:8080/x"),
           std::string(""),
       }) {
    auto allowed = assert_allowed_endpoint(url);
    ASSERT_FALSE(allowed.has_value()) << url;
    EXPECT_EQ(allowed.error(), "Disallowed ChatGPT endpoint: " + url);
  }
}

TEST(AllowList, BadCharactersFailBeforeTheHostIsLookedAt) {
  const std::string api(kApiHost);
  // The last row breaks two rules, a foreign scheme and a space, and must give the text about
  // characters, which fixes the order of the checks. An '@' counts as a bad character, so a URL
  // with a user part never gets as far as the host comparison. The zero byte is appended as a
  // counted string because a literal would end there.
  for (const std::string& url : std::vector<std::string>{
           "https://" + api + "/v1/a b",
           "https://user@" + api + "/",
           "http://127.0.0.1:80/\"",
           "http://127.0.0.1:80/a\\b",
           "https://" + api + "/\t",
           "https://" + api + "/\x7f",
           std::string("https://") + api + "/" + std::string(1, '\0'),
           std::string("ftp://x y"),
       }) {
    auto allowed = assert_allowed_endpoint(url);
    ASSERT_FALSE(allowed.has_value()) << url;
    EXPECT_EQ(allowed.error(), "Disallowed characters in ChatGPT endpoint: " + url);
  }
}

TEST(AllowList, EndpointsAreCheckedInFieldOrder) {
  EXPECT_TRUE(crypto::validate_endpoints(ChatGptEndpoints{}).has_value());

  // The third and fourth values are both bad, for different reasons. Only the first failure is
  // reported, so the revoke URL hides the last one until it is replaced below.
  ChatGptEndpoints endpoints{"http://127.0.0.1:1/a", "http://127.0.0.1:2/t", "https://bad/r", "bad @"};
  auto verdict = crypto::validate_endpoints(endpoints);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), "Disallowed ChatGPT endpoint: https://bad/r");

  endpoints.revoke_url = "http://127.0.0.1:3/r";
  verdict = crypto::validate_endpoints(endpoints);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), "Disallowed characters in ChatGPT endpoint: bad @");
}

TEST(Endpoints, DefaultsNameTheServicePaths) {
  const ChatGptEndpoints endpoints;
  const std::string auth = "https://" + std::string(kAuthorizationHost);
  // Paths are spelled out while hosts come from the constants, so a changed path must be changed
  // here too and a changed host need not be.
  EXPECT_EQ(endpoints.authorize_url, auth + "/api/accounts/authorize");
  EXPECT_EQ(endpoints.token_url, auth + "/api/accounts/oauth/token");
  EXPECT_EQ(endpoints.revoke_url, auth + "/oauth/revoke");
  EXPECT_EQ(endpoints.responses_url, "https://" + std::string(kApiHost) + "/v1/responses");
}

// ---- ID-token claims ----

std::string token_with_payload(const std::string& payload) {
  // Only the middle part varies. The last part is a plain word, and claims are still expected from
  // such tokens: extraction reads the payload and does not verify the signature.
  return "eyJhbGciOiJub25lIn0." + base::base64url_encode(payload) + ".signature";
}

TEST(IdTokenClaims, ReadsNonEmptyStringClaims) {
  using crypto::IdTokenClaims;
  struct Case {
    std::optional<std::string> token;
    IdTokenClaims claims;
  };
  const std::string full = R"({"email":"ada@example.com","nonce":"n-1","sub":"x"})";
  // Every unusable token gives empty claims, not an error. Each claim stands alone: an empty
  // string, a number, null or an array counts as absent. The payload as a whole must be one JSON
  // object with nothing after it, so even a readable email is dropped when text trails it.
  const std::vector<Case> cases{
      {std::nullopt, {}},
      {token_with_payload(full), {"ada@example.com", "n-1"}},
      // No signature part: the payload runs to the end.
      {"h." + base::base64url_encode(full), {"ada@example.com", "n-1"}},
      // Padding stops the decoding.
      {"h." + base::base64url_encode(std::string(R"({"nonce":"abc"})")) + "==.s", {std::nullopt, "abc"}},
      {token_with_payload(R"({"email":"","nonce":7})"), {}},
      {token_with_payload(R"({"email":null,"nonce":["x"]})"), {}},
      {token_with_payload(R"({"email":"é@example.com"})"), {"é@example.com", std::nullopt}},
      {"no-dot-at-all", {}},
      {"", {}},
      {"h.not json at all.s", {}},
      {token_with_payload("[1,2]"), {}},
      {token_with_payload("{\"email\":\"a\"} trailing"), {}},
      {"h.ab+c.s", {}},
      {"h.ab/c.s", {}},
      {"h..s", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::extract_id_token_claims(c.token), c.claims) << c.token.value_or("<none>");
  }
}

// ---- Client id and clock ----

TEST(ClientId, TrimmedAndCheckedAtEachCall) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> client_id;
  };
  // Trimming covers Unicode spaces and comes before the other checks, so " dynamic_agent_client "
  // is refused like the bare name. The two reserved names consist of permitted characters and are
  // refused as whole values. The literal after the ideographic space is split because "abc" would
  // otherwise be read as more hex digits of the escape.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt},
      {"  abc-1.2_x \t", "abc-1.2_x"},
      {"\xe3\x80\x80" "abc\xc2\xa0", "abc"},  // ideographic space, no-break space
      {"abc def", std::nullopt},
      {"quillora-desktop", std::nullopt},
      {" dynamic_agent_client ", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"app_ABC.123-x", "app_ABC.123-x"},
      {"caf\xc3\xa9", std::nullopt},
      {"abc/def", std::nullopt},
      {"abc\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new environment for each row keeps the value of one row from reaching the next, which
    // matters for the row that leaves the variable unset.
    base::Environment environment;
    if (c.value) environment.set(kClientIdVariable, *c.value);
    EXPECT_EQ(configured_client_id(environment), c.client_id) << c.value.value_or("<unset>");
  }
}

TEST(Clock, WholeSecondsSinceTheEpoch) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point now;
    std::uint64_t seconds;
  };
  // Fractions are dropped, so 999 ms do not round up. Times before the epoch become 0; without
  // that, -5 converted to the unsigned result would be a huge number.
  const std::vector<Case> cases{
      {system_clock::time_point(seconds(1'700'000'000) + milliseconds(999)), 1'700'000'000},
      {system_clock::time_point(seconds(0)), 0},
      {system_clock::time_point(seconds(-5)), 0},
      {system_clock::time_point(milliseconds(-300)), 0},
  };
  for (const auto& c : cases) {
    base::ManualClock clock;
    clock.set_system(c.now);
    EXPECT_EQ(now_epoch_secs(clock), c.seconds);
  }
  const auto real = now_epoch_secs(*base::Clock::real());
  // The real clock has no fixed value to compare with, so only a lower bound is checked.
  EXPECT_GT(real, 1'600'000'000u);
}

}  // namespace
}  // namespace quillora::chatgpt
