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
// it is, or with any of its bytes written as a JSON escape ("\/",
// "\u002f", "\U002F"), percent-encoded once or more ("%2F", "%252F") or as
// an HTML character reference ("&#47;", "&#x2F;"), and it may be split: by
// characters that show as nothing (a zero-width space, a soft hyphen, a
// word joiner, a byte-order mark, in any of those forms) or over lines (see
// `after_line_break`) between two of its bytes. Linear in the text's
// length for a given secret.
[[nodiscard]] std::optional<std::string> replace_secret(std::string_view text, std::string_view secret);

// Where a token that a server or a tool wrapped over lines goes on, when a
// line break starts at `at`: spaces or tabs, at least one line feed or
// carriage return, then more of them and of spaces or tabs, each as it is,
// JSON-escaped ("\n", "\t", a JSON string inside the text) or
// percent-encoded ("%0A", "%0d", "%20"). None when no line ends there: a
// space alone splits nothing.
[[nodiscard]] std::optional<std::size_t> after_line_break(std::string_view text, std::size_t at);

}  // namespace quillora::base
