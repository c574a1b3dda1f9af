/*
 * Pins the exact JSON text of log records and the cleaning rules for the values that go into them.
 * Records, built by hand or by of_page from a page's report, go through line with a timestamp and
 * are compared byte for byte. The panic line has a second writer that fills a fixed buffer, and
 * its bytes must equal those of line. Further tables cover versions, file names, function names
 * and window labels, with "?" standing in for text that is refused. The last tests cover build
 * facts, name lookups and the conversion to milliseconds.
 */
#include "diagnostics/record.h"

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/line_writer.h"

namespace quillora::diagnostics::record {
namespace {

// Filled in directly, not through BuildInfo::make, so the values are the same on whatever platform
// the tests run. They must match kBuildJson below, member by member.
BuildInfo sample_build() {
  return BuildInfo{"0123456789abcdef0123456789abcdef01234567", "0.1.0", "2026-12-02", "linux", "12", "x86_64"};
}

// The build member as it appears inside a line, to be changed together with sample_build. The
// tables wrap it in std::string because a string_view cannot be joined to a string with + here.
constexpr std::string_view kBuildJson =
    R"({"sha":"0123456789abcdef0123456789abcdef01234567","version":"0.1.0","buildDate":"2026-12-02",)"
    R"("os":"linux","osVersion":"12","arch":"x86_64"})";

// Record is a variant, so one table can hold rows of different record types. The expected text is
// the whole line, without a line feed at the end.
struct LineCase {
  std::string name;
  Record record;
  std::string expected;
};

class RecordLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(RecordLineTest, SerialisesKeysInOrderCompactly) {
  // The timestamp does not fit in 32 bits, so a narrowed value would show up in each row.
  EXPECT_EQ(line(1765500000123, GetParam().record), GetParam().expected);
}

// Key order and the absence of spaces are part of what is compared. A crumb's empty optionals are
// left out, not written as null: the first has only agoMs, the third has count but no ms. A zero
// is still written, as in "agoMs":0. The blockedMs value is the largest 64-bit unsigned number and
// must keep all its digits, which a detour through a double would lose. HandOverCut given only a
// window and a wait falls back to "bound" and "none-handed".
INSTANTIATE_TEST_SUITE_P(
    EveryType, RecordLineTest,
    testing::Values(
        LineCase{"SessionStart", SessionStart{sample_build()},
                 std::string(R"({"at":1765500000123,"type":"session-start","build":)") + std::string(kBuildJson) +
                     "}"},
        LineCase{"WebviewFreeze",
                 WebviewFreeze{sample_build(),
                               WindowKind::Document,
                               3012,
                               false,
                               {LoggedCrumb{BreadcrumbEvent::BoxEditOpen, 4000, std::nullopt, std::nullopt},
                                LoggedCrumb{BreadcrumbEvent::SlideRender, 12, 40, 7},
                                LoggedCrumb{BreadcrumbEvent::PageVisible, 0, std::nullopt, 2}}},
                 std::string(R"({"at":1765500000123,"type":"webview-freeze","build":)") + std::string(kBuildJson) +
                     R"(,"window":"document","stallMs":3012,"hostResponsive":false,"breadcrumbs":[)"
                     R"({"event":"box-edit:open","agoMs":4000},)"
                     R"({"event":"slide:render","agoMs":12,"ms":40,"count":7},)"
                     R"({"event":"page:visible","agoMs":0,"count":2}]})"},
        LineCase{"WebviewFreezeNoCrumbs", WebviewFreeze{sample_build(), WindowKind::Main, 3000, true, {}},
                 std::string(R"({"at":1765500000123,"type":"webview-freeze","build":)") + std::string(kBuildJson) +
                     R"(,"window":"main","stallMs":3000,"hostResponsive":true,"breadcrumbs":[]})"},
        LineCase{"WebviewRecovered", WebviewRecovered{WindowKind::Main, 18446744073709551615ULL},
                 R"({"at":1765500000123,"type":"webview-recovered","window":"main","blockedMs":18446744073709551615})"},
        LineCase{"ScriptError",
                 ScriptError{WindowKind::Presenter,
                             ScriptErrorKind::Rejection,
                             ErrorName::QuotaExceededError,
                             {StackFrame{"index-B7x2.js", 1, 4096, "Editor.render"},
                              StackFrame{"?", 0, 0, "?"}}},
                 R"({"at":1765500000123,"type":"script-error","window":"presenter","kind":"rejection",)"
                 R"("name":"QuotaExceededError","frames":[{"file":"index-B7x2.js","line":1,"column":4096,)"
                 R"("function":"Editor.render"},{"file":"?","line":0,"column":0,"function":"?"}]})"},
        LineCase{"ScriptErrorNoFrames", ScriptError{WindowKind::Other, ScriptErrorKind::Error, ErrorName::Other, {}},
                 R"({"at":1765500000123,"type":"script-error","window":"other","kind":"error","name":"Other",)"
                 R"("frames":[]})"},
        LineCase{"LongTask", LongTask{WindowKind::Document, 4294967295U, LongTaskSource::Timer},
                 R"({"at":1765500000123,"type":"long-task","window":"document","ms":4294967295,"source":"timer"})"},
        LineCase{"Panic",
                 Panic{sample_build(), true, StackFrame{"panic.cpp", 12, 3, "?"},
                       {StackFrame{"?", 0, 0, "quillora::shell::run"}, StackFrame{"?", 0, 0, "main"}}},
                 std::string(R"({"at":1765500000123,"type":"panic","build":)") + std::string(kBuildJson) +
                     R"(,"mainThread":true,"location":{"file":"panic.cpp","line":12,"column":3,"function":"?"},)"
                     R"("backtrace":[{"file":"?","line":0,"column":0,"function":"quillora::shell::run"},)"
                     R"({"file":"?","line":0,"column":0,"function":"main"}]})"},
        LineCase{"IpcFailure", IpcFailure{IpcCommand::OpenDiagnosticsFolder},
                 R"({"at":1765500000123,"type":"ipc-failure","command":"open_diagnostics_folder"})"},
        LineCase{"HandOverCut", HandOverCut{WindowKind::Document, 10'004},
                 R"({"at":1765500000123,"type":"hand-over-cut","window":"document","waitedMs":10004,"by":"bound","edits":"none-handed"})"},
        LineCase{"HandOverCutBySecondRequest",
                 HandOverCut{WindowKind::Document, 512, HandOverCutBy::SecondRequest, HandedEdits::Kept},
                 R"({"at":1765500000123,"type":"hand-over-cut","window":"document","waitedMs":512,"by":"second-request","edits":"kept"})"},
        LineCase{"HandOverCutDiscarded",
                 HandOverCut{WindowKind::Document, 3, HandOverCutBy::SecondRequest, HandedEdits::Discarded},
                 R"({"at":1765500000123,"type":"hand-over-cut","window":"document","waitedMs":3,"by":"second-request","edits":"discarded"})"},
        LineCase{"HandOverCutByThePagesEnd",
                 HandOverCut{WindowKind::Document, 40, HandOverCutBy::PageEnded, HandedEdits::NoneHanded},
                 R"({"at":1765500000123,"type":"hand-over-cut","window":"document","waitedMs":40,"by":"page-ended","edits":"none-handed"})"},
        LineCase{"HandOverCutByTheStop", HandOverCut{WindowKind::Main, 7, HandOverCutBy::Stop, HandedEdits::Kept},
                 R"({"at":1765500000123,"type":"hand-over-cut","window":"main","waitedMs":7,"by":"stop","edits":"kept"})"},
        LineCase{"KeptCopyFolderNotFlushed", KeptCopy{KeptCopyProblem::FolderNotFlushed},
                 R"({"at":1765500000123,"type":"kept-copy","problem":"folder-not-flushed"})"},
        LineCase{"KeptCopyNotNoted", KeptCopy{KeptCopyProblem::NotNoted},
                 R"({"at":1765500000123,"type":"kept-copy","problem":"not-noted"})"},
        LineCase{"KeptCopyListUnreadable", KeptCopy{KeptCopyProblem::ListUnreadable},
                 R"({"at":1765500000123,"type":"kept-copy","problem":"list-unreadable"})"},
        LineCase{"AgentLineCut", AgentLineCut{33'554'432},
                 R"({"at":1765500000123,"type":"agent-line-cut","limitBytes":33554432})"},
        LineCase{"RecordsDropped", RecordsDropped{4096},
                 R"({"at":1765500000123,"type":"records-dropped","count":4096})"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(RecordLine, AtZeroAndEveryIpcCommand) {
  // A timestamp of zero is written like any other, not left out.
  EXPECT_EQ(line(0, IpcFailure{IpcCommand::NewDocument}), R"({"at":0,"type":"ipc-failure","command":"new_document"})");
  EXPECT_EQ(line(1, IpcFailure{IpcCommand::SaveDocumentAs}),
            R"({"at":1,"type":"ipc-failure","command":"save_document_as"})");
  EXPECT_EQ(line(2, IpcFailure{IpcCommand::WritePdf}), R"({"at":2,"type":"ipc-failure","command":"write_pdf"})");
}

TEST(RecordLine, EscapesWhatCannotStandInAJsonString) {
  // Cleaned values never hold these, but a build fact set by hand could.
  BuildInfo build = sample_build();
  build.os_version = "a\"b\\c\nd\x01";
  const std::string text = line(5, SessionStart{build});
  EXPECT_NE(text.find(R"("osVersion":"a\"b\\c\nd\u0001")"), std::string::npos) << text;
}

TEST(RecordLine, FixedBufferWriterProducesTheSameBytesOrReportsOverflow) {
  const Panic panic{sample_build(), false, StackFrame{"?", 0, 0, "?"}, {StackFrame{"?", 0, 0, "worker"}}};
  // Repeats the backtrace of the panic above in the view type that the buffer writer takes. The
  // two must stay equal, or the comparison of bytes below fails for the wrong reason.
  const detail::FrameView frames[] = {{"?", 0, 0, "worker"}};
  char buffer[1024];
  detail::FixedOut out{buffer, sizeof buffer};
  detail::put_panic_line(out, 77, panic.build, false, detail::FrameView{"?", 0, 0, "?"}, frames);
  // Checked before the text is compared, since a line that was cut short could not match anyway.
  ASSERT_FALSE(out.overflow);
  EXPECT_EQ(out.view(), line(77, panic));

  // The sha alone takes 40 characters, so the line cannot fit and the writer has to run out of
  // room.
  char tiny[40];
  detail::FixedOut short_out{tiny, sizeof tiny};
  detail::put_panic_line(short_out, 77, panic.build, false, detail::FrameView{"?", 0, 0, "?"}, frames);
  EXPECT_TRUE(short_out.overflow);
  // After an overflow the size must still lie within the buffer, because view() would otherwise
  // reach past its end.
  EXPECT_LE(short_out.size, sizeof tiny);
}

TEST(RecordOfPage, MapsReportsToRecordsForTheCallersWindow) {
  // The report itself names no window; it comes from the caller as a separate argument.
  const Record error = of_page(WindowKind::Document,
                               PageScriptFailure{ScriptErrorKind::Error, ErrorName::Other, {}});
  EXPECT_EQ(line(9, error),
            R"({"at":9,"type":"script-error","window":"document","kind":"error","name":"Other","frames":[]})");

  const Record rejection = of_page(
      WindowKind::Main,
      PageScriptFailure{ScriptErrorKind::Rejection, ErrorName::TypeError, {StackFrame{"a.js", 2, 3, "f"}}});
  // Looks at the typed record instead of its text, to show that kind, name and frames pass through
  // unchanged.
  const auto* script = std::get_if<ScriptError>(&rejection);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->kind, ScriptErrorKind::Rejection);
  EXPECT_EQ(script->name, ErrorName::TypeError);
  EXPECT_EQ(script->frames, (std::vector<StackFrame>{StackFrame{"a.js", 2, 3, "f"}}));

  const Record task = of_page(WindowKind::Presenter, PageLongTask{250, LongTaskSource::Longtask});
  EXPECT_EQ(line(9, task), R"({"at":9,"type":"long-task","window":"presenter","ms":250,"source":"longtask"})");
}

// The tables using this row give no name generator, so gtest numbers their cases by position and a
// row inserted in the middle renumbers those after it.
struct TextCase {
  std::string input;
  std::string expected;
};

// Surrounding white space is trimmed first, then the text is kept whole or replaced by "?"; a bad
// character is never just removed. Letters, digits, dots, hyphens and plus signs pass, an
// underscore does not. 64 characters are kept and 65 refused.
class PlainVersionTest : public testing::TestWithParam<TextCase> {};
TEST_P(PlainVersionTest, KeepsOnlyPlainVersions) { EXPECT_EQ(plain_version(GetParam().input), GetParam().expected); }
// Trimming also covers Unicode spaces, here a no-break space before 15.1 and an ideographic space
// after it. The literals are split because \xA0 followed directly by 15 would be read as one
// longer hex escape, and \0 followed by 2 as an octal one. The last row passes its length of 3,
// since the string would otherwise end at the zero byte and leave a valid "1".
INSTANTIATE_TEST_SUITE_P(
    Table, PlainVersionTest,
    testing::Values(TextCase{"  14.6.1 \n", "14.6.1"}, TextCase{"", "?"}, TextCase{" \t\n", "?"},
                    TextCase{"14 6", "?"}, TextCase{"14(6)", "?"}, TextCase{std::string(64, '7'), std::string(64, '7')},
                    TextCase{std::string(65, '7'), "?"}, TextCase{"1.0.0-beta+exp.sha.5114f85", "1.0.0-beta+exp.sha.5114f85"},
                    TextCase{"0123456789abcdef0123456789abcdef01234567", "0123456789abcdef0123456789abcdef01234567"},
                    TextCase{"2026-12-02", "2026-12-02"}, TextCase{"1_0", "?"}, TextCase{"\xC2\xA0" "15.1\xE3\x80\x80", "15.1"},
                    TextCase{"15.1\xC3\xA9", "?"}, TextCase{std::string("1\0" "2", 3), "?"}));

class CodeTokenFileTest : public testing::TestWithParam<TextCase> {};
TEST_P(CodeTokenFileTest, ReducesToABareCodeFileName) {
  EXPECT_EQ(CodeToken::file(GetParam().input), GetParam().expected);
  // Both forms run on the same rows, so they cannot come to follow different rules unnoticed.
  EXPECT_EQ(CodeToken::file_view(GetParam().input), GetParam().expected);
}
// Folders, query and fragment go, so /assets/index-B7x2.js?v=3#top becomes index-B7x2.js; a
// backslash separates folders too. The extension must be one of code and is case-sensitive, which
// refuses index.html and file.JS. The limit is 80 characters with the extension: 77 + 3 passes, 78
// + 3 does not. It applies to the reduced name, so the last row passes although its input is
// longer.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeTokenFileTest,
    testing::Values(TextCase{"/assets/index-B7x2.js?v=3#top", "index-B7x2.js"}, TextCase{"index.html", "?"},
                    TextCase{"", "?"}, TextCase{"https://host/app/script.js", "script.js"},
                    TextCase{"C:\\src\\main.tsx", "main.tsx"}, TextCase{"/src/", "?"}, TextCase{"mod.mjs#x", "mod.mjs"},
                    TextCase{"x.ts", "x.ts"}, TextCase{"/home/me/src/diagnostics/panic.cpp", "panic.cpp"},
                    TextCase{"record.h", "record.h"}, TextCase{"file.JS", "?"}, TextCase{"my file.js", "?"},
                    TextCase{"caf\xC3\xA9.js", "?"}, TextCase{"?query.js", "?"},
                    TextCase{std::string(77, 'a') + ".js", std::string(77, 'a') + ".js"},
                    TextCase{std::string(78, 'a') + ".js", "?"}, TextCase{"/p/" + std::string(77, 'b') + ".js?q", std::string(77, 'b') + ".js"}));

class CodeTokenFunctionTest : public testing::TestWithParam<TextCase> {};
TEST_P(CodeTokenFunctionTest, KeepsFunctionNamesOnly) {
  EXPECT_EQ(CodeToken::function(GetParam().input), GetParam().expected);
  EXPECT_EQ(CodeToken::function_view(GetParam().input), GetParam().expected);
}
// A final "::h" with exactly 16 hex digits, in either case, is cut off, and only once: in the row
// with two of them the inner one stays. Too few digits or a g among them leave the name as it is.
// If nothing remains, the result is "?". The limit of 160 is measured after the cut, so 160
// characters plus a 19-character suffix still pass.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeTokenFunctionTest,
    testing::Values(TextCase{"app::render::h0123456789abcdef", "app::render"}, TextCase{"Editor.render", "Editor.render"},
                    TextCase{"<anonymous>", "<anonymous>"}, TextCase{"", "?"}, TextCase{"eval at (x)", "?"},
                    TextCase{"app::render::h0123", "app::render::h0123"},
                    TextCase{"app::render::h0123456789ABCDEF", "app::render"},
                    TextCase{"app::render::h0123456789abcdeg", "app::render::h0123456789abcdeg"},
                    TextCase{"a::h0123456789abcdef::b::h0123456789abcdef", "a::h0123456789abcdef::b"},
                    TextCase{"::h0123456789abcdef", "?"}, TextCase{"  spaced name  ", "spaced name"},
                    TextCase{"{{closure}}$&,.:<>_", "{{closure}}$&,.:<>_"}, TextCase{"fn#1", "?"},
                    TextCase{std::string(160, 'f'), std::string(160, 'f')}, TextCase{std::string(161, 'f'), "?"},
                    TextCase{std::string(160, 'f') + "::h0123456789abcdef", std::string(160, 'f')}));

struct LabelCase {
  std::string label;
  WindowKind kind;
};
class WindowKindTest : public testing::TestWithParam<LabelCase> {};
TEST_P(WindowKindTest, FollowsTheLabel) { EXPECT_EQ(window_kind(GetParam().label), GetParam().kind); }
// "main" must match exactly, while the document and presenter kinds go by a prefix that includes
// the hyphen. So "document-" counts with nothing after it, "document" does not, and
// "presenter-document-2" is a presenter.
INSTANTIATE_TEST_SUITE_P(Table, WindowKindTest,
                         testing::Values(LabelCase{"main", WindowKind::Main}, LabelCase{"Main", WindowKind::Other},
                                         LabelCase{"main2", WindowKind::Other},
                                         LabelCase{"document-3", WindowKind::Document},
                                         LabelCase{"document-", WindowKind::Document},
                                         LabelCase{"presenter-main", WindowKind::Presenter},
                                         LabelCase{"presenter-document-2", WindowKind::Presenter},
                                         LabelCase{"document", WindowKind::Other}, LabelCase{"", WindowKind::Other}));

TEST(BuildInfo, CleansItsInputsAndNamesThisPlatform) {
  // The sha is trimmed and the empty system version becomes "?", so make applies the cleaning
  // itself and callers may pass raw text.
  const BuildInfo build = BuildInfo::make(" abc123 ", "0.1.0", "2026-12-02", "");
  EXPECT_EQ(build.sha, "abc123");
  EXPECT_EQ(build.version, "0.1.0");
  EXPECT_EQ(build.build_date, "2026-12-02");
  EXPECT_EQ(build.os_version, "?");
#if defined(__linux__)
  // The system and architecture are not arguments of make, so they can be checked only where the
  // preprocessor tells which ones to expect.
  EXPECT_EQ(build.os, "linux");
#endif
#if defined(__x86_64__)
  EXPECT_EQ(build.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(build.arch, "aarch64");
#endif
  // A space and parentheses refuse the whole version; it is not shortened to 15.1.
  EXPECT_EQ(BuildInfo::make("x", "y", "z", "15.1 (24B83)").os_version, "?");
}

TEST(Vocabularies, ReadBackEveryNameAndRejectOthers) {
  for (std::string_view name : breadcrumb_event_names()) {
    const auto event = breadcrumb_event_from(name);
    // Has to stop the test here, because the next line dereferences the optional.
    ASSERT_TRUE(event.has_value()) << name;
    EXPECT_EQ(to_string(*event), name);
  }
  // The loop would pass on an empty list, so the size is pinned as well. Adding an event means
  // raising this number.
  EXPECT_EQ(breadcrumb_event_names().size(), 17U);
  EXPECT_FALSE(breadcrumb_event_from("Page:Visible").has_value());
  EXPECT_EQ(error_name_from("SecurityError"), ErrorName::SecurityError);
  EXPECT_EQ(error_name_from("HostRefusal"), ErrorName::HostRefusal);
  // Error names match by exact case and fall back to Other, so this lookup always gives a value.
  // The lookups for events and long task sources return nothing for an unknown name, which lets
  // the reader refuse it.
  EXPECT_EQ(error_name_from("typeerror"), ErrorName::Other);
  EXPECT_EQ(error_name_from("WeirdError"), ErrorName::Other);
  EXPECT_EQ(to_string(ErrorName::Other), "Other");
  EXPECT_FALSE(long_task_source_from("idle").has_value());
}

TEST(EpochMs, ClampsBeforeTheEpoch) {
  // One second back plus 999,999,999 nanoseconds is still a nanosecond before the epoch. It must
  // give 0, not wrap round to a huge unsigned number.
  EXPECT_EQ(epoch_ms(-1, 999'999'999), 0U);
  EXPECT_EQ(epoch_ms(0, 0), 0U);
  // Nanoseconds are cut down to whole milliseconds, not rounded: 1000 + 999 = 1999, where rounding
  // would give 2000.
  EXPECT_EQ(epoch_ms(1, 999'999'999), 1999U);
}

}  // namespace
}  // namespace quillora::diagnostics::record
