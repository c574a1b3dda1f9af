#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/process.h"
#include "config/configuration.h"
#include "diagnostics/diagnostics.h"
#include "support/diagnostics_log_held.h"
#include "support/temp_home.h"
#include "unit/diagnostics/child.h"

namespace quillora::diagnostics {
namespace {

namespace fs = std::filesystem;
using record::BuildInfo;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "every line ends in a line feed";
  return lines;
}

class SinkTest : public testing::Test {
 protected:
  fs::path log_folder() const { return home_.home() / "Library" / "Logs" / "Quillora"; }
  fs::path log_file() const { return log_folder() / "diagnostics.jsonl"; }
  std::vector<std::string> lines() const {
    return fs::exists(log_file()) ? lines_of(home_.read_file(log_file())) : std::vector<std::string>{};
  }
  Diagnostics make() const {
    return Diagnostics(BuildInfo::make("abc", "0.1.0", "2026-12-02", "12"), log::RotatingLog(log_folder()));
  }

  test::TempHome home_;
};

TEST_F(SinkTest, LogFolderIsUnderHomeAndNeedsANonEmptyHome) {
  EXPECT_EQ(log_dir(base::Environment().with("HOME", "/Users/ada")), fs::path("/Users/ada/Library/Logs/Quillora"));
  EXPECT_FALSE(log_dir(base::Environment()).has_value());
  // An empty HOME would put the log under whatever folder the process runs in.
  EXPECT_FALSE(log_dir(base::Environment().with("HOME", "")).has_value());
}

TEST_F(SinkTest, StampsEachRecordWithTheWallClockInMilliseconds) {
  Diagnostics d = make();
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  d.write(record::IpcFailure{record::IpcCommand::WritePdf});
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  const auto written = lines();
  ASSERT_EQ(written.size(), 1U);
  const auto value = base::json::parse(written[0]);
  EXPECT_GE(value["at"].get<std::int64_t>(), before);
  EXPECT_LE(value["at"].get<std::int64_t>(), after);
  EXPECT_EQ(written[0], record::line(value["at"].get<std::uint64_t>(),
                                     record::IpcFailure{record::IpcCommand::WritePdf}));
  EXPECT_EQ(home_.mode_of(log_file()), 0600);
}

// A writer that meets the log busy (another thread in the middle of its
// append, or this thread further up its stack) does not wait, and its record
// is not lost: the holder writes it before it lets the log go.
TEST_F(SinkTest, AWriterMeetingABusyLogNeitherWaitsNorLosesItsRecord) {
  Diagnostics d = make();
  const bool held = with_log_held(d, [&d] {
    auto other = std::async(std::launch::async, [&d] { d.write(record::IpcFailure{record::IpcCommand::NewDocument}); });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a busy log must never make a writer wait";
    d.write(record::IpcFailure{record::IpcCommand::SaveDocumentAs});
  });
  ASSERT_TRUE(held);
  d.write(record::IpcFailure{record::IpcCommand::WritePdf});
  const auto written = lines();
  ASSERT_EQ(written.size(), 3U);
  const std::vector<record::IpcCommand> order = {record::IpcCommand::NewDocument, record::IpcCommand::SaveDocumentAs,
                                                 record::IpcCommand::WritePdf};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_NE(written[i].find(fmt::format("\"{}\"", record::to_string(order[i]))), std::string::npos) << written[i];
  }
}

// Threads writing at once: every record reaches the log.
TEST_F(SinkTest, RecordsWrittenFromManyThreadsAtOnceAreAllKept) {
  Diagnostics d = make();
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::future<void>> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.push_back(std::async(std::launch::async, [&d] {
      for (int i = 0; i < kEach; ++i) d.write(record::IpcFailure{record::IpcCommand::WritePdf});
    }));
  }
  for (auto& writer : writers) writer.get();
  EXPECT_EQ(lines().size(), static_cast<std::size_t>(kThreads * kEach));
}

