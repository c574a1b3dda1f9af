#pragma once

// Reading typed values and records out of JSON with the error texts the page
// expects from a serde-based reader, word for word:
//   "missing field `x`"
//   "invalid type: string \"abc\", expected u32"
//   "invalid value: integer `70000`, expected u16"
//   "invalid length 1, expected struct Foo with 2 elements"
//   "unknown variant `c`, expected `a` or `b`"
// Include "base/json.h", which includes this file.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillora::base {

// ---- Texts -----------------------------------------------------------------

// A value the page sent is quoted in a text with at most this many
// characters, then kEllipsis: the rejection of a 10 MB value stays short.
inline constexpr std::size_t kQuotedScalars = 64;
inline constexpr std::string_view kEllipsis = "\u2026";

// The first kQuotedScalars characters of `text` (invalid UTF-8 replaced),
// followed by kEllipsis when something was cut.
std::string clipped(std::string_view text);

// How a found value is named in "invalid type" / "invalid value" texts:
// `string "abc"`, `integer `5``, `floating point `1.5``, `boolean `true``,
// `null`, `sequence`, `map`.
std::string describe_unexpected(const nlohmann::json& value);
std::string describe_unexpected(const nlohmann::ordered_json& value);
std::string unexpected_string(std::string_view value);
std::string unexpected_unsigned(std::uint64_t value);
std::string unexpected_signed(std::int64_t value);
std::string unexpected_float(double value);
std::string unexpected_bool(bool value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names);

std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `x`, expected ..." ("..., there are no variants" when the list is empty).
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
// "unknown field `x`, expected ..." ("..., there are no fields" when the list is empty).
std::string unknown_field(std::string_view field, std::span<const std::string_view> expected);

// How a found value is named without the value itself: "string",
// "integer", "floating point", "boolean", "null", "sequence", "map".
std::string describe_kind(const nlohmann::json& value);

// `error`, a reader's text about `found`, with the value named by its kind
// alone ("invalid type: integer, expected a string").
std::string without_value(std::string_view error, const nlohmann::json& found);

// invalid_type / invalid_value with the found value described.
std::string invalid_type_of(const nlohmann::json& found, std::string_view expected);
std::string invalid_value_of(const nlohmann::json& found, std::string_view expected);

// ---- Typed values ----------------------------------------------------------

// Reads a T out of a JSON value. Specialise it for records and enumerations
// (usually with RecordReader / read_variant inside):
//   template <> struct quillora::base::ValueReader<Foo> {
//     static std::expected<Foo, std::string> read(const json& value);
//   };
template <class T>
struct ValueReader;

template <class T>
std::expected<T, std::string> read_value(const nlohmann::json& value) {
  return ValueReader<T>::read(value);
}

// Whole numbers: rejects floats ("invalid type: floating point ...") and
// values out of range ("invalid value: integer `70000`, expected u16").
std::expected<std::uint64_t, std::string> read_unsigned(const nlohmann::json& value, std::uint64_t max,
                                                        std::string_view expected);
std::expected<std::int64_t, std::string> read_signed(const nlohmann::json& value, std::int64_t min,
                                                     std::int64_t max, std::string_view expected);

// The index of the variant the value names: a string, or an object with a
// single key whose value is null (both forms a serde reader accepts for a
// variant without data).
std::expected<std::size_t, std::string> read_variant(const nlohmann::json& value,
                                                     std::span<const std::string_view> variants);
inline std::expected<std::size_t, std::string> read_variant(const nlohmann::json& value,
                                                            std::initializer_list<std::string_view> variants) {
  return read_variant(value, std::span<const std::string_view>(variants.begin(), variants.size()));
}

namespace detail {
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// "u16", "i64" ...: the name serde gives an integer type.
template <class T>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return is_signed ? "i8" : "u8";
    case 2: return is_signed ? "i16" : "u16";
    case 4: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}
}  // namespace detail

template <>
struct ValueReader<std::string> {
  static std::expected<std::string, std::string> read(const nlohmann::json& value);
};

template <>
struct ValueReader<bool> {
  static std::expected<bool, std::string> read(const nlohmann::json& value);
};

template <>
struct ValueReader<double> {
  static std::expected<double, std::string> read(const nlohmann::json& value);
};

template <>
struct ValueReader<float> {
  static std::expected<float, std::string> read(const nlohmann::json& value);
};

// Any value, null included, passed on unchanged.
template <>
struct ValueReader<nlohmann::json> {
  static std::expected<nlohmann::json, std::string> read(const nlohmann::json& value) { return value; }
};

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
struct ValueReader<T> {
  static std::expected<T, std::string> read(const nlohmann::json& value) {
    if constexpr (std::is_signed_v<T>) {
      auto n = read_signed(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                           detail::integer_name<T>());
      if (!n) return std::unexpected(std::move(n.error()));
      return static_cast<T>(*n);
    } else {
      auto n = read_unsigned(value, std::numeric_limits<T>::max(), detail::integer_name<T>());
      if (!n) return std::unexpected(std::move(n.error()));
      return static_cast<T>(*n);
    }
  }
};

