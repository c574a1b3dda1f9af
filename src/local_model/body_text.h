#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

// Compact JSON text of a request body, byte for byte what
// `dump(-1, ' ', false, replace)` writes, but copying the long plain runs of
// a shared document in bulk instead of one character at a time.
namespace quillora::local_model {

using base::append_json_string;
using base::append_nested_json_string;

[[nodiscard]] std::string compact_text(const nlohmann::json& value);
// The same, with `write_slot` writing the whole JSON text of the value at
// `slot` (a node inside `value`) in its place.
[[nodiscard]] std::string compact_text(const nlohmann::json& value, const nlohmann::json* slot,
                                       const std::function<void(std::string&)>& write_slot);

}  // namespace quillora::local_model
