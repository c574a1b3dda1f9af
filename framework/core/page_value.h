#pragma once

#include <nlohmann/json.hpp>

namespace quillora::framework {

// A channel message may hold bytes as a binary value (cheap to build and to
// write for the page: no JSON number per byte). The page receives each
// binary value as a plain array of byte numbers; this is that value.
nlohmann::ordered_json page_value(nlohmann::ordered_json value);

}  // namespace quillora::framework
