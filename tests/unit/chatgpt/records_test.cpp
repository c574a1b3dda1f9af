/*
 * Checks how JSON is read into a request or a proposal, and how a result is written as JSON. The
 * request cases come from one table: a row pairs a JSON value with either the request it must give
 * or the exact error text. Values and requests are made by small edits to base_object and
 * base_request, which must go on describing the same request, since whole structs are compared.
 * Results and proposals have tests of their own on literal text.
 */
#include <gtest/gtest.h>

#include <string>

#include "chatgpt/records.h"

namespace quillora::chatgpt {
namespace {

using nlohmann::json;

struct ReadCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  json value;
  // The request read, or the reader's error.
  std::optional<ChatGptAskRequest> read;
  // Compared only when `read` is empty.
  std::string error;
};

// Leaves the two switches, the model and the history at the struct's own defaults, so the reader
// must fill absent members with those same values.
ChatGptAskRequest base_request() {
  ChatGptAskRequest request;
  request.prompt = "p";
  request.document_source = "# deck";
  request.digest = "d1";
  request.ai_exposed = true;
  return request;
}

json base_object() { return json{{"prompt", "p"}, {"documentSource", "# deck"}, {"digest", "d1"}, {"aiExposed", true}}; }

// Works on a copy, so calls nest and the caller's value stays as it was. A key already present is
// overwritten, which is how a row gives `aiExposed` the wrong type.
json with(json value, const std::string& key, json member) {
  value[key] = std::move(member);
  return value;
}

json without(json value, const std::string& key) {
  value.erase(key);
  return value;
}

ChatGptAskRequest changed(auto change) {
  ChatGptAskRequest request = base_request();
  change(request);
  return request;
}

class RecordReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RecordReadCases, ReadsTheRequestOrNamesTheFault) {
  const ReadCase& c = GetParam();
  auto read = base::read_value<ChatGptAskRequest>(c.value);
  if (c.read) {
    // Stops the test here on an error, because the next line dereferences the result.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, *c.read);
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// Array rows give the members by position, in declaration order. Seven elements are enough because
// the history, the eighth, may be left out; six fail although an object may omit the model, and
// nine are one too many.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordReadCases,
    ::testing::Values(
        ReadCase{"SwitchesDefaultToTrue", base_object(), base_request(), ""},
        ReadCase{"SwitchesAsGiven", with(with(base_object(), "allowRead", false), "allowPropose", false),
                 changed([](auto& r) { r.allow_read = r.allow_propose = false; }), ""},
        ReadCase{"NoAiExposed", without(base_object(), "aiExposed"), std::nullopt, "missing field `aiExposed`"},
        ReadCase{"FirstMissingInDeclarationOrder", without(without(base_object(), "digest"), "prompt"), std::nullopt,
                 "missing field `prompt`"},
        ReadCase{"NoDigest", without(base_object(), "digest"), std::nullopt, "missing field `digest`"},
        ReadCase{"NullModelIsNone", with(base_object(), "model", nullptr), base_request(), ""},
        ReadCase{"EmptyModelIsText", with(base_object(), "model", ""),
                 changed([](auto& r) { r.model = std::string(); }), ""},
        ReadCase{"SystemRoleAndPairKept",
                 with(base_object(), "history",
                      json::array({json{{"role", "system"}, {"content", "s"}}, json::array({"user", "u"})})),
                 changed([](auto& r) { r.history = {{"system", "s"}, {"user", "u"}}; }), ""},
        ReadCase{"UnknownKeysIgnored",
                 with(with(base_object(), "extra", json{{"x", 1}}), "history",
                      json::array({json{{"role", "user"}, {"content", "c"}, {"when", 3}}})),
                 changed([](auto& r) { r.history = {{"user", "c"}}; }), ""},
        ReadCase{"WrongTypeFails", with(base_object(), "aiExposed", "yes"), std::nullopt,
                 "invalid type: string \"yes\", expected a boolean"},
        ReadCase{"ArrayOfSeven", json::array({"p", "# deck", "d1", true, true, true, nullptr}), base_request(), ""},
        ReadCase{"ArrayOfEight", json::array({"p", "# deck", "d1", true, false, true, "m", json::array({json::array({"assistant", "a"})})}),
                 changed([](auto& r) {
                   r.allow_read = false;
                   r.model = "m";
                   r.history = {{"assistant", "a"}};
                 }),
                 ""},
        ReadCase{"ArrayOfNine", json::array({"p", "# deck", "d1", true, true, true, nullptr, json::array(), 1}),
                 std::nullopt, "invalid length 9, expected fewer elements in array"},
        ReadCase{"ArrayOfSix", json::array({"p", "# deck", "d1", true, true, true}), std::nullopt,
                 "invalid length 6, expected struct ChatGptAskRequest with 8 elements"},
        ReadCase{"HistoryPairOfThree",
                 with(base_object(), "history", json::array({json::array({"user", "u", "x"})})), std::nullopt,
                 "invalid length 3, expected fewer elements in array"}),
    [](const auto& info) { return info.param.name; });

// Compares the dumped text, since comparing parsed JSON would not notice a change in the order of
// the members.
TEST(RecordWrite, ResultKeepsDeclarationOrderAndWritesNullWithoutProposal) {
  EXPECT_EQ(to_json(ChatGptAskResult{"hi", std::nullopt}).dump(), R"({"reply":"hi","proposal":null})");
  ChatGptAskResult result{"", ChatGptProposal{"two", {{"b", "B"}, {"", "A"}}}};
  EXPECT_EQ(to_json(result).dump(),
            R"({"reply":"","proposal":{"summary":"two","edits":[{"old":"b","new":"B"},{"old":"","new":"A"}]}})");
}

TEST(RecordRead, ProposalFromTextNeedsBothKeysAndTakesEditPairs) {
  auto read = proposal_from_text(R"({"edits":[["a","b"],{"new":"d","old":"c"}],"summary":"s"})");
  ASSERT_TRUE(read) << read.error();
  // Pairs are read by position and objects by key: the second edit names `new` first and still
  // gives {"c", "d"}.
  EXPECT_EQ(*read, (ChatGptProposal{"s", {{"a", "b"}, {"c", "d"}}}));
  EXPECT_EQ(proposal_from_text(R"({"summary":"s"})").error(), "missing field `edits`");
  EXPECT_EQ(proposal_from_text(R"({"edits":[{"old":"a"}],"summary":"s"})").error(), "missing field `new`");
  EXPECT_FALSE(proposal_from_text("{\"summary\":"));
}

}  // namespace
}  // namespace quillora::chatgpt
