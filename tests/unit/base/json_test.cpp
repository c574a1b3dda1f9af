/*
 * Fixes the exact behaviour of the JSON layer: strict parsing, dumping of broken UTF-8, error
 * texts in the style of Rust's serde, and typed reading. Typed reads go through read_value, which
 * reaches a ValueReader for the wanted type. For records, that reader passes a RecordReader one
 * member at a time and learns only from finish() whether something failed. Limits and Nested are
 * small records made for these tests. Many expectations compare whole messages, so a change of
 * wording breaks them.
 */
#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillora::base {
namespace {

// ---- Strict reader ---------------------------------------------------------

TEST(StrictReader, RejectsDuplicateKeysAtAnyDepth) {
  // The repeated key sits at the top, in a nested object and in an object inside an array. Both
  // the sorting and the order-keeping reader have to refuse it.
  for (const char* text : {R"({"a":1,"a":2})", R"({"outer":{"k":1,"k":1}})", R"([{"x":1},{"y":2,"y":3}])"}) {
    SCOPED_TRACE(text);
    auto sorted = parse_strict(text);
    ASSERT_FALSE(sorted.has_value());
    EXPECT_NE(sorted.error().find("duplicate key"), std::string::npos) << sorted.error();
    auto ordered = parse_strict_ordered(text);
    ASSERT_FALSE(ordered.has_value());
    EXPECT_NE(ordered.error().find("duplicate key"), std::string::npos) << ordered.error();
  }
}

TEST(StrictReader, SameKeyInSiblingObjectsIsFine) {
  // The key `k` occurs in five objects but once in each. Uniqueness is per object, not per
  // document.
  auto parsed = parse_strict(R"({"a":{"k":1},"b":{"k":2},"k":[{"k":3},{"k":4}]})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["k"][1]["k"], 4);
}

TEST(StrictReader, DuplicatesAllowedWhenAskedKeepTheLastValue) {
  auto parsed = parse_strict(R"({"a":1,"a":2})", {.reject_duplicate_keys = false});
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["a"], 2);
}

TEST(StrictReader, ByteOrderMarkRejectedOrSkippedAsAsked) {
  // EF BB BF is the UTF-8 form of the byte order mark.
  const std::string text = "\xEF\xBB\xBF{\"a\":1}";
  auto rejected = parse_strict(text);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_NE(rejected.error().find("byte order mark"), std::string::npos) << rejected.error();

  auto skipped = parse_strict(text, {.reject_bom = false});
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  EXPECT_EQ((*skipped)["a"], 1);

  // A mark anywhere but the start is never white space.
  EXPECT_FALSE(parse_strict(" \xEF\xBB\xBF{}", {.reject_bom = false}).has_value());
}

TEST(StrictReader, OrderedFormKeepsDeclarationOrderSortedFormSorts) {
  const char* text = R"({"zeta":1,"alpha":2,"mid":{"b":1,"a":2}})";
  auto ordered = parse_strict_ordered(text);
  ASSERT_TRUE(ordered.has_value()) << ordered.error();
  // The dump is compared with the source text itself, which works only because that text has no
  // white space.
  EXPECT_EQ(ordered->dump(), text);
  auto sorted = parse_strict(text);
  ASSERT_TRUE(sorted.has_value()) << sorted.error();
  // Sorting applies at each level, so the members of `mid` change places as well.
  EXPECT_EQ(sorted->dump(), R"({"alpha":2,"mid":{"a":2,"b":1},"zeta":1})");
}

TEST(StrictReader, MalformedTextGivesPositionedErrorNeverThrows) {
  struct Case {
    const char* text;
    const char* position;  // part of the message
  };
  const std::vector<Case> cases = {
      {"", "line 1"},
      {"{\"a\":1}x", "line 1 column 8"},
      {"{\n  \"a\": tru\n}", "line 2"},
      {"{\"a\":\"\xFF\"}", "line 1"},        // invalid UTF-8 inside a string
      {"{\"a\":\"\\ud800\"}", "line 1"},     // lone surrogate escape
      {"[1,2,]", "line 1"},
      {"{\"a\" 1}", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_strict(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(c.position), std::string::npos) << parsed.error();
  }
}

TEST(StrictReader, NestingPastTheLimitIsAnErrorNotACrash) {
  // Deep enough to exhaust the stack of a reader that recurses without a limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto parsed = parse_strict(deep);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), "recursion limit exceeded");

  const std::string fine = std::string(10, '[') + std::string(10, ']');
  // The limit is inclusive: ten nested arrays pass with a limit of 10 and fail with 9.
  EXPECT_TRUE(parse_strict(fine, {.max_depth = 10}).has_value());
  EXPECT_FALSE(parse_strict(fine, {.max_depth = 9}).has_value());
}

TEST(StrictReader, NumbersKeepTheirKinds) {
  // The fourth number is the largest 64-bit unsigned value. The fifth is one more, fits no integer
  // type and becomes a float instead of an error. A whole number written as 5.0 stays a float.
  auto parsed = parse_strict(R"([5,-5,5.0,18446744073709551615,18446744073709551616])");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_TRUE((*parsed)[0].is_number_unsigned());
  EXPECT_TRUE((*parsed)[1].is_number_integer());
  EXPECT_TRUE((*parsed)[2].is_number_float());
  EXPECT_EQ((*parsed)[3].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE((*parsed)[4].is_number_float());
}

// ---- Lossy dump ------------------------------------------------------------

TEST(DumpLossy, InvalidUtf8InStringsAndKeysBecomesReplacementCharacter) {
  json value = json::object();
  value["ok"] = "caf\xC3\xA9";
  value["bad"] = "a\xFFz";
  value["k\xC0y"] = json::array({"\xE2\x82", 1});
  // The library's own dump refuses invalid UTF-8 by throwing, which is what dump_lossy has to
  // avoid.
  EXPECT_THROW((void)value.dump(), json::type_error);
  // A cut-off sequence is replaced as one unit: the two bytes E2 82 become a single U+FFFD. Keys
  // are repaired like values, and valid text such as `café` passes unchanged.
  EXPECT_EQ(dump_lossy(value),
            "{\"bad\":\"a\xEF\xBF\xBDz\",\"k\xEF\xBF\xBDy\":[\"\xEF\xBF\xBD\",1],\"ok\":\"caf\xC3\xA9\"}");

  ordered_json ordered = ordered_json::object();
  ordered["z"] = "\xFF";
  ordered["a"] = "fine";
  EXPECT_EQ(dump_lossy(ordered), "{\"z\":\"\xEF\xBF\xBD\",\"a\":\"fine\"}");
  // The second argument is the indent width, as in the library's own dump.
  EXPECT_EQ(dump_lossy(json{{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

// ---- Serde texts -----------------------------------------------------------

struct TextCase {
  // Both texts are worked out when the parameter list is built; the test body only compares them.
  std::string actual;
  std::string expected;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter, so a case shows up
// as its expected message.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.expected; }

class SerdeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SerdeText, MatchesExactly) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

// Gives a braced list a definite type for the calls below. The views point at string literals,
// which last for the whole run.
std::vector<std::string_view> names(std::initializer_list<std::string_view> list) { return list; }

// Quoted strings escape quotes, backslashes, control characters and invisible or combining ones,
// while `é`, `あ` and emoji stay readable. Whole floats keep their `.0`. The list of choices
// changes wording with its length: one name stands alone, two are joined by `or`, and three follow
// `one of`. The cut at 64 counts characters, not bytes, so 63 letters and one emoji still fit and
// only the second emoji is dropped.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerdeText,
    ::testing::Values(
        TextCase{missing_field("limit"), "missing field `limit`"},
        TextCase{duplicate_field("names"), "duplicate field `names`"},
        TextCase{invalid_type_of(json("5"), "u32"), "invalid type: string \"5\", expected u32"},
        TextCase{invalid_type_of(json("say \"hi\"\\\n"), "u32"),
                 "invalid type: string \"say \\\"hi\\\"\\\\\\n\", expected u32"},
        TextCase{invalid_type_of(json("a\u00a0b\u200bc\u0301\x01\u00e9\u3042\U0001F600"), "u32"),
                 "invalid type: string \"a\\u{a0}b\\u{200b}c\\u{301}\\u{1}\u00e9\u3042\U0001F600\", expected u32"},
        TextCase{invalid_type_of(json(5), "a string"), "invalid type: integer `5`, expected a string"},
        TextCase{invalid_type_of(json(-5), "a string"), "invalid type: integer `-5`, expected a string"},
        TextCase{invalid_type_of(json(1.5), "u16"), "invalid type: floating point `1.5`, expected u16"},
        TextCase{invalid_type_of(json(5.0), "u16"), "invalid type: floating point `5.0`, expected u16"},
        TextCase{invalid_type_of(json(true), "a string"), "invalid type: boolean `true`, expected a string"},
        TextCase{invalid_type_of(json(nullptr), "a string"), "invalid type: null, expected a string"},
        TextCase{invalid_type_of(json::array(), "a string"), "invalid type: sequence, expected a string"},
        TextCase{invalid_type_of(json::object(), "a string"), "invalid type: map, expected a string"},
        TextCase{invalid_value(unexpected_unsigned(70000), "u16"), "invalid value: integer `70000`, expected u16"},
        TextCase{invalid_length(1, "struct Foo with 2 elements"),
                 "invalid length 1, expected struct Foo with 2 elements"},
        TextCase{unknown_variant("c", names({"a", "b"})), "unknown variant `c`, expected `a` or `b`"},
        TextCase{unknown_variant("d", names({"a", "b", "c"})), "unknown variant `d`, expected one of `a`, `b`, `c`"},
        TextCase{unknown_variant("x", names({"only"})), "unknown variant `x`, expected `only`"},
        TextCase{unknown_variant("x", names({})), "unknown variant `x`, there are no variants"},
        TextCase{unknown_field("x", names({"a", "b", "c"})), "unknown field `x`, expected one of `a`, `b`, `c`"},
        // A page value is quoted up to 64 characters, then an ellipsis.
        TextCase{invalid_type_of(json(std::string(64, 'a')), "u32"),
                 "invalid type: string \"" + std::string(64, 'a') + "\", expected u32"},
        TextCase{invalid_type_of(json(std::string(10'000'000, 'a')), "u32"),
                 "invalid type: string \"" + std::string(64, 'a') + "\u2026\", expected u32"},
        TextCase{invalid_type_of(json(std::string(63, 'a') + "\U0001F600\U0001F600"), "u32"),
                 "invalid type: string \"" + std::string(63, 'a') + "\U0001F600\u2026\", expected u32"},
        TextCase{invalid_type_of(json(std::string(100, '\x7f')), "u32"),
                 "invalid type: string \"" + [] {
                   std::string escaped;
                   // The cut is made before escaping. 64 source characters are kept although each
                   // one grows to six, giving 384 characters of text.
                   for (int i = 0; i < 64; ++i) escaped += "\\u{7f}";
                   return escaped;
                 }() + "\u2026\", expected u32"},
        TextCase{unknown_variant(std::string(65, 'v'), names({"a", "b"})),
                 "unknown variant `" + std::string(64, 'v') + "\u2026`, expected `a` or `b`"},
        TextCase{unknown_field(std::string(200, 'f'), names({})),
                 "unknown field `" + std::string(64, 'f') + "\u2026`, there are no fields"}));

// A lone UTF-16 surrogate escape (a string cut inside an emoji) reads as
// U+FFFD when asked, so one bad string does not fail the whole text; pairs,
// other escapes and escaped backslashes stay as they are.
TEST(StrictReader, LoneSurrogatesReplacedWhenAsked) {
  struct Case {
    const char* text;
    const char* value;  // null: the text stays refused
  };
  // In the fourth row the first escape is alone, because the second one pairs with the third. In
  // the fifth the ordinary escape after the lone one survives as `A`. Backslashes decide the later
  // rows: after two, `ud83d` is plain text, but after three the last one starts a real escape. The
  // final row is an unclosed string, which replacement cannot mend.
  const Case cases[] = {
      {R"(["\ud83d"])", "\uFFFD"},
      {R"(["a\ud83db"])", "a\uFFFDb"},
      {R"(["\ude00x"])", "\uFFFDx"},
      {R"(["\ud83d\ud83d\ude00"])", "\uFFFD\U0001F600"},
      {R"(["\ud83d\u0041"])", "\uFFFDA"},
      {R"(["\ud83d\ude00"])", "\U0001F600"},
      {R"(["\\ud83d"])", "\\ud83d"},
      {R"(["\\\ud83d"])", "\\\uFFFD"},
      {R"(["\n\ud83d"])", "\n\uFFFD"},
      {R"(["\ud83d)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Refused unless asked, exactly when something needs replacing.
    EXPECT_EQ(parse_strict(c.text).has_value(), c.value != nullptr && !replace_lone_surrogates(c.text));
    const auto parsed = parse_strict(c.text, {.replace_lone_surrogates = true});
    if (c.value == nullptr) {
      EXPECT_FALSE(parsed.has_value());
      // There is no value to compare for a text that stays refused.
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ((*parsed)[0], c.value);
  }
  // An empty result means that nothing had to be replaced, so the caller can go on using the
  // original text.
  EXPECT_FALSE(replace_lone_surrogates(R"({"a":"\ud83d\ude00","b":"\\ud800"})").has_value());
  // Covers an object key, and a lone high surrogate at the end of a string several levels down.
  const auto keyed = parse_strict(R"({"t\ud800":{"deep":["\udbff"]}})", {.replace_lone_surrogates = true});
  ASSERT_TRUE(keyed.has_value());
  EXPECT_EQ(*keyed, (json{{"t\uFFFD", {{"deep", {"\uFFFD"}}}}}));
}

TEST(SerdeFloatForm, WrittenLikeTheShortestRoundTripForm) {
  // Plain notation is used for 0.001 and 1e15, exponents for 1e-7 and 1e20. Whole numbers in plain
  // notation gain `.0`, and an exponent has neither a plus sign nor a leading zero. The last row
  // needs seventeen digits to read back as the same double.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.5, "floating point `1.5`"},       {5.0, "floating point `5.0`"},
      {-2.25, "floating point `-2.25`"},   {0.001, "floating point `0.001`"},
      {1e-7, "floating point `1e-7`"},     {1.5e-7, "floating point `1.5e-7`"},
      {1e20, "floating point `1e20`"},     {123456789.0, "floating point `123456789.0`"},
      {1e15, "floating point `1000000000000000.0`"}, {0.1, "floating point `0.1`"},
      {0.0, "floating point `0.0`"},       {1.2345678901234567e30, "floating point `1.2345678901234567e30`"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(unexpected_float(value), text) << value;
}

// ---- Typed values ----------------------------------------------------------

TEST(TypedValues, UnsignedRangesFollowTheWidth) {
  // The two kinds of message differ: an integer outside the range is an invalid value, anything
  // that is not an integer is an invalid type. 65535 is the last number that fits u16. A float is
  // refused even when it is whole, as 5.0 is.
  EXPECT_EQ(read_value<std::uint16_t>(json(65535)).value(), 65535);
  EXPECT_EQ(read_value<std::uint16_t>(json(70000)).error(), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(read_value<std::uint32_t>(json(-1)).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_value<std::uint32_t>(json(4294967296LL)).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_value<std::uint64_t>(json(UINT64_MAX)).value(), UINT64_MAX);
  EXPECT_EQ(read_value<std::uint64_t>(json("5")).error(), "invalid type: string \"5\", expected u64");
  EXPECT_EQ(read_value<std::uint16_t>(json(5.0)).error(), "invalid type: floating point `5.0`, expected u16");
  EXPECT_EQ(read_value<std::uint8_t>(json(256)).error(), "invalid value: integer `256`, expected u8");
  // A plain C++ int stored as a signed number still reads as unsigned.
  EXPECT_EQ(read_value<std::uint16_t>(json(int{12})).value(), 12);
}

TEST(TypedValues, SignedRangesFollowTheWidth) {
  EXPECT_EQ(read_value<std::int64_t>(json(-5)).value(), -5);
  EXPECT_EQ(read_value<std::int32_t>(json(3000000000LL)).error(), "invalid value: integer `3000000000`, expected i32");
  // This number does not fit a signed 64-bit integer, so it has to be reported from its unsigned
  // form; a cast first would print -1.
  EXPECT_EQ(read_value<std::int64_t>(json(UINT64_MAX)).error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(read_value<std::int16_t>(json(-40000)).error(), "invalid value: integer `-40000`, expected i16");
}

TEST(TypedValues, StringsBoolsFloatsAndJson) {
  // Surrounding blanks belong to the value and are not trimmed.
  EXPECT_EQ(read_value<std::string>(json("  kept  ")).value(), "  kept  ");
  EXPECT_EQ(read_value<std::string>(json(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_value<bool>(json(false)).value(), false);
  EXPECT_EQ(read_value<bool>(json(0)).error(), "invalid type: integer `0`, expected a boolean");
  // An integer is accepted where a float is wanted, though not the other way round. Nor does 0
  // stand for false, as the line above shows.
  EXPECT_EQ(read_value<double>(json(3)).value(), 3.0);
  EXPECT_EQ(read_value<double>(json("3")).error(), "invalid type: string \"3\", expected f64");
  EXPECT_TRUE(read_value<json>(json(nullptr)).value().is_null());
}

TEST(TypedValues, OptionalListsAndBytes) {
  EXPECT_EQ(read_value<std::optional<std::uint32_t>>(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(read_value<std::optional<std::uint32_t>>(json(7)).value(), 7u);
  // Anything but null goes to the reader of the inner type, so the message asks for u32 and does
  // not mention that null would do.
  EXPECT_EQ(read_value<std::optional<std::uint32_t>>(json("5")).error(), "invalid type: string \"5\", expected u32");

  EXPECT_EQ(read_value<std::vector<std::string>>(json{"a", "b"}).value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_value<std::vector<std::string>>(json("a")).error(), "invalid type: string \"a\", expected a sequence");
  // The error of the failing element is passed on as it is, without its index.
  EXPECT_EQ(read_value<std::vector<std::string>>(json{"a", 1}).error(), "invalid type: integer `1`, expected a string");

  EXPECT_EQ(read_value<std::vector<std::uint8_t>>(json{0, 255}).value(), (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(read_value<std::vector<std::uint8_t>>(json{0, 256}).error(), "invalid value: integer `256`, expected u8");
  // The braces make a list with one number, unlike json(-1), so the message comes from reading the
  // element as u8.
  EXPECT_EQ(read_value<std::vector<std::uint8_t>>(json{-1}).error(), "invalid value: integer `-1`, expected u8");
}

TEST(TypedValues, Variants) {
  // The result is the position in the list of names, so `b` gives 1.
  EXPECT_EQ(read_variant(json("b"), {"a", "b"}).value(), 1u);
  // A variant may also be written as an object whose one key is the name. These variants carry no
  // data, so the value must be null; the 1 further down is refused as not being a unit.
  EXPECT_EQ(read_variant(json{{"a", nullptr}}, {"a", "b"}).value(), 0u);
  // Names are compared with regard to letter case.
  EXPECT_EQ(read_variant(json("A"), {"a", "b"}).error(), "unknown variant `A`, expected `a` or `b`");
  EXPECT_EQ(read_variant(json(1), {"a", "b"}).error(), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(read_variant(json{{"a", 1}}, {"a", "b"}).error(), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(read_variant(json::object(), {"a", "b"}).error(), "invalid value: map, expected map with a single key");
}

// ---- Records ---------------------------------------------------------------

struct Limits {
  std::uint32_t id = 0;
  std::string name;
  // Stays empty both for null and for a member that is left out of an object.
  std::optional<std::uint16_t> port;
  // The initial value doubles as the default: it is kept when the input has no `tags`.
  std::vector<std::string> tags{"default"};
};

}  // namespace

// A specialisation must be declared in the namespace of its template, so the unnamed namespace is
// closed before it and opened again after it. It also has to come before the first use of
// read_value with this type.
template <>
struct ValueReader<Limits> {
  static std::expected<Limits, std::string> read(const json& value) {
    // The list serves several ends. Its order gives the positions for the array form, `id` at 0 up
    // to `tags` at 3, and its length appears in messages as `with 4 elements`. The second argument
    // is the text used after `expected`.
    RecordReader record(value, "struct Limits", {"id", "name", "port", "tags"});
    Limits out;
    record.field("id", out.id);
    record.field("name", out.name);
    record.field("port", out.port);
    // Unlike field(), this accepts a missing member, in an object as well as at the end of an
    // array.
    record.field_or_default("tags", out.tags);
    // The calls above report nothing themselves. An error surfaces only here, so out must not be
    // handed on before this check.
    if (auto done = record.finish(); !done) return std::unexpected(done.error());
    return out;
  }
};

namespace {

struct Nested {
  Limits inner;
};

}  // namespace

template <>
struct ValueReader<Nested> {
  static std::expected<Nested, std::string> read(const json& value) {
    // With this option a member that is not in the list is an error. Limits uses the default,
    // which ignores it.
    RecordReader record(value, "struct Nested", {"inner"}, {.deny_unknown_fields = true});
    Nested out;
    // Leads to the reader of Limits, so that specialisation has to stand above this one.
    record.field("inner", out.inner);
    if (auto done = record.finish(); !done) return std::unexpected(done.error());
    return out;
  }
};

namespace {

TEST(RecordReader, ObjectFormByKeyIgnoringUnknownMembers) {
  // The members come in another order than declared, `port` is null, `extra` is unknown, and
  // `tags` is absent and keeps its default.
  auto read = read_value<Limits>(json::parse(R"({"name":"n","id":7,"port":null,"extra":true})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->id, 7u);
  EXPECT_EQ(read->name, "n");
  EXPECT_EQ(read->port, std::nullopt);
  EXPECT_EQ(read->tags, std::vector<std::string>{"default"});
}

TEST(RecordReader, ArrayFormByPosition) {
  auto read = read_value<Limits>(json::parse(R"([7,"n",8080,["x"]])"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->id, 7u);
  EXPECT_EQ(read->port, std::optional<std::uint16_t>(8080));
  EXPECT_EQ(read->tags, std::vector<std::string>{"x"});

  // The defaulted last member may be left out of the array.
  auto shorter = read_value<Limits>(json::parse(R"([7,"n",null])"));
  ASSERT_TRUE(shorter.has_value()) << shorter.error();
  EXPECT_EQ(shorter->tags, std::vector<std::string>{"default"});
}

TEST(RecordReader, ReportsTheErrorASerdeReaderReportsFirst) {
  struct Case {
    const char* input;
    const char* error;
  };
  // Elements are read before a surplus is reported: `[7,"n",1.5,[],1]` is both wrong at the third
  // place and too long, and the type error wins. In the same way `["7","n"]` fails on its first
  // element before its short length matters. A length message gives the number of elements
  // present, as in 2 for `[7,"n"]`.
  const std::vector<Case> cases = {
      {R"("text")", "invalid type: string \"text\", expected struct Limits"},
      {R"(null)", "invalid type: null, expected struct Limits"},
      {R"({"name":"n"})", "missing field `id`"},
      {R"({})", "missing field `id`"},
      // Missing members are reported only after every present member.
      {R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
      // Present members are checked in key order, not declaration order.
      {R"({"name":1,"id":"x"})", "invalid type: string \"x\", expected u32"},
      {R"({"port":"p","name":1,"id":1})", "invalid type: integer `1`, expected a string"},
      // Array form: too short (an optional member still needs its place), too long.
      {R"([7])", "invalid length 1, expected struct Limits with 4 elements"},
      {R"([7,"n"])", "invalid length 2, expected struct Limits with 4 elements"},
      {R"([7,"n",null,[],1])", "invalid length 5, expected fewer elements in array"},
      {R"(["7","n"])", "invalid type: string \"7\", expected u32"},
      {R"([7,"n",1.5,[],1])", "invalid type: floating point `1.5`, expected u16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = read_value<Limits>(json::parse(c.input));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(RecordReader, NestedErrorsPassThroughAndUnknownMembersCanBeDenied) {
  // The inner record's message arrives unchanged, with no hint of the member it came from.
  EXPECT_EQ(read_value<Nested>(json::parse(R"({"inner":{"id":1}})")).error(), "missing field `name`");
  EXPECT_EQ(read_value<Nested>(json::parse(R"({"inner":{"id":1,"name":"n"},"zz":1})")).error(),
            "unknown field `zz`, expected `inner`");
  // The outer array supplies `inner` by position. The inner array holds just the id, so the length
  // of 1 in the message is that of the inner one.
  EXPECT_EQ(read_value<Nested>(json::parse(R"([[1]])")).error(),
            "invalid length 1, expected struct Limits with 4 elements");
  // The noun follows the count: one element here, four elements for Limits.
  EXPECT_EQ(read_value<Nested>(json::parse(R"([])")).error(), "invalid length 0, expected struct Nested with 1 element");
  // The two forms can be mixed, an object outside and an array inside, and the inner one may still
  // leave out `tags`.
  EXPECT_TRUE(read_value<Nested>(json::parse(R"({"inner":[1,"n",null]})")).has_value());
}

}  // namespace
}  // namespace quillora::base
