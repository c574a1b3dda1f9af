/*
 * Words the rejection of a JSON value the way a Rust serde reader does, and reads typed values and
 * records with those texts as errors. A value is first described by its kind and content, the
 * description is set into an "invalid type" or "invalid value" sentence, and the readers return
 * that as their error. Strings and unknown names taken from the input are cut to a fixed number of
 * characters on the way. The record reader does not stop at the first problem: each one is
 * recorded with a rank, the lowest rank is kept, and `finish` hands it out after the members have
 * been read.
 */
#include "base/json_serde.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::base {
namespace {

using nlohmann::json;

// Shortest round-trip form of a double written the way the ryu crate
// writes it (which is how a serde JSON reader names a float): "1.5", "5.0",
// "1e20", "1.2345e-7", "0.001".
std::string format_float(double value) {
  // NaN and the infinities have no exponent part to split at, so they leave before the digits are
  // taken apart.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  std::array<char, 64> buffer{};
  // Without a precision this writes the fewest digits that read back as the same double: 1.5
  // becomes "1.5e+00". The longest result has 24 characters, well inside the buffer.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  if (ec != std::errc{}) return "0.0";
  std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  // The exponent comes with a sign and at least two digits; atoi reads "+20" as 20 and "-07" as
  // -7.
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // value = 0.digits * 10^kk
  const int kk = exponent + 1;
  // For 1.5 the digits are "15" and the exponent 0, so kk = 1 and k = -1. The sign of k tells
  // whether digits are left over behind the point.
  const int k = kk - length;  // value = digits * 10^k

  // A whole number: 1200 has digits "12", kk = 4 and k = 2, giving "1200.0". 1e15 (kk = 16) is the
  // last power of ten written out; 1e16 becomes "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.75 has digits "1275" and kk = 2, giving "12" and "75"
    // around it.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions get -kk zeros after the point: 0.001 has kk = -2 and becomes "0.001". 1e-5
    // (kk = -4) still lands here, while 1e-6 is written with an exponent.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    // One digit before the point, so the written exponent is kk - 1: 1.2345e-7 has kk = -6 and
    // ends in "e-7".
    out.push_back(digits.front());
    out.push_back('.');
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

// Characters a Rust Debug string writes as \u{..}: controls, format
// characters, separators other than the plain space, private use,
// noncharacters and the common combining marks (which would otherwise join
// the quote). Unassigned code points are not listed.
bool escaped_in_debug(char32_t c) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr Range kRanges[] = {
      {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x061C, 0x061C}, {0x1680, 0x1680},
      {0x180E, 0x180E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x2064}, {0x2066, 0x206F}, {0x20D0, 0x20FF}, {0x3000, 0x3000}, {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
      {0xE0000, 0xE007F}, {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
  };
  // The mask matches the last two code points of every plane, such as U+FFFE, U+FFFF and U+1FFFF.
  if (is_control(c) || (c & 0xFFFE) == 0xFFFE) return true;
  for (const auto& range : kRanges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Rust's Debug form of a string: quoted, with \" \\ \n \r \t \0 and
// the characters above as \u{..}. Only the first characters are quoted: a
// page can send a value of any size, and the rejection must stay small.
std::string debug_quoted(std::string_view whole) {
  const std::string_view value = cut_scalars(whole, kQuotedScalars);
  std::string out = "\"";
  std::size_t offset = 0;
  while (offset < value.size()) {
    const Utf8Step step = decode_utf8_step(value, offset);
    const char32_t c = step.scalar;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (escaped_in_debug(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          append_utf8(out, c);
        }
    }
    offset += step.length;
  }
  // The mark of a cut goes inside the closing quote, and the sizes compared are those of the raw
  // text, before escapes lengthened it.
  if (value.size() < whole.size()) out += kEllipsis;
  out.push_back('"');
  return out;
}

template <class Json>
std::string describe(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return unexpected_bool(value.template get<bool>());
    case nlohmann::json::value_t::number_unsigned: return unexpected_unsigned(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: {
      const auto n = value.template get<std::int64_t>();
      // The library's parser stores non-negative integers as unsigned, but a value built in code
      // can hold one as signed, so the sign is looked at here.
      return n >= 0 ? unexpected_unsigned(static_cast<std::uint64_t>(n)) : unexpected_signed(n);
    }
    case nlohmann::json::value_t::number_float: return unexpected_float(value.template get<double>());
    case nlohmann::json::value_t::string: return unexpected_string(value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "null";
}

std::string list_backticked(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& value) { return describe(value); }
std::string describe_unexpected(const nlohmann::ordered_json& value) { return describe(value); }

std::string describe_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::string: return "string";
    // The kinds left over (null, sequence, map, byte array) have descriptions that carry no
    // content, so they can be reused as they are.
    default: return describe(value);
  }
}

std::string without_value(std::string_view error, const nlohmann::json& found) {
  const std::string described = describe(found);
  // Works by describing `found` again and looking for that text, so it depends on the error having
  // been built from the same description. For 7, "invalid type: integer `7`, expected a string"
  // becomes "invalid type: integer, expected a string".
  const std::size_t at = error.find(described);
  // A text about a value inside `found` (an element of a list): nothing
  // of it is shown.
  if (at == std::string_view::npos) return invalid_value(describe_kind(found), "something else");
  return std::string(error.substr(0, at)) + describe_kind(found) + std::string(error.substr(at + described.size()));
}

std::string unexpected_string(std::string_view value) { return "string " + debug_quoted(value); }
std::string unexpected_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string unexpected_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string unexpected_float(double value) { return fmt::format("floating point `{}`", format_float(value)); }
std::string unexpected_bool(bool value) { return fmt::format("boolean `{}`", value ? "true" : "false"); }

std::string expected_one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "nothing";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    // Three or more names: "one of `a`, `b`, `c`".
    default: return "one of " + list_backticked(names);
  }
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }
std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", clipped(field)); }

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}
std::string invalid_type_of(const nlohmann::json& found, std::string_view expected) {
  return invalid_type(describe(found), expected);
}
std::string invalid_value_of(const nlohmann::json& found, std::string_view expected) {
  return invalid_value(describe(found), expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  // Without this case an empty list would read "expected nothing".
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", clipped(variant));
  return fmt::format("unknown variant `{}`, expected {}", clipped(variant), expected_one_of(expected));
}
std::string unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", clipped(field));
  return fmt::format("unknown field `{}`, expected {}", clipped(field), expected_one_of(expected));
}

std::string clipped(std::string_view text) {
  const std::string_view kept = cut_scalars(text, kQuotedScalars);
  // Decoding comes after the cut, so just the kept part is worked on. Whether something was cut is
  // judged on the raw sizes, since replacing invalid bytes can change the length.
  std::string out = decode_lossy(kept);
  if (kept.size() < text.size()) out += kEllipsis;
  return out;
}

// ---- Typed values ----------------------------------------------------------

std::expected<std::uint64_t, std::string> read_unsigned(const json& value, std::uint64_t max,
                                                        std::string_view expected) {
  // Has to come before the signed test: the library's is_number_integer() is true for unsigned
  // numbers too, and 18446744073709551615 fetched as signed would turn into -1.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return std::unexpected(invalid_value(unexpected_unsigned(n), expected));
    return n;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0) return std::unexpected(invalid_value(unexpected_signed(n), expected));
    // The cast keeps the value because negative numbers have left above.
    if (static_cast<std::uint64_t>(n) > max) {
      return std::unexpected(invalid_value(unexpected_unsigned(static_cast<std::uint64_t>(n)), expected));
    }
    return static_cast<std::uint64_t>(n);
  }
  // Numbers with a fraction part end here even when whole: 5.0 is "invalid type: floating point
  // `5.0`".
  return std::unexpected(invalid_type_of(value, expected));
}

