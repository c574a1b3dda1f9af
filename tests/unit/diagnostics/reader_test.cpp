/*
 * Feeds JSON from a page to the two readers and checks that it comes back as typed values or is
 * turned down whole with a message. Page reports and heartbeats each have a table of refusals
 * built from the same row type: the input is parsed, read, and the error searched for a fragment.
 * The remaining tests compare accepted input with the expected values, including those the reader
 * replaces. One carries a report on through of_page and line, so that reading, mapping and
 * serialising are checked as a chain.
 */
#include "diagnostics/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace quillora::diagnostics::record {
namespace {

// Runs before either reader, so table inputs must be well-formed JSON: a refusal is then about
// members and values, not syntax.
base::json parse(std::string_view text) { return base::json::parse(text); }

// The name becomes part of the gtest case name, so it must be unique within its table and free of
// spaces and punctuation.
struct RejectCase {
  std::string name;
  std::string input;
  // A piece of the reader's message that names what is wrong.
  std::string mentions;
};

class PageReportRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(PageReportRejectTest, RefusesTheWholeReport) {
  const auto result = read_page_report(parse(GetParam().input));
  // Must stop the test on failure, because error() is meaningful only when the result holds no
  // value.
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find(GetParam().mentions), std::string::npos) << result.error();
}

// Which members are allowed depends on the kind: `name` is required for an error or a rejection
// but refused on a long task. The backticks belong to the fragments, so the message must quote the
// member or value. 4294967296 is 2^32, one past the largest u32, and like -1 it must be refused,
// not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Table, PageReportRejectTest,
    testing::Values(
        RejectCase{"LongTaskWithName", R"({"kind":"long-task","ms":5,"source":"timer","name":"x"})", "`name`"},
        RejectCase{"UnknownKind", R"({"kind":"warning","name":"Error","frames":[]})", "`warning`"},
        RejectCase{"NoKind", R"({"name":"Error","frames":[]})", "`kind`"},
        RejectCase{"NotAnObject", R"(["error"])", "invalid type"},
        RejectCase{"ErrorWithoutFrames", R"({"kind":"error","name":"Error"})", "`frames`"},
        RejectCase{"ErrorWithoutName", R"({"kind":"rejection","frames":[]})", "`name`"},
        RejectCase{"NameNotAString", R"({"kind":"error","name":5,"frames":[]})", "invalid type"},
        RejectCase{"ExtraMemberOnError", R"({"kind":"error","name":"Error","frames":[],"message":"secret"})",
                   "`message`"},
        RejectCase{"FrameMissingColumn",
                   R"({"kind":"error","name":"Error","frames":[{"file":"a.js","line":1,"function":"f"}]})", "`column`"},
        RejectCase{"FrameWithExtraMember",
                   R"({"kind":"error","name":"Error","frames":[{"file":"a.js","line":1,"column":2,"function":"f","url":"u"}]})",
                   "`url`"},
        RejectCase{"NegativeLine",
                   R"({"kind":"error","name":"Error","frames":[{"file":"a.js","line":-1,"column":2,"function":"f"}]})",
                   "u32"},
        RejectCase{"ColumnPastU32",
                   R"({"kind":"error","name":"Error","frames":[{"file":"a.js","line":1,"column":4294967296,"function":"f"}]})",
                   "u32"},
        RejectCase{"LongTaskUnknownSource", R"({"kind":"long-task","ms":5,"source":"idle"})", "`idle`"},
        RejectCase{"LongTaskWithoutMs", R"({"kind":"long-task","source":"timer"})", "`ms`"},
        RejectCase{"LongTaskFractionalMs", R"({"kind":"long-task","ms":1.5,"source":"timer"})", "floating point"}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

TEST(PageReportReader, ReadsScriptFailuresWithCleanedFramesAndClosedNames) {
  // The raw string needs the j delimiter because the text contains )" after eval at (x, which
  // would end a plain R"( literal early.
  const auto result = read_page_report(parse(R"j({"kind":"error","name":"WeirdError","frames":[
      {"file":"https://x/assets/script.js?v=1","line":3,"column":9,"function":"Editor.render"},
      {"file":"/Users/me/secret/notes.txt","line":1,"column":1,"function":"eval at (x)"}]})j"));
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto* failure = std::get_if<PageScriptFailure>(&*result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, ScriptErrorKind::Error);
  EXPECT_EQ(failure->name, ErrorName::Other);
  // A frame that fails cleaning keeps its place and its numbers. The first path loses its folders
  // and ?v=1; notes.txt is not a code file and the parentheses are not allowed in a function name,
  // so both texts of the second become "?".
  EXPECT_EQ(failure->frames, (std::vector<StackFrame>{StackFrame{"script.js", 3, 9, "Editor.render"},
                                                      StackFrame{"?", 1, 1, "?"}}));

  // The kind comes last here, so members may arrive in any order. An empty frame list is accepted,
  // while a missing one is refused above.
  const auto rejection = read_page_report(parse(R"({"frames":[],"name":"AbortError","kind":"rejection"})"));
  ASSERT_TRUE(rejection.has_value()) << rejection.error();
  const auto* rejected = std::get_if<PageScriptFailure>(&*rejection);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->kind, ScriptErrorKind::Rejection);
  EXPECT_EQ(rejected->name, ErrorName::AbortError);
}

