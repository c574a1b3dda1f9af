#pragma once

#include <string>
#include <string_view>

// JSON string literals written straight from text, byte for byte what
// nlohmann's dump() writes for the same string (UTF-8 kept as it is, '/' and
// DEL unescaped, control characters as \b \f \n \r \t or \u00XX), but
// copying plain runs in bulk instead of one character at a time. Invalid
// UTF-8 is written as base::decode_lossy reads it: one U+FFFD per maximal
// invalid subpart, as the library's "replace" handler and dump_lossy do.
//
// U+2028 and U+2029 stay as they are: a JavaScript string literal may hold
// them, so the same text is also a page script's literal.
namespace quillora::base {

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);
// What append_json_string writes for `text`, escaped once more as the
// inside of another JSON string (without that string's own quotes), in one
// pass over `text`.
void append_nested_json_string(std::string& out, std::string_view text);

}  // namespace quillora::base