std::expected<std::int64_t, std::string> read_signed(const json& value, std::int64_t min, std::int64_t max,
                                                     std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // An unsigned number is held against `max` alone, compared as unsigned before the cast; this
    // takes `min` at or below zero and `max` at or above zero for granted.
    if (n > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(unexpected_unsigned(n), expected));
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < min || n > max) {
      return std::unexpected(invalid_value(
          n >= 0 ? unexpected_unsigned(static_cast<std::uint64_t>(n)) : unexpected_signed(n), expected));
    }
    return n;
  }
  return std::unexpected(invalid_type_of(value, expected));
}

// Answers the index of the variant in `variants`. With variants `a` and `b`, both "b" and {"b":
// null} give 1, while {"b": 3} fails with "invalid type: integer `3`, expected unit".
std::expected<std::size_t, std::string> read_variant(const json& value, std::span<const std::string_view> variants) {
  const std::string* name = nullptr;
  // Stays null for the plain string form, which has no payload to check.
  const json* payload = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    name = &value.begin().key();
    payload = &value.begin().value();
  } else {
    return std::unexpected(invalid_type_of(value, "string or map"));
  }
  const auto it = std::find(variants.begin(), variants.end(), std::string_view(*name));
  // The name is judged before the payload, so an unknown name with a bad payload is reported as an
  // unknown variant.
  if (it == variants.end()) return std::unexpected(unknown_variant(*name, variants));
  if (payload != nullptr && !payload->is_null()) return std::unexpected(invalid_type_of(*payload, "unit"));
  return static_cast<std::size_t>(it - variants.begin());
}

