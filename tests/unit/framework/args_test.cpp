/*
 * Checks how a command's arguments are read out of a call's payload, and the exact text of each
 * rejection. A table of cases feeds one parameterised test: read() picks the C++ type from the
 * case's kind and turns the outcome into JSON or an error, so results of different types can be
 * compared as plain strings. Channel ids are tested apart from the table, through the reader's
 * channel() call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/args.h"

namespace quillora::framework {
namespace {

using nlohmann::json;

// One argument read from one payload; `expected` is the value's dump on
// success or the exact rejection text.
struct ArgCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // characters that GoogleTest accepts there.
  std::string name;
  // Holds either a JSON value or raw bytes; the table uses both, since the reader rejects them
  // with different texts.
  Payload payload;
  std::string kind;  // "string", "bool", "u16", "u32", "u64", "bytes", "strings", "json", "opt-u64", "opt-string"
  std::string key;
  bool ok;
  std::string expected;
};

std::expected<json, std::string> read(const ArgsReader& args, const ArgCase& c) {
  auto wrap = [](auto result) -> std::expected<json, std::string> {
    if (!result) return std::unexpected(result.error());
    return json(*result);
  };
  // There are two layers to unwrap: the outer one says whether reading succeeded, the inner one
  // whether a value was there. An empty inner value becomes the JSON string "none", which dumps
  // with its quotes and so cannot be mistaken for a JSON null.
  auto wrap_optional = [](auto result) -> std::expected<json, std::string> {
    if (!result) return std::unexpected(result.error());
    return *result ? json(**result) : json("none");
  };
  if (c.kind == "string") return wrap(args.value<std::string>(c.key));
  if (c.kind == "bool") return wrap(args.value<bool>(c.key));
  if (c.kind == "u16") return wrap(args.value<std::uint16_t>(c.key));
  if (c.kind == "u32") return wrap(args.value<std::uint32_t>(c.key));
  if (c.kind == "u64") return wrap(args.value<std::uint64_t>(c.key));
  if (c.kind == "bytes") return wrap(args.value<Bytes>(c.key));
  if (c.kind == "strings") return wrap(args.value<std::vector<std::string>>(c.key));
  if (c.kind == "json") return wrap(args.json(c.key));
  if (c.kind == "opt-u64") return wrap_optional(args.optional<std::uint64_t>(c.key));
  if (c.kind == "opt-string") return wrap_optional(args.optional<std::string>(c.key));
  // A mistyped kind comes back as an error whose text matches no expectation, so the case fails
  // instead of being read as some default type.
  return std::unexpected("unknown kind " + c.kind);
}

class ArgsReaderTest : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgsReaderTest, ReadsOrRejectsWithTheExactText) {
  const ArgCase& c = GetParam();
  // The name "cmd" is repeated in the rejection texts of the table, so changing it here means
  // changing them too.
  ArgsReader args("cmd", c.payload);
  auto result = read(args, c);
  if (c.ok) {
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // result that holds a value. The same holds for dump() in the other branch.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), c.expected);
  } else {
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), c.expected);
  }
}

// One object serves most cases, with members chosen to sit just outside a type or clearly within
// it: 70000 is above the u16 maximum of 65535, -1 is below any unsigned type, and 256 is one more
// than a byte can hold. "str5" holds the text 5, to show that digits in a string are not converted
// to a number.
const json kObject = {{"text", " padded "}, {"yes", true}, {"n", 5}, {"big", 70000}, {"neg", -1},
                      {"float", 1.5}, {"str5", "5"}, {"null", nullptr}, {"bytes", {0, 255}},
                      {"badbytes", {1, 256}}, {"list", {"a", "b"}}, {"mixed", {"a", 1}}, {"window", "other"}};

// Null is treated in three ways: a required string rejects it, a raw JSON read passes it on, and
// an optional read takes it as none. A bad list element is reported by its own value under the key
// of the whole list, so ["a", 1] names integer `1` and `mixed`. A bytes payload is an error even
// for an optional key, and even when empty, whereas a JSON array simply lacks every key. Keys are
// case-sensitive: `requestid` does not satisfy `requestId`.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgsReaderTest,
    ::testing::Values(
        ArgCase{"StringTakenUnchanged", kObject, "string", "text", true, R"(" padded ")"},
        ArgCase{"Bool", kObject, "bool", "yes", true, "true"},
        ArgCase{"U16InRange", kObject, "u16", "n", true, "5"},
        ArgCase{"U16OutOfRange", kObject, "u16", "big", false,
                "invalid args `big` for command `cmd`: invalid value: integer `70000`, expected u16"},
        ArgCase{"U32Negative", kObject, "u32", "neg", false,
                "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u32"},
        ArgCase{"U32Float", kObject, "u32", "float", false,
                "invalid args `float` for command `cmd`: invalid type: floating point `1.5`, expected u32"},
        ArgCase{"U64FromString", kObject, "u64", "str5", false,
                "invalid args `str5` for command `cmd`: invalid type: string \"5\", expected u64"},
        ArgCase{"MissingRequired", kObject, "string", "absent", false,
                "invalid args `absent` for command `cmd`: command cmd missing required key absent"},
        ArgCase{"NullIsNotAString", kObject, "string", "null", false,
                "invalid args `null` for command `cmd`: invalid type: null, expected a string"},
        ArgCase{"BytesInRange", kObject, "bytes", "bytes", true, "[0,255]"},
        ArgCase{"BytesOutOfRange", kObject, "bytes", "badbytes", false,
                "invalid args `badbytes` for command `cmd`: invalid value: integer `256`, expected u8"},
        ArgCase{"BytesFromText", kObject, "bytes", "text", false,
                "invalid args `text` for command `cmd`: invalid type: string \" padded \", expected a sequence"},
        ArgCase{"Strings", kObject, "strings", "list", true, R"(["a","b"])"},
        ArgCase{"StringsWithANumber", kObject, "strings", "mixed", false,
                "invalid args `mixed` for command `cmd`: invalid type: integer `1`, expected a string"},
        ArgCase{"JsonNullPassedOn", kObject, "json", "null", true, "null"},
        ArgCase{"JsonMissingFails", kObject, "json", "absent", false,
                "invalid args `absent` for command `cmd`: command cmd missing required key absent"},
        ArgCase{"OptionalMissingIsNone", kObject, "opt-u64", "absent", true, R"("none")"},
        ArgCase{"OptionalNullIsNone", kObject, "opt-u64", "null", true, R"("none")"},
        ArgCase{"OptionalPresent", kObject, "opt-u64", "n", true, "5"},
        ArgCase{"OptionalWrongType", kObject, "opt-u64", "str5", false,
                "invalid args `str5` for command `cmd`: invalid type: string \"5\", expected u64"},
        ArgCase{"ContextKeysAreOrdinaryMembers", kObject, "string", "window", true, R"("other")"},
        ArgCase{"BytesPayloadRequired", Bytes{1, 2}, "string", "language", false,
                "invalid args `language` for command `cmd`: command cmd expected a value for key language but "
                "the IPC call used a bytes payload"},
        ArgCase{"BytesPayloadOptional", Bytes{}, "opt-string", "name", false,
                "invalid args `name` for command `cmd`: command cmd expected a value for key name but the IPC "
                "call used a bytes payload"},
        ArgCase{"NonObjectPayloadMissesEveryKey", json::array(), "bool", "yes", false,
                "invalid args `yes` for command `cmd`: command cmd missing required key yes"},
        ArgCase{"KeysCompareExactly", json{{"requestid", "a"}}, "string", "requestId", false,
                "invalid args `requestId` for command `cmd`: command cmd missing required key requestId"}),
    [](const ::testing::TestParamInfo<ArgCase>& info) { return info.param.name; });

TEST(ArgsReaderChannel, RejectsWhatIsNotAChannelId) {
  // Two ways of being no channel id: 5 has the wrong type and is reported as such, while "hello"
  // is a string of the wrong form and is reported as an invalid value. An absent key gets the same
  // text as any other missing required argument.
  Payload payload = json{{"events", 5}, {"text", "hello"}};
  // The third argument is null here, and the three rejections below are still produced in full.
  ArgsReader args("acp_start", payload, nullptr);
  EXPECT_EQ(args.channel("events").error(),
            "invalid args `events` for command `acp_start`: invalid type: integer `5`, expected a channel id");
  EXPECT_EQ(args.channel("text").error(),
            "invalid args `text` for command `acp_start`: invalid value: string \"hello\", expected a channel id");
  EXPECT_EQ(args.channel("absent").error(),
            "invalid args `absent` for command `acp_start`: command acp_start missing required key absent");
}

}  // namespace
}  // namespace quillora::framework