// Records that meet a full queue while the log is held are dropped and
// counted, and the count is written after the records that were kept.
TEST_F(SinkTest, AFullQueueDropsRecordsAndSaysHowMany) {
  Diagnostics d = make();
  auto recovered = [](std::uint64_t n) { return record::WebviewRecovered{record::WindowKind::Document, n}; };
  // Every line is longer than this, so these pass the bound.
  const std::uint64_t sent = Diagnostics::kMaxPendingBytes / 40;
  ASSERT_TRUE(with_log_held(d, [&] {
    for (std::uint64_t n = 0; n < sent; ++n) d.write(recovered(n));
  }));
  const auto written = lines();
  ASSERT_GE(written.size(), 2U);
  const std::uint64_t kept = written.size() - 1;
  std::size_t kept_bytes = 0;
  for (std::uint64_t n = 0; n < kept; ++n) {
    const auto value = base::json::parse(written[n]);
    ASSERT_EQ(written[n], record::line(value["at"].get<std::uint64_t>(), recovered(n))) << "kept in order";
    kept_bytes += written[n].size();
  }
  EXPECT_LE(kept_bytes, Diagnostics::kMaxPendingBytes);
  EXPECT_GT(kept_bytes + written[0].size() * 2, Diagnostics::kMaxPendingBytes) << "the queue was filled";
  const auto count = base::json::parse(written.back());
  EXPECT_EQ(count["type"], "records-dropped") << written.back();
  EXPECT_EQ(count["count"].get<std::uint64_t>(), sent - kept);

  // The count is written once; what comes next is written as usual.
  d.write(record::IpcFailure{record::IpcCommand::WritePdf});
  const auto after = lines();
  ASSERT_EQ(after.size(), written.size() + 1);
  EXPECT_NE(after.back().find(R"("type":"ipc-failure")"), std::string::npos) << after.back();
}

// A holder that wrote a full queue's worth of other writers' lines while
// they kept writing still leaves no line queued when it returns: a line
// left there would wait for a next record that may never come. Every
// record is written or counted.
TEST_F(SinkTest, AHolderLeavesNoLineQueuedWhenItReturns) {
  // A log that is not rotated meanwhile, so that it shows every line.
  Diagnostics d(BuildInfo::make("abc", "0.1.0", "2026-12-02", "12"), log::RotatingLog(log_folder(), 64U << 20));
  std::atomic<std::uint64_t> sent{0};
  auto log_bytes = [this] {
    std::error_code ec;
    const auto size = fs::file_size(log_file(), ec);
    return ec ? 0 : size;
  };
  // Writers that stop once more than a full queue's worth is in the log.
  auto write_on = [&] {
    while (log_bytes() < Diagnostics::kMaxPendingBytes) {
      d.write(record::IpcFailure{record::IpcCommand::WritePdf});
      sent.fetch_add(1);
    }
  };
  std::vector<std::future<void>> writers;
  ASSERT_TRUE(with_log_held(d, [&] {
    for (int i = 0; i < 2; ++i) writers.push_back(std::async(std::launch::async, write_on));
    // Held until the queue is full: whoever takes the log next has a
    // full queue's worth to write, while the writers go on.
    while (LogHolder::uncounted_drops(d) == 0) std::this_thread::yield();
  }));
  for (auto& writer : writers) writer.get();

  EXPECT_EQ(LogHolder::queued_lines(d), 0U);
  std::uint64_t kept = 0;
  std::uint64_t counted = LogHolder::uncounted_drops(d);
  for (const auto& line : lines()) {
    const auto value = base::json::parse(line);
    if (value["type"] == "records-dropped") {
      counted += value["count"].get<std::uint64_t>();
    } else {
      ++kept;
    }
  }
  EXPECT_EQ(kept + counted, sent.load());
}

TEST_F(SinkTest, AFailingLogIsSilent) {
  home_.write_file(home_.home() / "Library", "not a folder");
  Diagnostics d = make();
  d.write(record::SessionStart{d.build()});
  d.write(record::IpcFailure{record::IpcCommand::WritePdf});
  EXPECT_FALSE(fs::exists(log_folder()));
}

TEST_F(SinkTest, ARecoveringHeartbeatWritesOneRecoveredRecordAndPresenterBeatsAreIgnored) {
  auto clock = std::make_shared<base::ManualClock>();
  Diagnostics d(BuildInfo::make("abc", "0.1.0", "2026-12-02", "12"), log::RotatingLog(log_folder()), clock);
  d.window_focused("document-2", true);
  d.heartbeat("document-2", record::Heartbeat{true, {}});
  d.heartbeat("presenter-document-2", record::Heartbeat{true, {}});
  for (int round = 0; round < 8; ++round) {
    d.watchdog_round();
    clock->advance(std::chrono::milliseconds(500));
  }
  d.heartbeat("document-2", record::Heartbeat{true, {}});
  d.heartbeat("document-2", record::Heartbeat{true, {}});

  const auto written = lines();
  ASSERT_EQ(written.size(), 2U);
  EXPECT_NE(written[0].find(R"("type":"webview-freeze")"), std::string::npos) << written[0];
  EXPECT_NE(written[0].find(R"("window":"document","stallMs":3000,)"), std::string::npos) << written[0];
  EXPECT_EQ(written[1].substr(written[1].find(",\"type\"")),
            R"(,"type":"webview-recovered","window":"document","blockedMs":4000})");
  d.with_watchdog([](watchdog::Watchdog& dog) { EXPECT_EQ(dog.find("presenter-document-2"), nullptr); });
}