std::expected<std::string, std::string> ValueReader<std::string>::read(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type_of(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> ValueReader<bool>::read(const json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type_of(value, "a boolean"));
  return value.get<bool>();
}

std::expected<double, std::string> ValueReader<double>::read(const json& value) {
  // Integers count as numbers here: 3 reads as 3.0.
  if (!value.is_number()) return std::unexpected(invalid_type_of(value, "f64"));
  return value.get<double>();
}

std::expected<float, std::string> ValueReader<float>::read(const json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type_of(value, "f32"));
  return static_cast<float>(value.get<double>());
}

// ---- Records ---------------------------------------------------------------

namespace {
// Errors of present members rank by their position; errors that a serde
// reader finds only after walking every member come later.
constexpr std::size_t kAfterMembers = std::numeric_limits<std::size_t>::max() / 4;
// Loses to any other error. The quarter used above leaves room to add a field's index to
// `kAfterMembers` without overflowing or reaching this value.
constexpr std::size_t kTrailing = std::numeric_limits<std::size_t>::max();
}  // namespace

RecordReader::RecordReader(const json& value, std::string_view expecting,
                           std::initializer_list<std::string_view> fields, Options options)
    : value_(value), expecting_(expecting), fields_(fields), options_(options) {
  if (!value_.is_object() && !value_.is_array()) {
    // Rank 0 cannot be beaten, and `locate` finds nothing in such a value and records nothing, so
    // this stays the answer of `finish`.
    record(0, invalid_type_of(value_, expecting_));
    return;
  }
  if (value_.is_array() && value_.size() > fields_.size()) {
    // Ranked last, so a bad element is reported ahead of the surplus. Two fields and three
    // elements give "invalid length 3, expected fewer elements in array".
    record(kTrailing, invalid_length(value_.size(), "fewer elements in array"));
  }
  if (value_.is_object() && options_.deny_unknown_fields) {
    // Positions follow the object's iteration order, the same scale `locate` uses for its ranks.
    // An unknown member at position 0 therefore wins over a bad value at position 1, and the other
    // way round.
    std::size_t position = 0;
    for (const auto& [key, member] : value_.items()) {
      if (std::find(fields_.begin(), fields_.end(), std::string_view(key)) == fields_.end()) {
        record(position, unknown_field(key, fields_));
      }
      ++position;
    }
  }
}

// Finds the member for `key` by name in an object, or by the key's place among the declared fields
// in an array. `rank` is set just when a member is found, for errors about its value; on null it
// is left as it was.
const json* RecordReader::locate(std::string_view key, Presence presence, std::size_t& rank) {
  const auto declared = static_cast<std::size_t>(std::find(fields_.begin(), fields_.end(), key) - fields_.begin());
  if (value_.is_object()) {
    const auto it = value_.find(key);
    if (it == value_.end()) {
      // The declared index is added so that, of several missing fields, the one declared first is
      // reported, and any error about a present member comes before them.
      if (presence == Presence::kRequired) record(kAfterMembers + declared, missing_field(key));
      return nullptr;
    }
    rank = static_cast<std::size_t>(std::distance(value_.begin(), it));
    return &*it;
  }
  if (value_.is_array()) {
    if (declared < value_.size()) {
      rank = declared;
      return &value_[declared];
    }
    // A short array fails for optional fields as well as required ones; just defaulted ones may be
    // absent. Each such field records the same rank and text, for example "invalid length 2,
    // expected ... with 3 elements".
    if (presence != Presence::kDefaulted) {
      const std::size_t n = fields_.size();
      record(kAfterMembers,
             invalid_length(value_.size(), fmt::format("{} with {} element{}", expecting_, n, n == 1 ? "" : "s")));
    }
    return nullptr;
  }
  return nullptr;
}

void RecordReader::record(std::size_t rank, std::string text) {
  // On equal ranks the error recorded first stays.
  if (!error_ || rank < error_->first) error_.emplace(rank, std::move(text));
}

std::expected<void, std::string> RecordReader::finish() const {
  if (error_) return std::unexpected(error_->second);
  return {};
}

}  // namespace quillora::base
