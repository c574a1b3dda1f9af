#pragma once

#include <string>
#include <string_view>

namespace quillora::base {

// "%41" becomes "A"; a "%" not followed by two hex digits is kept as it
// is, as browsers do. The result may hold any bytes, including invalid
// UTF-8 and NUL: callers that need a path or a text check it.
std::string percent_decode(std::string_view text);

}  // namespace quillora::base
