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

// The longest start of a message that is read, in bytes: far more than a
// detail shows, however many credentials in it shrink to "[redacted]".
inline constexpr std::size_t kMaxReadBytes = 16u << 10;

// The error message of a failed request's JSON `body` ("error"."message",
// else "message") on one line, with every copy of a secret of `secrets`
// (the empty ones skipped; escaped, percent-encoded or split too, see
// base::replace_secret) and anything that looks like a credential (see
// credentials::take_out) replaced by "[redacted]". Only the message's first
// `kMaxReadBytes` are read (never a part of a character); a secret or
// credential that this cut may have split is taken out to the cut, and a
// detail cut there ends in "…". Secrets and credentials are taken out
// before line breaks (U+0085, U+2028 and U+2029 too) and tabs become
// spaces. Trimmed and cut to 240 characters; none when the body is not
// JSON or there is no message left. After reading the body, the work grows
// linearly with the start of the message that is read, so it is bounded
// whatever the message holds.
[[nodiscard]] std::optional<std::string> sanitize_responses_error_detail(std::string_view body,
                                                                         const std::vector<std::string>& secrets);

// The output items of one reply as input items of the next request: a
// message keeps its content and a role of "user" or "assistant", a function
// call its arguments, call id and name; every other item, and every other
// member, is left out.
[[nodiscard]] nlohmann::json sanitize_output_for_stateless_input(const nlohmann::json& output);

}  // namespace quillora::chatgpt::redact