// The process-wide sink can be started once per process, so each case runs
// in a child of its own.
class StartTest : public SinkTest {
 protected:
  StartOptions options() const {
    StartOptions o;
    o.environment = base::Environment().with("HOME", home_.home().string()).with("PATH", "/usr/bin:/bin");
    o.os_version_source = home_.write_file("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    return o;
  }
};

TEST_F(StartTest, StartingTwiceWritesOneSessionStartAndInstallsOneHook) {
  const StartOptions o = options();
  const int status = testing_child::run([&] {
    if (current() != nullptr) return 1;
    start(o);
    Diagnostics* first = current();
    const std::terminate_handler hook = std::get_terminate();
    start(o);
    if (first == nullptr || current() != first) return 2;
    if (std::get_terminate() != hook) return 3;
    return 0;
  });
  ASSERT_TRUE(testing_child::exited_with(status, 0)) << status;

  const auto written = lines();
  ASSERT_EQ(written.size(), 1U);
  const auto value = base::ordered_json::parse(written[0]);
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "type", "build"}));
  EXPECT_EQ(value["type"], "session-start");
  std::vector<std::string> build_keys;
  for (const auto& [key, member] : value["build"].items()) {
    build_keys.push_back(key);
    EXPECT_TRUE(member.is_string()) << key;
  }
  EXPECT_EQ(build_keys, (std::vector<std::string>{"sha", "version", "buildDate", "os", "osVersion", "arch"}));
  EXPECT_EQ(value["build"]["version"], "0.1.0");
  EXPECT_EQ(value["build"]["osVersion"], "12");
  EXPECT_EQ(value["build"]["os"], record::platform_os());
  EXPECT_EQ(value["build"]["arch"], record::platform_arch());
  EXPECT_EQ(value["build"]["buildDate"].get<std::string>().size(), 10U);
}

// The commit the session-start record names is the one the tree was built
// at: an incremental build after a new commit must not keep the old one.
TEST_F(StartTest, TheSessionStartRecordNamesTheCommitOfTheTreeItWasBuiltFrom) {
  std::string expected;
  if (const char* stamped = std::getenv("VEXA_BUILD_SHA"); stamped != nullptr && *stamped != '\0') {
    expected = stamped;
  } else {
    base::RunOptions run_options;
    run_options.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto head = base::run(base::Command("git", {"-C", QUILLORA_SOURCE_DIR, "rev-parse", "HEAD"}), run_options);
    if (!head || !head->status.success()) GTEST_SKIP() << "the source tree is not a git checkout";
    expected = head->out.substr(0, head->out.find_last_not_of("\r\n") + 1);
  }
  const StartOptions o = options();
  const int status = testing_child::run([&] {
    start(o);
    return 0;
  });
  ASSERT_TRUE(testing_child::exited_with(status, 0)) << status;

  const auto written = lines();
  ASSERT_FALSE(written.empty());
  const auto value = base::ordered_json::parse(written[0]);
  EXPECT_EQ(value["build"]["sha"], expected) << "rebuild after committing: the binary names another commit";
  EXPECT_EQ(value["build"]["version"], config::built_in_configuration().version);
}

TEST_F(StartTest, WithoutHomeDiagnosticsStayOffForTheRun) {
  StartOptions o = options();
  o.environment = base::Environment().with("PATH", "/usr/bin:/bin");
  const int status = testing_child::run([&] {
    const std::terminate_handler before = std::get_terminate();
    start(o);
    if (current() != nullptr) return 1;
    if (std::get_terminate() != before) return 2;
    write(record::IpcFailure{record::IpcCommand::WritePdf});
    return 0;
  });
  ASSERT_TRUE(testing_child::exited_with(status, 0)) << status;
  EXPECT_FALSE(fs::exists(home_.home() / "Library"));
}

TEST_F(StartTest, AnUnreadableVersionFileGivesAQuestionMark) {
  StartOptions o = options();
  o.os_version_source = home_.path("missing-os-release");
  ASSERT_TRUE(testing_child::exited_with(testing_child::run([&] {
    start(o);
    return 0;
  }), 0));
  const auto written = lines();
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(base::json::parse(written[0])["build"]["osVersion"], "?");
}

}  // namespace
}  // namespace quillora::diagnostics
