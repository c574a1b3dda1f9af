#pragma once

#include <string_view>

namespace quillora::present {

// Both texts are http or https URLs of one origin: same scheme, host and
// port (a missing port counts as the scheme's default). Anything that does
// not parse is never the same.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace quillora::present
