#include "chatgpt/redact.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64url.h"
#include "chatgpt/crypto/keychain_store.h"
#include "chatgpt/crypto/stored_tokens.h"

namespace quillora::chatgpt::redact {
namespace {

using nlohmann::json;

std::string error_body(const std::string& message) { return json{{"error", {{"message", message}}}}.dump(); }

TEST(ErrorDetail, KeepsTheMessageAndTakesOutEveryCredential) {
  const std::vector<std::string> secrets{"tok-ACCESS", "tok-REFRESH"};
  struct Case {
    std::string body;
    std::optional<std::string> detail;
  };
  const std::string long_message(300, 'x');
  const std::vector<Case> cases{
      // What is shown at all.
      {"not json", std::nullopt},
      {R"({"error":{"code":1}})", std::nullopt},
      {R"({"error":{"message":"  \t "}})", std::nullopt},
      {R"({"message":"top level"})", "top level"},
      {R"({"error":"flat","message":"top level"})", "top level"},
      {error_body("line\none\ttwo\rthree"), "line one two three"},
      {error_body(long_message), std::string(240, 'x') + "\u2026"},
      {error_body(std::string(240, 'y')), std::string(240, 'y')},
      // The account's own tokens, also inside other text.
      {error_body("tok-ACCESS"), "[redacted]"},
      {error_body("a tok-REFRESH b tok-ACCESStok-ACCESS"), "a [redacted] b [redacted][redacted]"},
      // Bearer, in any letter case, only as a word of its own.
      {error_body("Authorization header: bEaReR abc.def rest"), "Authorization header: Bearer [redacted] rest"},
      {error_body("got Bearer   xyz"), "got Bearer [redacted]"},
      {error_body("Bearerxyz and aBearer xyz"), "Bearerxyz and aBearer xyz"},
      {error_body("Bearer"), "Bearer"},
      {error_body("Bearer Bearer abc rest"), "Bearer Bearer [redacted] rest"},
      {error_body("sent bearer: abc rest"), "sent Bearer [redacted] rest"},
      {error_body("bearer =abc"), "Bearer [redacted]"},
      {error_body("Bearer: "), "Bearer:"},
      // Cookies: the whole rest of a Cookie header; a Set-Cookie value to
      // its attributes.
      {error_body("Cookie: a=1; b=2"), "Cookie: [redacted]"},
      {error_body("sent COOKIE = a=1; b=2; c=3"), "sent COOKIE: [redacted]"},
      {error_body("set-cookie=a=1; Path=/"), "set-cookie: [redacted]; Path=/"},
      {error_body("Set-Cookie: sid=9; HttpOnly"), "Set-Cookie: [redacted]; HttpOnly"},
      {error_body("cookies: many"), "cookies: many"},
      {error_body("x-cookie: 1"), "x-cookie: 1"},
      {error_body("the cookie"), "the cookie"},
      // Authorization of any scheme, Proxy-Authorization too.
      {error_body("Authorization: Basic dXNlcjpwYXNz"), "Authorization: [redacted]"},
      {error_body("Proxy-Authorization = Digest x"), "Proxy-Authorization: [redacted]"},
      {error_body("authorizations: listed"), "authorizations: listed"},
      {error_body("no authorization here"), "no authorization here"},
      // API keys: the prefix and at least 8 key characters.
      {error_body("key sk-abcd1234 used"), "key [redacted] used"},
      {error_body("key sk-abcd123 used"), "key sk-abcd123 used"},
      {error_body("task-abcdefghij"), "task-abcdefghij"},
      // JSON web tokens: three parts.
      {error_body("id eyJhbGci.eyJzdWIi.c2ln end"), "id [redacted] end"},
      {error_body("id eyJhbGci.eyJzdWIi end"), "id eyJhbGci.eyJzdWIi end"},
      // Every part of a longer dotted token: an encrypted one has five,
      // some of them empty.
      {error_body("id eyJa.b.c.d"), "id [redacted]"},
      {error_body("id eyJa.b.c.d.e end"), "id [redacted] end"},
      {error_body("id eyJa..iv.ct.tag end"), "id [redacted] end"},
      // Unsigned: the last part empty, the payload JSON as well; a full
      // stop after a token stays the sentence's.
      {error_body("id eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0. end"), "id [redacted] end"},
      {error_body("see eyJa.b."), "see eyJa.b."},
      {error_body("token eyJa.b.c. Next"), "token [redacted]. Next"},
      // Wrapped over lines by the server: after a dot, or before the
      // token has its three parts.
      {error_body("id eyJhbGci.\neyJzdWIi.\r\nc2ln end"), "id [redacted] end"},
      {error_body("id eyJhbG\nciOi.eyJzdWIi.c2ln end"), "id [redacted] end"},
      {error_body("id eyJa.b.c\nnext line"), "id [redacted] next line"},
      {error_body("id eyJa. eyJb.c"), "id eyJa. eyJb.c"},
      // Any JSON header: "{ " as well as "{\"".
      {error_body("id eyAiYWxnIjogIm5vbmUiIH0.eyAic3ViIjogIjEiIH0.c2ln end"), "id [redacted] end"},
      {error_body("id eyAiYWxnIjogIm5vbmUiIH0.eyAic3ViIjogIjEiIH0. end"), "id [redacted] end"},
      {error_body("id eyAiYWxn\\nIjogIm5vbmUiIH0.eyAic3ViIjogIjEiIH0.c2ln end"), "id [redacted] end"},
      // Bearer after any white space, or a percent-encoded space.
      {error_body("Bearer\u3000abc rest"), "Bearer [redacted] rest"},
      {error_body("Bearer\u00a0abc\u00a0rest"), "Bearer [redacted]\u00a0rest"},
      {error_body("Bearer\vabc rest"), "Bearer [redacted] rest"},
      {error_body("sent Bearer%20abc rest"), "sent Bearer [redacted] rest"},
      {error_body("Bearer\nabc rest"), "Bearer [redacted] rest"},
      // The value of a token's JSON member, query parameter or header.
      {error_body(R"(got { "access_token" : "V-1\"x" } back)"), R"(got { "access_token" : "[redacted]" } back)"},
      {error_body(R"({"refresh_token":"r-1","x":1})"), R"({"refresh_token":"[redacted]","x":1})"},
      {error_body("GET /cb?code=1&access_token=abc.def&state=2"), "GET /cb?code=1&access_token=[redacted]&state=2"},
      {error_body("id_token = abc"), "id_token = [redacted]"},
      {error_body("X-Api-Key: k-123 rejected"), "X-Api-Key: [redacted] rejected"},
      {error_body("x-api-key\n:\tk-123"), "x-api-key : [redacted]"},
      {error_body("the access_token is missing, access_token=&"), "the access_token is missing, access_token=&"},
      {error_body("my_access_token=1 myaccess_token=2"), "my_access_token=[redacted] myaccess_token=2"},
      // Non-ASCII text passes whole.
      {error_body("Zugriff verweigert \u2014 caf\u00e9"), "Zugriff verweigert \u2014 caf\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(sanitize_responses_error_detail(c.body, secrets), c.detail);
  }
  // An empty secret (no refresh token) is no pattern.
  EXPECT_EQ(sanitize_responses_error_detail(error_body("plain"), {"tok-ACCESS", ""}), "plain");
}

// The account's own tokens in whatever form the server copied them: wrapped
// over lines, JSON-escaped, percent-encoded. Tokens that are no JSON web
// token, so that only the account's secrets can take them out.
TEST(ErrorDetail, TakesOutEveryCopyOfTheAccountsTokens) {
  const std::vector<std::string> secrets{"at-Secret/42", "rt+Secret=42"};
  struct Case {
    std::string message;
    std::string detail;
  };
  const std::vector<Case> cases{
      {"got at-Secret/42 back", "got [redacted] back"},
      {"got at-Sec\nret/42 back", "got [redacted] back"},
      {"got at-Sec\r\nret/42 back", "got [redacted] back"},
      {"got rt+Secret=\r\n    42 back", "got [redacted] back"},
      {"got at-Secret\\/42 back", "got [redacted] back"},
      {"got at-Secret\\u002F42 back", "got [redacted] back"},
      {"got at-Secret%2F42 and at-Secret%2f42", "got [redacted] and [redacted]"},
      {"got rt%2BSecret%3D42", "got [redacted]"},
      {"got %61%74%2D%53ecret/42", "got [redacted]"},
      {"a\nat-Secret/42\nb", "a [redacted] b"},
      // A JSON string inside the message, or a URL, that wrapped it.
      {"got at-Sec\\nret/42 back", "got [redacted] back"},
      {"got at-Sec%0D%0Aret%2F42 back", "got [redacted] back"},
      {"got at-Sec\u200Bret/42 back", "got [redacted] back"},
      {"got rt&#43;Secret&#x3D;42 back", "got [redacted] back"},
      {"got rt\\U002BSecret%253D42 back", "got [redacted] back"},
      // Not a copy: a space splits no line, a cut token is none.
      {"got at-Sec ret/42 and at-Secret/4", "got at-Sec ret/42 and at-Secret/4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(sanitize_responses_error_detail(error_body(c.message), secrets), c.detail);
  }
}

// Texts that reach an error message from a secret-bearing reply or record:
// whatever the way in, the value must not come out.
TEST(ErrorTexts, NoCredentialValueSurvives) {
  struct Case {
    const char* name;
    std::string text;
    std::string value;
  };
  auto detail = [](const std::string& message) {
    return sanitize_responses_error_detail(error_body(message), {}).value_or("");
  };
  auto error_of = [](const auto& result) { return result ? std::string("<no error>") : result.error(); };
  const std::vector<Case> cases{
      {"Bearer before Cookie", detail("Bearer Cookie: sid=S3cret"), "S3cret"},
      {"Bearer before Set-Cookie", detail("bearer Set-Cookie: sid=S3cret; Path=/"), "S3cret"},
      {"Bearer before Authorization", detail("Bearer Authorization: Basic dXNlcjpwYXNz"), "dXNlcjpwYXNz"},
      {"Bearer before Proxy-Authorization", detail("Bearer Proxy-Authorization: Basic cHJveHk6cHc="),
       "cHJveHk6cHc="},
      {"Set-Cookie with several cookies", detail("Set-Cookie: a=S3cretA; Path=/, b=S3cretB; HttpOnly, c=S3cretC"),
       "S3cret"},
      {"Set-Cookie with an Expires date between cookies",
       detail("Set-Cookie: a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT, b=S3cretB"), "S3cretB"},
      {"Bearer twice (found by fuzzing)", detail("Bearer Bearer S3cretTok"), "S3cret"},
      {"Bearer three times", detail("x bearer  BEARER\tBearer S3cretTok"), "S3cret"},
      {"Bearer with a colon", detail("bearer: S3cretTok"), "S3cret"},
      {"Bearer with an equals sign and no space", detail("Bearer=S3cretTok"), "S3cret"},
      {"Bearer with a colon before a header", detail("Bearer: Cookie: sid=S3cret"), "S3cret"},
      {"a joined Set-Cookie with spaces around the equals sign",
       detail("Set-Cookie: a=1; Path=/, name = S3cretB; HttpOnly"), "S3cret"},
      {"a joined Set-Cookie with a non-ASCII name", detail("Set-Cookie: a=1, B\u00e4r=S3cretB"), "S3cret"},
      {"a joined Set-Cookie with a quoted value holding a comma",
       detail("Set-Cookie: a=1; Path=/, b=\"x,S3cretB\"; Secure"), "S3cret"},
      {"a Set-Cookie with a quoted value holding a semicolon", detail("Set-Cookie: sid=\"x;S3cret\"; Path=/"),
       "S3cret"},
      {"a cut Keychain record", error_of(crypto::read_keychain_payload(R"({"access_token":"at","refresh_token":"rt-LEAKED)")),
       "LEAKED"},
      {"a Keychain record with a bad escape",
       error_of(crypto::read_keychain_payload(R"({"access_token":"at-LEAKED\q"})")), "LEAKED"},
      // Another credential's name where a value would be: its own rule
      // takes its value (found by fuzzing).
      {"a parameter before a Set-Cookie header on the next line",
       detail("x?x=1&access_token=\n Set-Cookie: a=S3cretA; Path=/"), "S3cret"},
      {"a parameter before a Cookie header after an empty line", detail("x?access_token=\n\nCookie: sid=S3cretS"),
       "S3cret"},
      {"a parameter before Bearer", detail("access_token= Bearer S3cretTok"), "S3cret"},
      {"a parameter before another parameter", detail("access_token= refresh_token=S3cretR"), "S3cret"},
      {"a member before a header", detail("\"id_token\":\tAuthorization: Basic S3cretB"), "S3cret"},
      {"Bearer before a parameter", detail("Bearer x-api-key: S3cretK"), "S3cret"},
      {"a value after a wide space", detail("access_token=\u3000S3cretW"), "S3cret"},
      {"a value after a percent-encoded space", detail("GET /cb?access_token=%20S3cretP"), "S3cret"},
      {"a stored record cut inside a token", error_of(crypto::parse_stored_tokens(R"({"access_token":"at-LEAKED)")),
       "LEAKED"},
      // A token of the wrong type in a stored record.
      {"a numeric access token",
       error_of(crypto::parse_stored_tokens(R"({"access_token":31415926535,"client_id":"c","model":"m"})")),
       "31415926535"},
      {"a floating-point refresh token",
       error_of(crypto::parse_stored_tokens(R"({"access_token":"a","refresh_token":2718.28,"client_id":"c","model":"m"})")),
       "2718.28"},
      {"a boolean id token",
       error_of(crypto::parse_stored_tokens(R"({"access_token":"a","id_token":true,"client_id":"c","model":"m"})")),
       "true"},
      {"a record that is a number", error_of(crypto::parse_stored_tokens("161803398")), "161803398"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text.find(c.value), std::string::npos) << c.text;
    EXPECT_FALSE(c.text.empty());
  }
  // What is left still says where the record broke.
  EXPECT_NE(error_of(crypto::parse_stored_tokens(R"({"access_token":"at-LEAKED)")).find("at line 1 column 27"),
            std::string::npos)
      << error_of(crypto::parse_stored_tokens(R"({"access_token":"at-LEAKED)"));
  // What is left of a stored record's type error still says what was wrong.
  EXPECT_EQ(error_of(crypto::parse_stored_tokens(R"({"access_token":31415926535,"client_id":"c","model":"m"})")),
            "invalid type: integer, expected a string");
  // The attributes of a Set-Cookie header stay readable.
  EXPECT_EQ(detail("Set-Cookie: a=1; Path=/, b=2; HttpOnly"), "Set-Cookie: [redacted]; Path=/, b=[redacted]; HttpOnly");
  EXPECT_EQ(detail("Bearer Cookie: sid=1"), "Bearer Cookie: [redacted]");
  EXPECT_EQ(detail("x?x=1&access_token=\n Set-Cookie: a=1; Path=/"), "x?x=1&access_token=  Set-Cookie: [redacted]; Path=/");
  EXPECT_EQ(detail("access_token= Bearer abc rest"), "access_token= Bearer [redacted] rest");
}

// What a reply may do to hide a credential (wrap it with any line break in
// any writing, quote it, colour it, put a credential's name where its value
// would be) and words that only look like one.
TEST(ErrorDetail, NoSplitHidesACredentialAndNoWordIsTakenForOne) {
  const std::vector<std::string> secrets{"tok_Acc3ss9", "tok_R3fr3sh7"};
  const std::string header = base::base64url_encode(R"({"alg":"HS256"})");
  const std::string payload = base::base64url_encode(R"({"sub":"1"})");
  auto token_with = [&](std::string_view first_part) { return std::string(first_part) + "." + payload + ".c2ln"; };
  struct Case {
    std::string message;
    std::string detail;
  };
  const std::vector<Case> cases{
      // Words, not tokens: no JSON object starts "eye" or "ewok".
      {"Keep your eyes... open", "Keep your eyes... open"},
      {"see eye.to.eye", "see eye.to.eye"},
      {"eyebrows.and.lashes", "eyebrows.and.lashes"},
      {"ewok.droid.lab", "ewok.droid.lab"},
      // Any opening of a JSON object is a token's header: pretty-printed,
      // spaced, empty.
      {"id " + token_with(base::base64url_encode("{\n  \"alg\": \"HS256\"\n}")) + " end", "id [redacted] end"},
      {"id " + token_with(base::base64url_encode("{\t\"alg\":\"HS256\"}")) + " end", "id [redacted] end"},
      {"id " + token_with(base::base64url_encode("{}")) + " end", "id [redacted] end"},
      // A credential's name is no value; a word before a colon is no name.
      {"api_key= token=abc123", "api_key= token=[redacted]"},
      {R"({"token": "abc123"})", R"({"token": "[redacted]"})"},
      {"Invalid token: expired", "Invalid token: expired"},
      // An authorization code in a query; a number there is a status.
      {"GET /cb?code=SplxlOBeZQQYbYS6WxSbIA&state=af0", "GET /cb?code=[redacted]&state=af0"},
      {"GET /cb?error=denied&code=400", "GET /cb?error=denied&code=400"},
      // Line breaks written out, between a name and its value.
      {R"(x?access_token=\nCookie: sid=S3cret)", R"(x?access_token=\nCookie: [redacted])"},
      {R"(sent Bearer\nabc123 rest)", "sent Bearer [redacted] rest"},
      {"sent Bearer%0D%0Aabc123 rest", "sent Bearer [redacted] rest"},
      // A token wrapped by any line break, quoted in a reply, or coloured.
      {"id " + header + ".\u2028" + payload + ".c2ln end", "id [redacted] end"},
      {"id " + header + "\u2029" + "." + payload + ".c2ln end", "id [redacted] end"},
      {"id " + header + ".\u0085" + payload + ".c2ln end", "id [redacted] end"},
      {"id " + header + R"(.\u2028)" + payload + ".c2ln end", "id [redacted] end"},
      {"> id " + header + ".\n> " + payload + ".c2ln end", "> id [redacted] end"},
      {"id " + header + "\x1b[1m." + payload + "\x1b[0m.c2ln end", "id [redacted] end"},
      {"id " + header + R"(\u001b[31m.)" + payload + ".c2ln end", "id [redacted] end"},
      {"key sk-abcd\u200Befgh used", "key [redacted] used"},
      // The account's own token, likewise.
      {"got tok_Ac\u2028c3ss9 back", "got [redacted] back"},
      {"got tok_Ac\u0085c3ss9 back", "got [redacted] back"},
      {"> got tok_Ac\n> c3ss9 back", "> got [redacted] back"},
      {"got tok_Ac\x1b[1mc3ss9 back", "got [redacted] back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(sanitize_responses_error_detail(error_body(c.message), secrets), c.detail);
  }
}

// Only the start of a long message is read: what the cut splits shows no
// part of itself, the detail says that it was cut, and the cut never
// falls inside a character.
TEST(ErrorDetail, ReadsALongMessageToItsBoundAndShowsNothingTheCutSplit) {
  const std::vector<std::string> secrets{"tok_Acc3ss9"};
  const std::string token = base::base64url_encode(R"({"alg":"HS256"})") + "." +
                            base::base64url_encode(R"({"sub":"1"})") + ".c2ln";
  // Spaces, which the detail trims, then `text`, whose first `before_cut`
  // bytes come before the bound.
  auto across_the_cut = [](std::string_view text, std::size_t before_cut) {
    return std::string(kMaxReadBytes - before_cut, ' ') + std::string(text) + " and more";
  };
  struct Case {
    const char* name;
    std::string message;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases{
      {"the account's token", across_the_cut("tok_Acc3ss9", 5), "[redacted]\u2026"},
      {"the account's token wrapped", across_the_cut("tok_Ac\n  c3ss9", 8), "[redacted]\u2026"},
      {"a JSON web token", across_the_cut(token, 30), "[redacted]\u2026"},
      {"a JSON web token's header", across_the_cut(token, 2), "[redacted]\u2026"},
      {"an API key", across_the_cut("sk-abcdefghijkl", 6), "[redacted]\u2026"},
      {"a query's code", across_the_cut("?code=4711abc", 9), "?code=[redacted]\u2026"},
      {"a cookie", across_the_cut("Cookie: sid=S3cret", 14), "Cookie: [redacted]\u2026"},
      {"a character", across_the_cut("a\u00e9", 2), "a\u2026"},
      {"a message of the bound's length is whole", std::string(kMaxReadBytes - 4, ' ') + "tok_", "tok_"},
      {"a long message", std::string(kMaxReadBytes, 'x') + " tail", std::string(kMaxDetailScalars, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_responses_error_detail(error_body(c.message), secrets), c.detail);
  }
}

TEST(StatelessInput, KeepsOnlyWhatTheNextRequestNeeds) {
  const json output = json::parse(R"([
    {"type":"reasoning","id":"r1","summary":[]},
    {"type":"message","id":"m1","status":"completed","role":"system","content":[{"type":"output_text","text":"hi"}]},
    {"type":"message","role":"user","content":"plain"},
    {"type":"message","role":"assistant","content":null},
    {"type":"message","role":"assistant"},
    {"type":"function_call","id":"f1","status":"completed","call_id":"c1","name":"vexa_get_document"},
    {"type":"function_call","call_id":7,"name":null,"arguments":"{\"a\":1}"},
    {"type":7},
    {"no":"type"}
  ])");
  const json before = output;
  const json expected = json::parse(R"([
    {"content":[{"type":"output_text","text":"hi"}],"role":"assistant","type":"message"},
    {"content":"plain","role":"user","type":"message"},
    {"arguments":"{}","call_id":"c1","name":"vexa_get_document","type":"function_call"},
    {"arguments":"{\"a\":1}","call_id":"","name":"","type":"function_call"}
  ])");
  EXPECT_EQ(sanitize_output_for_stateless_input(output), expected);
  EXPECT_EQ(output, before);
  EXPECT_EQ(sanitize_output_for_stateless_input(output).dump().find("\"id\""), std::string::npos);
}

}  // namespace
}  // namespace quillora::chatgpt::redact
