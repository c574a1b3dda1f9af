#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/splits.h"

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
// an HTML character reference ("&#47;", "&#x2F;"), and it may be split
// between two of its bytes (see `Splits`: line breaks, characters that show
// as nothing, terminal escapes, the "> " of a quoted reply). When `end`
// says the text was cut, a copy that the cut interrupts after its first
// byte counts too, to the end of the text: what shows of it would give part
// of the secret away.
//
// Time: linear in the text's length for any given secret: each place of
// the text starts at most one walk, a walk ends after one step per byte of
// the secret, and where each split ends is worked out once per text (when
// a walk first needs it), never again for each walk that meets it.
[[nodiscard]] std::optional<std::string> replace_secret(std::string_view text, std::string_view secret,
                                                        TextEnd end = TextEnd::kWhole);

}  // namespace quillora::base
