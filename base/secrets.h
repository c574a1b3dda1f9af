#pragma once

#include <optional>
#include <string>
#include <string_view>

// Taking a known secret (a token of the user's) out of text that another
// program or a server wrote, whatever form the copy took on the way.
namespace quillora::base {

// What stands in the place of a secret.
inline constexpr std::string_view kRedacted = "[redacted]";

// `text` with every copy of `secret`, found left to right without overlap,
// replaced by `kRedacted`; none when there is no copy (or `secret` is
// empty), so a caller can keep the bytes it had. A copy is the secret as
// it is, or with any of its bytes written as a JSON escape ("\/", "\u002f")
// or percent-encoded ("%2F", "%2f"), and it may be split over lines: a line
// feed or carriage return, with spaces or tabs around it, between two of
// its bytes (a server or a tool that wraps long lines).
[[nodiscard]] std::optional<std::string> replace_secret(std::string_view text, std::string_view secret);

}  // namespace quillora::base