// Null is none; anything else must be a T.
template <class T>
struct ValueReader<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<T>{};
    auto inner = ValueReader<T>::read(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>{std::move(*inner)};
  }
};

// An array; the first element that does not fit gives the error. A list of
// bytes is std::vector<std::uint8_t> ("invalid value: integer `256`, expected u8").
template <class T>
struct ValueReader<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const nlohmann::json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type_of(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto item = ValueReader<T>::read(element);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <class T>
struct ValueReader<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, std::string> read(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type_of(value, "a map"));
    std::map<std::string, T> out;
    for (const auto& [key, element] : value.items()) {
      auto item = ValueReader<T>::read(element);
      if (!item) return std::unexpected(std::move(item.error()));
      out.emplace(key, std::move(*item));
    }
    return out;
  }
};

// ---- Records ---------------------------------------------------------------

// Reads a record from its object form (members by key) or its array form
// (members by position, in declaration order), reporting the error a serde
// reader reports first:
//   object form: errors of present members in key order (the order a sorted
//   map is walked), then missing members in declaration order;
//   array form: errors in position order, then "invalid length N, expected
//   struct Foo with M elements", then "invalid length N, expected fewer
//   elements in array".
// Every field is offered in declaration order; finish() gives the verdict.
//
//   RecordReader record(value, "struct Foo", {"id", "name", "tags"});
//   Foo foo;
//   record.field("id", foo.id);
//   record.field("name", foo.name);          // std::optional: missing or null is none
//   record.field_or_default("tags", foo.tags);
//   if (auto done = record.finish(); !done) return std::unexpected(done.error());
class RecordReader {
 public:
  struct Options {
    // Members that no field names are errors ("unknown field `x`, expected ...").
    bool deny_unknown_fields = false;
  };

  // `expecting` is how the record is named in errors, e.g. "struct Foo".
  // `fields` are the member keys in declaration order. The reader keeps
  // references: `value` and the strings behind `fields` must outlive it.
  RecordReader(const nlohmann::json& value, std::string_view expecting, std::initializer_list<std::string_view> fields,
               Options options);
  RecordReader(const nlohmann::json& value, std::string_view expecting, std::initializer_list<std::string_view> fields)
      : RecordReader(value, expecting, fields, Options{}) {}

  // A member that must be there; for std::optional<T> a missing member (in
  // the object form) or null is none.
  template <class T>
  void field(std::string_view key, T& out) {
    read_into(key, detail::kIsOptional<T> ? Presence::kOptional : Presence::kRequired, out);
  }

  // The same for a member that holds a secret: its error names the kind of
  // value found ("invalid type: integer, expected a string"), never the
  // value.
  template <class T>
  void secret_field(std::string_view key, T& out) {
    read_into(key, detail::kIsOptional<T> ? Presence::kOptional : Presence::kRequired, out, false);
  }

  // A member with a default: when it is missing `out` keeps its value.
  template <class T>
  void field_or_default(std::string_view key, T& out) {
    read_into(key, Presence::kDefaulted, out);
  }

  // The first error in the order described above, if any.
  [[nodiscard]] std::expected<void, std::string> finish() const;

  [[nodiscard]] bool failed() const { return error_.has_value(); }

 private:
  enum class Presence { kRequired, kOptional, kDefaulted };

  template <class T>
  void read_into(std::string_view key, Presence presence, T& out, bool quote_value = true) {
    std::size_t rank = 0;
    const nlohmann::json* found = locate(key, presence, rank);
    if (found == nullptr) {
      if constexpr (detail::kIsOptional<T>) {
        if (presence == Presence::kOptional) out.reset();
      }
      return;
    }
    auto value = ValueReader<T>::read(*found);
    if (value) {
      out = std::move(*value);
    } else {
      record(rank, quote_value ? std::move(value.error()) : without_value(value.error(), *found));
    }
  }

  // The member for `key`, or nullptr when it is absent (recording the
  // missing-member error when absence is not allowed). `rank` orders the
  // errors of this member against the others.
  const nlohmann::json* locate(std::string_view key, Presence presence, std::size_t& rank);
  void record(std::size_t rank, std::string text);

  const nlohmann::json& value_;
  std::string expecting_;
  std::vector<std::string_view> fields_;
  Options options_;
  std::optional<std::pair<std::size_t, std::string>> error_;
};

}  // namespace quillora::base
