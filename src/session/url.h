#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora::session {

// The page address in one line of a session host's standard output:
// "http://127.0.0.1:<port>[/...]#vexa-session=<64 lower-case hex digits>",
// the port 1 to 65535 without leading zeros,
// with white space around it allowed and not part of the address. Anything
// else is not an address.
[[nodiscard]] std::optional<std::string> session_url(std::string_view line);

}  // namespace quillora::session
