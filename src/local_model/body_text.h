#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Compact JSON text of a request body, byte for byte what
// `dump(-1, ' ', false, replace)` writes, but copying the long plain runs of
// a shared document in bulk instead of one character at a time.
namespace quillora::local_model {

void append_json_string(std::string& out, std::string_view text);
[[nodiscard]] std::string compact_text(const nlohmann::json& value);

}  // namespace quillora::local_model
