#include "diagnostics/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "support/standin.h"
#include "support/temp_home.h"

namespace quillora::diagnostics {
namespace {

namespace fs = std::filesystem;

// The defaults describe a run that succeeds: a HOME, no folder yet, and a tool that exits with 0.
// A row in the table therefore names just what differs.
struct OpenCase {
  std::string name;
  bool home = true;
  // Mode of a log folder that exists beforehand (none: it does not).
  std::optional<mode_t> existing_mode = std::nullopt;
  bool library_is_a_file = false;
  // Exit code of the stand-in open tool (none: there is no such program).
  std::optional<int> open_exit = 0;
  // The exact message expected; no value means that the call must succeed.
  std::optional<std::string> error = std::nullopt;
};

class OpenFolderTest : public testing::TestWithParam<OpenCase> {
 protected:
  fs::path bin() const { return home_.path("bin"); }
  fs::path folder() const { return home_.home() / "Library" / "Logs" / "Quillora"; }
  // Tool paths lead into bin(), where a program exists only if the test wrote one. Without a HOME
  // the variable is absent altogether, not set to an empty string.
  base::Context context(bool with_home) const {
    base::Context c;
    c.tools = base::ToolPaths::standins(bin());
    c.environment = base::Environment().with("PATH", "/usr/bin:/bin");
    if (with_home) c.environment.set("HOME", home_.home().string());
    return c;
  }
  // Returns the lines that end in a line feed; a last piece without one is left out. A missing
  // file gives an empty list, so "nothing was logged" and "no log exists" look the same to the
  // caller.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    const fs::path file = folder() / "diagnostics.jsonl";
    if (!fs::exists(file)) return lines;
    const std::string text = home_.read_file(file);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  test::TempHome home_;
};

TEST_P(OpenFolderTest, PreparesTheFolderOpensItAndRecordsFailures) {
  const OpenCase& c = GetParam();
  if (c.existing_mode) home_.make_dir(folder(), *c.existing_mode);
  if (c.library_is_a_file) home_.write_file(home_.home() / "Library", "not a folder");
  // With no exit code nothing is written to bin(), which is how the missing program is produced.
  if (c.open_exit) {
    test::StandinReply reply;
    reply.exit_code = *c.open_exit;
    test::write_standin(bin(), "open", reply);
  }
  // Without a HOME the sink is off as well.
  Diagnostics sink(record::BuildInfo::make("abc", "0.1.0", "2026-12-02", "12"), log::RotatingLog(folder()));

  const auto result = open_folder(context(c.home), c.home ? &sink : nullptr);

  if (c.error) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.error);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error();
  }
  // The tool's exit code plays no part here: a tool that fails was still started, so its call must
  // be on record.
  const bool reached_open = c.home && !c.library_is_a_file && c.open_exit.has_value();
  const auto calls = c.open_exit ? test::standin_calls(bin(), "open") : std::vector<test::StandinCall>{};
  if (reached_open) {
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{folder().string()}));
    // Covers both ways of getting there: a folder created by the call and one that existed with
    // 0755 must both end up private.
    EXPECT_EQ(home_.mode_of(folder()), 0700);
  } else {
    EXPECT_TRUE(calls.empty());
  }
  const auto lines = log_lines();
  // A failure is logged when there is a place to log it. That leaves the failing tool and the
  // missing tool; without a HOME, or with a file in place of Library, no line can be expected.
  if (c.error && c.home && !c.library_is_a_file) {
    ASSERT_EQ(lines.size(), 1U);
    // Compares from the type field to the closing brace, leaving out the fields in front of it.
    // The record names the command but must not contain the error text.
    EXPECT_EQ(lines[0].substr(lines[0].find(",\"type\"")), R"(,"type":"ipc-failure","command":"open_diagnostics_folder"})");
  } else {
    EXPECT_TRUE(lines.empty());
  }
}

// The case name becomes part of the test name, where GoogleTest does not accept spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenFolderTest,
    testing::Values(
        OpenCase{.name = "NoHome", .home = false, .error = std::string(kNoLogFolder)},
        OpenCase{.name = "MissingFolderIsCreatedPrivate"},
        OpenCase{.name = "LooseFolderIsTightened", .existing_mode = 0755},
        OpenCase{.name = "OpenFails", .open_exit = 3, .error = "Finder exited with status exit status: 3"},
        OpenCase{.name = "OpenMissing", .open_exit = std::nullopt,
                 .error = "failed to launch Finder: No such file or directory"},
        // The folder cannot be made, so the record cannot be written either.
        OpenCase{.name = "FolderCannotBeMade", .library_is_a_file = true, .error = "Not a directory"}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST(OpenFolderFromMenu, ShowsTheFailureFromAThreadOfItsOwn) {
  // The callback runs on another thread, so it just hands over the text and its thread id; the
  // comparisons are made on the test's own thread.
  std::promise<std::pair<std::string, std::thread::id>> shown;
  auto answer = shown.get_future();
  base::Context homeless;
  // With no HOME the call fails with a known message, without needing an open tool.
  homeless.environment = base::Environment().with("PATH", "/usr/bin:/bin");
  open_folder_from_menu(homeless, [&shown](const std::string& text) {
    shown.set_value({text, std::this_thread::get_id()});
  });
  // The limit turns a callback that never comes into a failure instead of a hang; get() below
  // would wait forever.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [text, thread] = answer.get();
  EXPECT_EQ(text, kNoLogFolder);
  EXPECT_NE(thread, std::this_thread::get_id());
}

class ReportTest : public testing::Test {
 protected:
  fs::path folder() const { return home_.home() / "Library" / "Logs" / "Quillora"; }
  test::TempHome home_;
  // Must stay below home_: its initializer calls folder(), which reads home_.
  Diagnostics sink_{record::BuildInfo::make("abc", "0.1.0", "2026-12-02", "12"), log::RotatingLog(folder())};
};

// The window's label is reduced to its kind before it is written: "presenter-main" is logged as
// "presenter" and "document-4" as "document", so the number does not reach the log.
TEST_F(ReportTest, ReportsAreRecordedForTheCallingWindowsKind) {
  report(&sink_, "presenter-main", record::PageLongTask{120, record::LongTaskSource::Timer});
  report(&sink_, "document-4",
         record::PageScriptFailure{record::ScriptErrorKind::Error, record::ErrorName::Other, {}});
  const std::string text = home_.read_file(folder() / "diagnostics.jsonl");
  EXPECT_NE(text.find(R"("type":"long-task","window":"presenter","ms":120,"source":"timer"})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("type":"script-error","window":"document","kind":"error","name":"Other","frames":[]})"),
            std::string::npos)
      << text;
}

TEST_F(ReportTest, WithTheSinkOffEveryCommandAndHookIsANoOp) {
  // The calls without a sink argument go to the process-wide one. If an earlier test had started
  // it, they would write records and the test would prove nothing.
  ASSERT_EQ(current(), nullptr) << "this test process never starts the process-wide sink";
  report("main", record::PageLongTask{1, record::LongTaskSource::Longtask});
  heartbeat("main", record::Heartbeat{true, {}});
  window_focused("main", true);
  page_left("main");
  window_gone("main");
  report(nullptr, "main", record::PageLongTask{1, record::LongTaskSource::Longtask});
  // The fixture's own sink_ exists by now, so this also shows that constructing a sink creates no
  // folder.
  EXPECT_FALSE(fs::exists(home_.home() / "Library"));
}

}  // namespace
}  // namespace quillora::diagnostics
