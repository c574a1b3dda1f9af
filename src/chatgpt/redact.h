#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// What an ask may pass on of the service's replies: a failed request's
// message without secrets, and the output items of one reply rewritten as
// input items of the next.
namespace quillora::chatgpt::redact {

// The longest detail, in characters; a longer one is cut and gets "…".
inline constexpr std::size_t kMaxDetailScalars = 240;

// The error message of a failed request's JSON `body` ("error"."message",
// else "message") on one line, with every copy of a secret of `secrets`
// (the empty ones skipped; escaped, percent-encoded or wrapped over lines
// too, see base::replace_secret) and anything that looks like a credential
// replaced by "[redacted]": a Bearer token (after any white space or
// "%20"), a Cookie header (to the end of the message: every cookie is a
// credential) or Set-Cookie value (to the next ";"), an Authorization or
// Proxy-Authorization header (to the end), an API key, a JSON web token
// (a JSON header, "ey…"; signed, unsigned, encrypted, or wrapped over
// lines), the value of a token's or key's JSON member, parameter or header
// ("access_token": "…", access_token=…, x-api-key: …). Another
// credential's name where a value would be is no value: its own rule takes
// what follows it. Secrets and credentials are taken out before line
// breaks become spaces. Trimmed and cut to 240 characters;
// none when the body is not JSON or there is no message left.
[[nodiscard]] std::optional<std::string> sanitize_responses_error_detail(std::string_view body,
                                                                         const std::vector<std::string>& secrets);

// The output items of one reply as input items of the next request: a
// message keeps its content and a role of "user" or "assistant", a function
// call its arguments, call id and name; every other item, and every other
// member, is left out.
[[nodiscard]] nlohmann::json sanitize_output_for_stateless_input(const nlohmann::json& output);

}  // namespace quillora::chatgpt::redact
