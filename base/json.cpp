/*
 * Parses JSON under stricter rules than the library's own DOM parse and writes values out even
 * when their strings are not valid UTF-8. The library's SAX parser drives a handler that builds
 * the tree in place and keeps a stack of the open containers; a handler method that returns false
 * ends the parse, with the reason left in `error_`. Rewriting lone surrogate escapes is a pass
 * over the text before that parse. Writing tries a plain dump first and cleans a copy if that
 * throws. The public functions are thin wrappers that pick the sorted or the ordered object type.
 */
#include "base/json.h"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::base {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Line and column (both from 1, column in bytes) of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start + 1};
}

// Builds the value like the library's own DOM parser, but refuses a key that
// the enclosing object already holds and nesting past the limit.
template <class Json>
class StrictHandler : public nlohmann::json_sax<Json> {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  StrictHandler(Json& root, const StrictOptions& options, std::string_view text)
      : root_(root), options_(options), text_(text) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override {
    if (!enter()) return false;
    Json* object = place(Json::object());
    stack_.push_back(object);
    keys_.emplace_back();
    return true;
  }

  bool key(string_t& value) override {
    Json& object = *stack_.back();
    if (options_.reject_duplicate_keys) {
      bool seen = false;
      if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
        // Linear lookup in an ordered object would make large objects quadratic.
        seen = !keys_.back().insert(value).second;
      } else {
        // The value of the previous key is in place before the next key arrives, so the object
        // itself can answer and its key set stays empty.
        seen = object.contains(value);
      }
      if (seen) {
        error_ = fmt::format("duplicate key `{}`", clipped(value));
        return false;
      }
    }
    pending_key_ = std::move(value);
    return true;
  }

  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    --depth_;
    return true;
  }

  bool start_array(std::size_t) override {
    if (!enter()) return false;
    stack_.push_back(place(Json::array()));
    // An array has no keys; the empty set keeps `keys_` as tall as `stack_`, so both end methods
    // can pop the two together.
    keys_.emplace_back();
    return true;
  }

  bool end_array() override {
    stack_.pop_back();
    keys_.pop_back();
    --depth_;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    std::string message = ex.what();
    if (!options_.quote_input) {
      // Longer form first: it contains the second one, and cutting that alone would leave "; last
      // read:" behind in the message.
      for (const std::string& quoted : {"; last read: '" + last_token + "'", " '" + last_token + "'"}) {
        if (const auto at = message.find(quoted); at != std::string::npos) {
          message.erase(at, quoted.size());
          break;
        }
      }
    }
    // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error ..." -> after the prefix.
    if (const auto colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
    // `position` counts the characters read, so 4 means offset 3, the last one read, and column 4
    // on a first line; 0 is kept from wrapping around.
    const auto [line, column] = line_column(text_, position == 0 ? 0 : position - 1);
    error_ = fmt::format("{} at line {} column {}", message, line, column);
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool enter() {
    // The count rises before the container is placed, and each end method lowers it again. With a
    // limit of 2, "[[1]]" passes and the third "[" of "[[[" is refused.
    if (++depth_ > options_.max_depth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  // Moves the value to its spot in the innermost open container and answers its address there,
  // which the start methods push as the new innermost. With nothing open the value is the root.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // Assignment, not emplace: when duplicates are allowed the last value wins.
    Json& slot = parent[std::move(pending_key_)];
    slot = std::move(value);
    return &slot;
  }

  // Root, options and text are borrowed and have to outlive the parse.
  Json& root_;
  const StrictOptions& options_;
  std::string_view text_;
  // Addresses inside the tree. They hold because a container gains no member while a child of it
  // is open: each event goes to the top of the stack, so no parent's storage moves underneath.
  std::vector<Json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  // One slot is enough for any nesting: an outer key is used up when its object or array is
  // placed, before an inner key can arrive.
  std::string pending_key_;
  std::size_t depth_ = 0;
  std::string error_;
};

// The code unit of "\uXXXX" at `at` (which points at the backslash), or
// none when no such escape starts there.
std::optional<std::uint32_t> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= std::uint32_t(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= std::uint32_t(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= std::uint32_t(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

template <class Json>
std::expected<Json, std::string> parse_with(std::string_view text, const StrictOptions& options) {
  if (options.replace_lone_surrogates) {
    if (auto replaced = replace_lone_surrogates(text)) {
      // The rewritten text is parsed with the option off, so this recurses once. An escape and its
      // replacement are both six characters long, which keeps the line and column of an error true
      // for the caller's text.
      StrictOptions rest = options;
      rest.replace_lone_surrogates = false;
      return parse_with<Json>(*replaced, rest);
    }
  }
  if (text.starts_with(kBom) && options.reject_bom) {
    return std::unexpected(std::string("byte order mark at line 1 column 1"));
  }
  // The library skips a leading byte order mark by itself.
  Json root;
  StrictHandler<Json> handler(root, options, text);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &handler, nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    if (handler.error().empty()) return std::unexpected(std::string("invalid JSON"));
    return std::unexpected(handler.error());
  }
  return root;
}

template <class Json>
Json sanitized(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: {
      const auto& s = value.template get_ref<const std::string&>();
      return is_valid_utf8(s) ? value : Json(decode_lossy(s));
    }
    case nlohmann::json::value_t::array: {
      Json out = Json::array();
      for (const auto& element : value) out.push_back(sanitized(element));
      return out;
    }
    case nlohmann::json::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        // Two keys may decode to the same text; the later one wins, as
        // insertion into a plain object would.
        out[is_valid_utf8(key) ? key : decode_lossy(key)] = sanitized(it.value());
      }
      return out;
    }
    default: return value;
  }
}

template <class Json>
std::string dump_with(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::type_error&) {
    // Only invalid UTF-8 makes dump throw.
    return sanitized(value).dump(indent);
  }
}

}  // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  // Stays empty until the first lone surrogate, so a text without one costs no copy and answers
  // none.
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this offset is in `out` already
  std::size_t at = text.find('\\');
  while (at != std::string_view::npos && at + 1 < text.size()) {
    const auto unit = escaped_unit(text, at);
    if (!unit) {
      at = text.find('\\', at + 2);  // another escape: skip the escaped character
      continue;
    }
    bool lone = is_low_surrogate(*unit);
    std::size_t length = 6;
    if (is_high_surrogate(*unit)) {
      const auto next = escaped_unit(text, at + 6);
      lone = !next || !is_low_surrogate(*next);
      if (!lone) length = 12;
    }
    if (lone) {
      if (!out) out.emplace();
      out->append(text.substr(copied, at - copied));
      out->append("\\ufffd");
      copied = at + 6;
    }
    at = text.find('\\', at + length);
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::expected<json, std::string> parse_strict(std::string_view text, const StrictOptions& options) {
  return parse_with<json>(text, options);
}

std::expected<ordered_json, std::string> parse_strict_ordered(std::string_view text, const StrictOptions& options) {
  return parse_with<ordered_json>(text, options);
}

json make_valid_utf8(const json& value) { return sanitized(value); }
ordered_json make_valid_utf8(const ordered_json& value) { return sanitized(value); }

std::string dump_lossy(const json& value, int indent) { return dump_with(value, indent); }
std::string dump_lossy(const ordered_json& value, int indent) { return dump_with(value, indent); }

}  // namespace quillora::base