TEST(PageReportReader, ReadsLongTasks) {
  // The largest u32 is still accepted. The source is spelled longtask, the kind long-task.
  const auto result = read_page_report(parse(R"({"kind":"long-task","ms":4294967295,"source":"longtask"})"));
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto* task = std::get_if<PageLongTask>(&*result);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->ms, 4294967295U);
  EXPECT_EQ(task->source, LongTaskSource::Longtask);
}

TEST(PageReportReader, AWeirdErrorFromADocumentWindowIsWrittenAsOther) {
  auto report = read_page_report(parse(R"({"kind":"error","name":"WeirdError","frames":[]})"));
  ASSERT_TRUE(report.has_value());
  // Only the kind of window reaches the line: the 3 of document-3 is gone.
  EXPECT_EQ(line(1, of_page(window_kind("document-3"), std::move(*report))),
            R"({"at":1,"type":"script-error","window":"document","kind":"error","name":"Other","frames":[]})");
}

class HeartbeatRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(HeartbeatRejectTest, RefusesTheWholeHeartbeat) {
  const auto result = read_heartbeat(parse(GetParam().input));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find(GetParam().mentions), std::string::npos) << result.error();
}

// One bad crumb refuses the whole heartbeat: in UnknownEvent the first crumb is valid and the
// second is not. The number 1 does not pass for true.
INSTANTIATE_TEST_SUITE_P(
    Table, HeartbeatRejectTest,
    testing::Values(RejectCase{"NoActive", R"({"crumbs":[]})", "`active`"},
                    RejectCase{"ActiveNotBool", R"({"active":1})", "invalid type"},
                    RejectCase{"UnknownMember", R"({"active":true,"title":"Secret deck"})", "`title`"},
                    RejectCase{"UnknownEvent", R"({"active":true,"crumbs":[{"event":"box-edit:open","ageMs":1},
                                                 {"event":"keydown","ageMs":2}]})",
                               "`keydown`"},
                    RejectCase{"CrumbWithoutAge", R"({"active":true,"crumbs":[{"event":"ime:end"}]})", "`ageMs`"},
                    RejectCase{"CrumbWithExtraMember",
                               R"({"active":true,"crumbs":[{"event":"ime:end","ageMs":1,"text":"x"}]})", "`text`"},
                    RejectCase{"CrumbCountNegative",
                               R"({"active":true,"crumbs":[{"event":"ime:end","ageMs":1,"count":-2}]})", "u32"},
                    RejectCase{"CrumbsNotAList", R"({"active":true,"crumbs":{}})", "invalid type"}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

TEST(HeartbeatReader, CrumbsAreOptionalAndCarryTheirOptionalValues) {
  // A heartbeat without crumbs reads the same as one with an empty list.
  const auto bare = read_heartbeat(parse(R"({"active":false})"));
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_FALSE(bare->active);
  EXPECT_TRUE(bare->crumbs.empty());

  // An explicit null counts as an absent value, so the first crumb ends up with two empty
  // optionals. In the second, ms and count are 12 and 3, distinct so that a swap would show.
  const auto full = read_heartbeat(parse(R"({"active":true,"crumbs":[
      {"event":"deck:parse","ageMs":20,"ms":null,"count":null},
      {"event":"math:typeset","ageMs":4294967295,"ms":12,"count":3}]})"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_TRUE(full->active);
  EXPECT_EQ(full->crumbs, (std::vector<PageCrumb>{PageCrumb{BreadcrumbEvent::DeckParse, 20, std::nullopt, std::nullopt},
                                                  PageCrumb{BreadcrumbEvent::MathTypeset, 4294967295U, 12, 3}}));
}

}  // namespace
}  // namespace quillora::diagnostics::record
