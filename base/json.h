#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillora::base {

// Objects with keys in ascending byte order.
using json = nlohmann::json;
// Objects with keys in insertion (declaration) order: every record the
// application answers with.
using ordered_json = nlohmann::ordered_json;

struct StrictOptions {
  // An object that names the same key twice is an error (a plain parse
  // would keep the last value).
  bool reject_duplicate_keys = true;
  // A leading UTF-8 byte order mark (EF BB BF) is an error; when false it is
  // skipped.
  bool reject_bom = true;
  // Nesting deeper than this is an error, so hostile input cannot exhaust
  // the stack of the code that walks the value later.
  std::size_t max_depth = 128;
  // A "\uD83D" escape that is not half of a surrogate pair (JSON.stringify
  // writes one for a string cut in the middle of an emoji) reads as U+FFFD
  // instead of failing the whole text, as invalid UTF-8 elsewhere does.
  bool replace_lone_surrogates = false;
  // A syntax error names what was read last ("last read: '...'"); for a
  // text that carries secrets those bytes can be part of a token, and only
  // the line and column are kept.
  bool quote_input = true;
};

// `text` with every escaped lone UTF-16 surrogate ("\uD800" to "\uDFFF" not
// forming a pair) written "\ufffd"; none when there is nothing to replace.
std::optional<std::string> replace_lone_surrogates(std::string_view text);

// Parses exactly one JSON text (white space around it allowed, nothing
// else). Never throws; the error says what went wrong and where.
std::expected<json, std::string> parse_strict(std::string_view text, const StrictOptions& options = {});
std::expected<ordered_json, std::string> parse_strict_ordered(std::string_view text,
                                                              const StrictOptions& options = {});

// A copy in which every string and key is valid UTF-8 (invalid sequences
// replaced by U+FFFD the way decode_lossy does).
json make_valid_utf8(const json& value);
ordered_json make_valid_utf8(const ordered_json& value);

// dump() that never throws on invalid UTF-8: such strings are written as
// their lossy decoding. `indent` < 0 writes compactly.
std::string dump_lossy(const json& value, int indent = -1);
std::string dump_lossy(const ordered_json& value, int indent = -1);

}  // namespace quillora::base

#include "base/json_serde.h"  // IWYU pragma: export
