/*
 * Sends commands through a headless harness into the IPC dispatcher and checks two things for
 * them: the answer that comes back, and what the command's body wrote to a shared Journal. A body
 * either answers at once with an Outcome or returns a Pending taken from Deferred, which stays
 * open until the test settles it. The table covers name lookup and argument reading; the tests
 * after it cover channels, tasks, waiting bodies and the order of calls within one window. Answers
 * from tasks and waiting bodies arrive only while the main loop runs, so tests pump it with
 * run_until before they look at a result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/command_bodies.h"
#include "app/ipc/dispatch.h"
#include "base/json.h"
#include "base/runtime.h"
#include "framework/headless/harness.h"

// A test-only enumeration, read the way a subsystem reads its own.
namespace quillora::app {
namespace {
// The order of the values matters: ValueReader below casts a position in its list of names
// straight to this type, so the two lists must change together.
enum class TestChoice { Off, Antigravity, Custom };
}  // namespace
}  // namespace quillora::app

// Specialized before test_bodies registers the body that takes a TestChoice, because a template
// has to be specialized before its first use would instantiate it. It sits between two blocks of
// the app namespace since it belongs to quillora::base.
template <>
struct quillora::base::ValueReader<quillora::app::TestChoice> {
  static std::expected<quillora::app::TestChoice, std::string> read(const nlohmann::json& value) {
    // Yields the position of the matching name: "custom" is at index 2 and becomes
    // TestChoice::Custom. Matching is exact, so "Custom" gives the error text that lists the
    // accepted names.
    auto index = read_variant(value, {"off", "antigravity", "custom"});
    if (!index) return std::unexpected(index.error());
    return static_cast<quillora::app::TestChoice>(*index);
  }
};

namespace quillora::app {
namespace {

using framework::AppBuilder;
using framework::AppConfig;
using framework::AppHandle;
using framework::Bytes;
using framework::Headers;
using framework::IpcAnswer;
using framework::Payload;
using framework::Window;
using framework::WindowUrl;
using framework::headless::Harness;
using framework::headless::PendingCall;
using nlohmann::json;
using ordered = nlohmann::ordered_json;

// What the installed bodies saw, one line per body run (tasks write from
// their threads).
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so a test can compare it while a task on another thread is
  // still adding lines.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The answers of a body that waits, held by the test until it settles them.
class Deferred {
 public:
  // Runs inside a body, perhaps on a worker thread. The promise stays here and its future goes
  // back to the dispatcher, so a rise in waiting() tells the test that a body has really been
  // entered, not merely that a call was sent.
  Pending take() {
    std::lock_guard lock(mutex_);
    promises_.emplace_back();
    return promises_.back().future();
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return promises_.size();
  }
  // Settles (or, with nothing, drops) the oldest one.
  void settle(std::optional<Outcome> outcome) {
    // Needs at least one waiting promise, since front() on an empty vector is undefined; tests
    // wait for waiting() to reach the expected count first. The promise is moved out under the
    // lock but set, or destroyed unset, after the lock is released, because finishing one call can
    // let another body run and call take(), which needs the same mutex.
    base::Promise<Outcome> promise;
    {
      std::lock_guard lock(mutex_);
      promise = std::move(promises_.front());
      promises_.erase(promises_.begin());
    }
    // With no outcome the promise goes out of scope without a value, which the dispatcher turns
    // into a "the task was dropped" rejection.
    if (outcome) promise.set(std::move(*outcome));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<base::Promise<Outcome>> promises_;
};

// Writes "none" for an absent value, so a journal line tells a missing limit apart from any
// number, including 0.
std::string opt_text(const std::optional<std::uint64_t>& value) { return value ? std::to_string(*value) : "none"; }

// Bodies for a handful of commands, standing in for the subsystems; every
// other command has none and answers "not-available" once its arguments
// were taken.
std::shared_ptr<CommandBodies> test_bodies(const std::shared_ptr<Journal>& journal,
                                          const std::shared_ptr<Deferred>& deferred) {
  auto bodies = std::make_shared<CommandBodies>();
  // Records a refused registration as a test failure and carries on. This runs while the fixture
  // is being constructed, so the failure shows up in the test that was about to use the bodies.
  auto must = [](std::expected<void, std::string> done) {
    if (!done) ADD_FAILURE() << done.error();
  };
  // AppHandle and Window are filled from the call's context, the remaining parameters from the
  // payload. The window label goes into the journal so that a test can prove which window the body
  // was given.
  must(bodies->set("acp_stop", [journal](AppHandle, Window window, std::uint32_t id) -> Outcome {
    journal->add("acp_stop " + window.label() + " " + std::to_string(id));
    return nullptr;
  }));
  must(bodies->set("acp_cancel", [journal](AppHandle, Window, std::uint32_t id) -> Outcome {
    journal->add("acp_cancel " + std::to_string(id));
    return nullptr;
  }));
  must(bodies->set("acp_prompt", [journal](AppHandle, Window, std::uint32_t id, std::string text) -> Outcome {
    journal->add("acp_prompt " + std::to_string(id) + " " + text);
    // ordered_json keeps insertion order, and the table compares dumped text. A plain json object
    // would sort its keys and put "id" ahead of "stopReason".
    return ordered{{"stopReason", "end_turn"}, {"id", id}};
  }));
  // Journals the number of the value, so "custom" has to arrive as 2; this checks the cast in
  // ValueReader as well as the name lookup.
  must(bodies->set("acp_choose", [journal](AppHandle, TestChoice choice) -> Outcome {
    journal->add("acp_choose " + std::to_string(static_cast<int>(choice)));
    return nullptr;
  }));
  must(bodies->set("git_log", [journal](AppHandle, Window, std::optional<std::uint64_t> limit) -> Outcome {
    journal->add("git_log " + opt_text(limit));
    return ordered::array();
  }));
  // The 16-bit parameters set the accepted range: 65535 columns reach the body, while 70000 is
  // rejected before it runs.
  must(bodies->set("terminal_resize",
                   [journal](AppHandle, Window, std::uint32_t id, std::uint16_t columns, std::uint16_t rows) -> Outcome {
                     journal->add("terminal_resize " + std::to_string(id) + " " + std::to_string(columns) + "x" +
                                  std::to_string(rows));
                     return nullptr;
                   }));
  // Notes just the length, which is enough to show that a JSON array of numbers became bytes:
  // [108, 115, 10] is journaled as 3.
  must(bodies->set("terminal_write", [journal](AppHandle, Window, std::uint32_t, Bytes bytes) -> Outcome {
    journal->add("terminal_write " + std::to_string(bytes.size()));
    return nullptr;
  }));
  must(bodies->set("desktop_set_menu_language", [journal](AppHandle, std::string language) -> Outcome {
    journal->add("language " + language);
    return nullptr;
  }));
  must(bodies->set("list_displays", [journal](Window window) -> Outcome {
    journal->add("list_displays " + window.label());
    return ordered::array();
  }));
  // Taking raw json makes an explicit null a real argument, journaled as "null". A missing key is
  // still an error here, unlike with the optional parameters of git_log.
  must(bodies->set("agent_mcp_respond", [journal](AppHandle, std::string id, json response) -> Outcome {
    journal->add("agent_mcp_respond " + id + " " + response.dump());
    return nullptr;
  }));
  // Rejects with an object instead of a string, to show that a body's own error value reaches the
  // caller unchanged.
  must(bodies->set("speech_cancel", [journal](Window, std::string id) -> Outcome {
    journal->add("speech_cancel " + id);
    return std::unexpected(ordered{{"code", "unknown-request"}});
  }));
  // A dash stands for an absent value, so a call with an empty object is journaled as
  // "new_document - -".
  must(bodies->set("new_document", [journal](AppHandle, Window, std::optional<std::string> name,
                                             std::optional<std::string> content) -> Outcome {
    journal->add("new_document " + name.value_or("-") + " " + content.value_or("-"));
    return false;
  }));
  must(bodies->set("desktop_note_recent",
                   [journal](AppHandle, Window, std::optional<std::string>, std::optional<std::uint32_t>,
                             std::optional<std::string>, std::optional<std::string>) -> Outcome {
                     journal->add("desktop_note_recent");
                     return false;
                   }));
  must(bodies->set("present", [journal](AppHandle, Window, std::optional<std::string>, std::optional<std::string>,
                                        std::optional<std::string>) -> Outcome {
    journal->add("present");
    return nullptr;
  }));
  must(bodies->set("open_document", [journal](AppHandle, Window) -> Outcome {
    journal->add("open_document");
    return nullptr;
  }));
  must(bodies->set("acp_start", [journal](AppHandle, Window, framework::Channel events) -> Outcome {
    // The session keeps the sender; here a few events go out at once.
    for (int i = 0; i < 3; ++i) {
      // A refused send ends the body with a rejection, so an answer of id 1 also means that the
      // three sends were accepted.
      if (!events.send(ordered{{"kind", "message"}, {"n", i}})) return std::unexpected(ordered("closed"));
    }
    journal->add("acp_start " + events.id());
    return ordered{{"id", 1}};
  }));
  // The journal line is written before take(), so once a test sees waiting() go up, the line for
  // this call is already there.
  must(bodies->set("git_status", [journal, deferred](AppHandle, Window window) -> Pending {
    journal->add("git_status " + window.label());
    return deferred->take();
  }));
  // Takes no journal line; tests follow this command through waiting() alone.
  must(bodies->set("choose_pdf", [deferred](AppHandle, Window, std::string) -> Pending { return deferred->take(); }));
  // Taking the CallRequest gives the body the undecoded payload and the headers. A payload that
  // isn't bytes leaves the pointer null and is journaled as size 0; a missing header is journaled
  // as a dash.
  must(bodies->set("write_pdf", [journal](AppHandle, Window, CallRequest request) -> Outcome {
    const auto* body = std::get_if<Bytes>(&request.payload);
    journal->add("write_pdf " + std::to_string(body ? body->size() : 0) + " " +
                 std::string(request.headers.get("x-vexa-ticket").value_or("-")));
    return nullptr;
  }));
  return bodies;
}

// Builds a fresh app with two windows for each test: "main", where call() sends from, and
// "document-1", whose calls the ordering tests hold back. Journal and Deferred are shared between
// the fixture and the installed bodies, so a test can observe and steer a body from outside.
class DispatchTest : public ::testing::Test {
 protected:
  // Calls hold their window's turn far longer than any test waits, unless a
  // test asks for a short bound.
  DispatchTest() : DispatchTest(std::chrono::minutes(5)) {}
  explicit DispatchTest(std::chrono::milliseconds turn_hold)
      : journal_(std::make_shared<Journal>()),
        deferred_(std::make_shared<Deferred>()),
        harness_(make_builder(turn_hold)) {
    harness_.start();
    // EXPECT rather than ASSERT, because the ASSERT macros return from the enclosing function and
    // cannot be used in a constructor.
    EXPECT_TRUE(harness_.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")}));
    EXPECT_TRUE(harness_.app().create_window(
        {.label = "document-1", .url = WindowUrl::external("http://127.0.0.1:4100/")}));
  }

  // Called while harness_ is being initialized, so it may use journal_ and deferred_ but nothing
  // declared after them. The worker count of 2 matters to
  // WaitingBodiesHoldNoWorkerAndAnswerWhenSettled, which needs more waiting calls than workers.
  AppBuilder make_builder(std::chrono::milliseconds turn_hold) {
    AppBuilder builder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    builder.invoke_handler(command_handler(test_bodies(journal_, deferred_),
                                           std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 2}),
                                           turn_hold));
    return builder;
  }

  // Calls from "main" and waits for the answer (tasks answer later).
  IpcAnswer call(const std::string& command, Payload payload, Headers headers = {}) {
    // Pumps the main loop until the answer is in, so it serves immediate and task commands alike.
    // Do not use it for a body that returns a Deferred future: nothing would settle that future
    // while this waits.
    PendingCall pending = harness_.invoke("main", command, std::move(payload), std::move(headers));
    EXPECT_TRUE(harness_.run_until([&] { return pending.settled(); })) << command << " never answered";
    // Guards against a call being answered twice, which looking at the answer alone would not
    // reveal.
    EXPECT_EQ(pending.times_settled(), 1);
    return pending.answer();
  }

  // Declaration order matters: members are initialized in this order, and make_builder hands the
  // first two to the bodies while harness_ is being built.
  std::shared_ptr<Journal> journal_;
  std::shared_ptr<Deferred> deferred_;
  Harness harness_;
};

struct DispatchCase {
  // Becomes part of the generated test's name, so it has to be unique in the table and made of
  // letters, digits or underscores.
  std::string name;
  std::string command;
  Payload payload;
  bool ok;
  // Compared as dumped text, so key order and the quotes around a string count: a plain null is
  // "null", a string rejection carries its own quotes.
  std::string answer;                 // the answer's JSON
  std::vector<std::string> journal;  // what the bodies saw; empty: no body ran
};

// Each row runs in its own fixture object, so the journal starts empty and can be compared as a
// whole.
class DispatchCases : public DispatchTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchCases, AnswersAndRunsTheBodyOnlyWithItsArguments) {
  const DispatchCase& c = GetParam();
  IpcAnswer answer = call(c.command, c.payload);
  EXPECT_EQ(answer.ok, c.ok);
  EXPECT_EQ(answer.value.dump(), c.answer);
  // For a rejected call an empty journal proves that the body was not entered.
  // SpeechRejectsWithJson is the exception: there the body ran and rejected by itself, so its line
  // is expected.
  EXPECT_EQ(journal_->lines(), c.journal);
}

// Gives a message the form it has as a JSON answer, with surrounding quotes and inner quotes
// escaped, so rows can state the plain message.
std::string text(const std::string& value) { return ordered(value).dump(); }

// In these json initializers a list of pairs that each start with a string becomes an object,
// while a list such as {104, 256} stays an array. The Unbuilt rows rely on test_bodies having no
// body for their commands; installing one there would change their answers. Their rejection takes
// two forms, a plain "not-available" string or, for the speech commands, an object with a code.
// Where a row has a bad argument, the argument error wins over "not-available", which shows that
// arguments are read first.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchCases,
    ::testing::Values(
        // Selection by exact name.
        DispatchCase{"ExactName", "acp_stop", json{{"id", 4}}, true, "null", {"acp_stop main 4"}},
        DispatchCase{"Capitals", "ACP_STOP", json{{"id", 4}}, false, text("Command ACP_STOP not found"), {}},
        DispatchCase{"TrailingBlank", "acp_stop ", json{{"id", 4}}, false, text("Command acp_stop  not found"), {}},
        DispatchCase{"LastLetterMissing", "acp_sto", json{{"id", 4}}, false, text("Command acp_sto not found"), {}},
        // Optional values: missing or null is none; a string is not a number.
        DispatchCase{"LimitMissing", "git_log", json::object(), true, "[]", {"git_log none"}},
        DispatchCase{"LimitNull", "git_log", json{{"limit", nullptr}}, true, "[]", {"git_log none"}},
        DispatchCase{"LimitGiven", "git_log", json{{"limit", 5}}, true, "[]", {"git_log 5"}},
        DispatchCase{"LimitAsString", "git_log", json{{"limit", "5"}}, false,
                     text("invalid args `limit` for command `git_log`: invalid type: string \"5\", expected u64"), {}},
        DispatchCase{"MissingRequiredKey", "acp_cancel", json::object(), false,
                     text("invalid args `id` for command `acp_cancel`: command acp_cancel missing required key id"), {}},
        // Context comes from the framework, never the payload.
        DispatchCase{"WindowMemberIgnored", "acp_stop", json{{"id", 1}, {"window", "document-1"}, {"app", 0}}, true,
                     "null", {"acp_stop main 1"}},
        DispatchCase{"BytesPayloadForAValue", "desktop_set_menu_language", Bytes{1, 2, 3}, false,
                     text("invalid args `language` for command `desktop_set_menu_language`: command "
                          "desktop_set_menu_language expected a value for key language but the IPC call used a "
                          "bytes payload"),
                     {}},
        DispatchCase{"BytesPayloadWithOnlyContext", "list_displays", Bytes{9}, true, "[]", {"list_displays main"}},
        DispatchCase{"U16Overflow", "terminal_resize", json{{"id", 1}, {"columns", 70000}, {"rows", 30}}, false,
                     text("invalid args `columns` for command `terminal_resize`: invalid value: integer `70000`, "
                          "expected u16"),
                     {}},
        DispatchCase{"U16Fits", "terminal_resize", json{{"id", 1}, {"columns", 65535}, {"rows", 30}}, true, "null",
                     {"terminal_resize 1 65535x30"}},
        // The first bad argument stops the rest: `id` is reported, not `columns`.
        DispatchCase{"FirstFailureWins", "terminal_resize", json{{"id", -2}, {"columns", 70000}}, false,
                     text("invalid args `id` for command `terminal_resize`: invalid value: integer `-2`, expected u32"),
                     {}},
        DispatchCase{"JsonNullPassedOn", "agent_mcp_respond", json{{"requestId", "r1"}, {"response", nullptr}}, true,
                     "null", {"agent_mcp_respond r1 null"}},
        DispatchCase{"JsonMissing", "agent_mcp_respond", json{{"requestId", "r1"}}, false,
                     text("invalid args `response` for command `agent_mcp_respond`: command agent_mcp_respond "
                          "missing required key response"),
                     {}},
        // Tasks take their arguments inside the task.
        DispatchCase{"TaskRuns", "acp_prompt", json{{"id", 2}, {"text", " hi "}}, true,
                     R"({"stopReason":"end_turn","id":2})", {"acp_prompt 2  hi "}},
        DispatchCase{"TaskBadArgument", "acp_prompt", json{{"id", -1}, {"text", "hi"}}, false,
                     text("invalid args `id` for command `acp_prompt`: invalid value: integer `-1`, expected u32"), {}},
        DispatchCase{"KeysAreCamelCase", "speech_cancel", json{{"request_id", "x"}}, false,
                     text("invalid args `requestId` for command `speech_cancel`: command speech_cancel missing "
                          "required key requestId"),
                     {}},
        DispatchCase{"SpeechRejectsWithJson", "speech_cancel", json{{"requestId", "x"}}, false,
                     R"({"code":"unknown-request"})", {"speech_cancel x"}},
        DispatchCase{"AllOptionalNewDocument", "new_document", json::object(), true, "false", {"new_document - -"}},
        DispatchCase{"AllOptionalNoteRecent", "desktop_note_recent", json::object(), true, "false",
                     {"desktop_note_recent"}},
        DispatchCase{"AllOptionalPresent", "present", json::object(), true, "null", {"present"}},
        DispatchCase{"NoPageArgumentsIgnoreTheObject", "open_document", json{{"anything", {1, 2}}}, true, "null",
                     {"open_document"}},
        DispatchCase{"BytesAsText", "terminal_write", json{{"id", 1}, {"bytes", "ls\n"}}, false,
                     text("invalid args `bytes` for command `terminal_write`: invalid type: string \"ls\\n\", "
                          "expected a sequence"),
                     {}},
        DispatchCase{"BytesOutOfRange", "terminal_write", json{{"id", 1}, {"bytes", {104, 256}}}, false,
                     text("invalid args `bytes` for command `terminal_write`: invalid value: integer `256`, "
                          "expected u8"),
                     {}},
        DispatchCase{"BytesArray", "terminal_write", json{{"id", 1}, {"bytes", {108, 115, 10}}}, true, "null",
                     {"terminal_write 3"}},
        DispatchCase{"EnumerationValue", "acp_choose", json{{"choice", "custom"}}, true, "null", {"acp_choose 2"}},
        DispatchCase{"EnumerationUnknown", "acp_choose", json{{"choice", "Custom"}}, false,
                     text("invalid args `choice` for command `acp_choose`: unknown variant `Custom`, expected one "
                          "of `off`, `antigravity`, `custom`"),
                     {}},
        // Commands whose subsystem is not built yet take their arguments, then reject.
        DispatchCase{"UnbuiltTextCommand", "git_commit", json{{"message", "m"}}, false, text("not-available"), {}},
        DispatchCase{"UnbuiltTakesArgumentsFirst", "git_commit", json{{"message", "m"}, {"paths", "a"}}, false,
                     text("invalid args `paths` for command `git_commit`: invalid type: string \"a\", expected a "
                          "sequence"),
                     {}},
        DispatchCase{"UnbuiltSpeechRejectsWithJson", "speech_settings", json::object(), false,
                     R"({"code":"not-available"})", {}},
        DispatchCase{"UnbuiltEnumeration", "github_account", json{{"action", "openDevice"}}, false,
                     text("not-available"), {}},
        DispatchCase{"UnbuiltEnumerationUnknown", "agent_set_mcp_setup",
                     json{{"client", "vscode"}, {"register", true}}, false,
                     text("invalid args `client` for command `agent_set_mcp_setup`: unknown variant `vscode`, "
                          "expected one of `claudeDesktop`, `claudeCode`, `codex`, `cursor`, `antigravity`"),
                     {}},
        DispatchCase{"UnbuiltRecordNotAnObject", "diagnostics_report", json{{"report", 5}}, false,
                     text("invalid args `report` for command `diagnostics_report`: invalid type: integer `5`, "
                          "expected struct PageReport"),
                     {}},
        DispatchCase{"UnbuiltChannel", "terminal_spawn", json{{"columns", 80}, {"rows", 24}, {"events", "ipc-channel:7"}},
                     false, text("not-available"),
                     {}},
        DispatchCase{"UnbuiltChannelNotAnId", "terminal_spawn", json{{"columns", 80}, {"rows", 24}, {"events", 7}},
                     false,
                     text("invalid args `events` for command `terminal_spawn`: invalid type: integer `7`, expected "
                          "a channel id"),
                     {}},
        DispatchCase{"UnbuiltRequestTaker", "speech_media_export", Bytes{1, 2}, false, R"({"code":"not-available"})",
                     {}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

// Sends ten bytes and a header spelled "X-Vexa-Ticket", which the body looks up as
// "x-vexa-ticket"; the expected "3-99" shows that header lookup ignores case.
TEST_F(DispatchTest, RawBodyAndHeadersReachARequestTaker) {
  IpcAnswer answer = call("write_pdf", Bytes(10, 0x25), Headers{{"X-Vexa-Ticket", "3-99"}});
  EXPECT_EQ(answer, (IpcAnswer{true, nullptr}));
  EXPECT_EQ(journal_->lines(), std::vector<std::string>{"write_pdf 10 3-99"});
}

TEST_F(DispatchTest, ChannelArgumentBecomesASenderToThePage) {
  // The channel has to exist before the call, since its id is the argument the page sends.
  std::string id = harness_.create_channel("main");
  IpcAnswer answer = call("acp_start", json{{"events", id}});
  EXPECT_EQ(answer, (IpcAnswer{true, ordered{{"id", 1}}}));
  // The messages are awaited separately, because having the answer does not by itself mean the
  // three events have reached the page. This is an ASSERT since the loop below indexes three
  // entries.
  ASSERT_TRUE(harness_.run_until([&] { return harness_.channel_messages("main", id).size() == 3; }));
  auto messages = harness_.channel_messages("main", id);
  // Checks order as well as arrival: the message at position 0 must carry 0, and so on up to 2.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(messages[static_cast<std::size_t>(i)]["n"], i);
}

TEST_F(DispatchTest, TaskIsAnsweredAfterTheDispatcherReturned) {
  // The id of -1 cannot be read as u32, so this call fails on its arguments. Even that failure
  // must come later, because a task command reads its arguments inside the task.
  PendingCall pending = harness_.invoke("main", "acp_prompt", json{{"id", -1}, {"text", "x"}});
  // The task's answer travels back through the main thread, which has not
  // run since the call: nothing can be settled yet.
  EXPECT_FALSE(pending.settled());
  ASSERT_TRUE(harness_.run_until([&] { return pending.settled(); }));
  EXPECT_FALSE(pending.answer().ok);
  EXPECT_TRUE(journal_->lines().empty());
}

TEST_F(DispatchTest, NowCommandIsAnsweredBeforeTheCallReturns) {
  PendingCall pending = harness_.invoke("main", "acp_stop", json{{"id", 1}});
  // There is deliberately no run_until before this check; pumping the loop would hide an answer
  // that came late.
  EXPECT_TRUE(pending.settled());
}

}  // namespace
}  // namespace quillora::app

namespace quillora::app {
namespace {

TEST_F(DispatchTest, WaitingBodiesHoldNoWorkerAndAnswerWhenSettled) {
  // More waiting calls than the two task workers.
  std::vector<PendingCall> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(harness_.invoke("main", "choose_pdf", json{{"name", "d"}}));
  // With two workers, a third body can start only if an earlier one gave its worker back on
  // returning its future. All three come from "main", so this also shows that choose_pdf calls do
  // not queue behind each other.
  ASSERT_TRUE(harness_.run_until([&] { return deferred_->waiting() == 3; }));
  // A task command finishes while three calls are still open, so the workers are free for other
  // work.
  EXPECT_EQ(call("acp_prompt", json{{"id", 4}, {"text", "t"}}).ok, true);
  for (const auto& call : waiting) EXPECT_FALSE(call.settled());

  // One of each ending, applied oldest first: an answer, a rejection and a dropped promise.
  deferred_->settle(Outcome(ordered("7-1")));
  deferred_->settle(Outcome(std::unexpected(ordered("no"))));
  deferred_->settle(std::nullopt);  // the work was dropped
  ASSERT_TRUE(harness_.run_until([&] {
    return waiting[0].settled() && waiting[1].settled() && waiting[2].settled();
  }));
  // The bodies ran on two workers, so which call took which answer is open;
  // each answer reached exactly one call.
  std::vector<std::string> answers;
  for (const auto& call : waiting) {
    answers.push_back((call.answer().ok ? "ok " : "rejected ") + call.answer().value.dump());
    EXPECT_EQ(call.times_settled(), 1);
  }
  // Sorting removes the dependence on thread timing. The expected list is in sorted order too:
  // "ok" comes before "rejected", and the message starting with "command" before "no".
  std::ranges::sort(answers);
  EXPECT_EQ(answers, (std::vector<std::string>{"ok \"7-1\"", "rejected \"command choose_pdf failed: the task was dropped\"",
                                               "rejected \"no\""}));
}

TEST_F(DispatchTest, CallsThatKeepAWindowsOrderWaitForItsEarlierCallsOnly) {
  PendingCall status = harness_.invoke("document-1", "git_status", json::object());
  // Waits for the git_status body before sending more, which fixes the journal order: calls from
  // different windows are not ordered against each other, so "git_log 2" could otherwise come
  // first.
  ASSERT_TRUE(harness_.run_until([&] { return deferred_->waiting() == 1; }));
  PendingCall log = harness_.invoke("document-1", "git_log", json{{"limit", 1}});
  // The bad limit makes this call fail on its arguments, yet the rejection must still wait behind
  // the two earlier calls of its window.
  PendingCall refused = harness_.invoke("document-1", "git_log", json{{"limit", "x"}});
  PendingCall other = harness_.invoke("main", "git_log", json{{"limit", 2}});
  // Another window's call goes on while the first window's status waits.
  ASSERT_TRUE(harness_.run_until([&] { return other.settled(); }));
  EXPECT_TRUE(other.answer().ok);
  EXPECT_FALSE(status.settled());
  EXPECT_FALSE(log.settled());
  EXPECT_FALSE(refused.settled());
  // "git_log 1" is absent, so the held call's body has not even started; it is not just its answer
  // that is kept back.
  EXPECT_EQ(journal_->lines(), (std::vector<std::string>{"git_status document-1", "git_log 2"}));

  deferred_->settle(Outcome(ordered("clean")));
  // The refused call is last in its window's queue, so once it has settled the two before it must
  // have settled as well, and they are checked without pumping again.
  ASSERT_TRUE(harness_.run_until([&] { return refused.settled(); }));
  EXPECT_TRUE(status.settled());
  EXPECT_TRUE(log.settled());
  EXPECT_EQ(status.answer().value, ordered("clean"));
  EXPECT_TRUE(log.answer().ok);
  // An argument error keeps its text and its place.
  EXPECT_FALSE(refused.answer().ok);
  EXPECT_EQ(refused.answer().value,
            ordered("invalid args `limit` for command `git_log`: invalid type: string \"x\", expected u64"));
  // The refused call adds no line, since its body never ran.
  EXPECT_EQ(journal_->lines(), (std::vector<std::string>{"git_status document-1", "git_log 2", "git_log 1"}));
}

TEST_F(DispatchTest, AWindowsOrderOutlivesADroppedAnswer) {
  PendingCall first = harness_.invoke("document-1", "git_status", json::object());
  ASSERT_TRUE(harness_.run_until([&] { return deferred_->waiting() == 1; }));
  // Queued behind the first call, so its body does not run and take a promise until the first call
  // has ended.
  PendingCall second = harness_.invoke("document-1", "git_status", json::object());
  deferred_->settle(std::nullopt);
  // settle() removed the first promise, so a count of 1 now belongs to the second call: the
  // dropped answer passed the turn on and let its body start.
  ASSERT_TRUE(harness_.run_until([&] { return first.settled() && deferred_->waiting() == 1; }));
  EXPECT_EQ(first.answer().value, ordered("command git_status failed: the task was dropped"));
  EXPECT_FALSE(second.settled());
  deferred_->settle(Outcome(ordered("later")));
  ASSERT_TRUE(harness_.run_until([&] { return second.settled(); }));
  EXPECT_EQ(second.answer().value, ordered("later"));
}

// A call that never answers (git waiting on a hook or a prompt) holds its
// window's turn for the bound only: the window's later calls then run, and
// the long call still answers when it ends.
class ShortTurnDispatchTest : public DispatchTest {
 protected:
  // Static because it is passed to the base constructor, which runs before any non-static member
  // of this class is initialized.
  static constexpr std::chrono::milliseconds kHold{100};
  ShortTurnDispatchTest() : DispatchTest(kHold) {}
};

TEST_F(ShortTurnDispatchTest, ACallThatNeverAnswersHoldsItsWindowsLaterCallsForTheBoundOnly) {
  // Taken before the first call is sent, so the hold cannot have started earlier. If the later
  // call waited out the full 100 ms, the time measured from here is at least that long.
  const auto sent = std::chrono::steady_clock::now();
  PendingCall hung = harness_.invoke("document-1", "git_status", json::object());
  ASSERT_TRUE(harness_.run_until([&] { return deferred_->waiting() == 1; }));
  PendingCall log = harness_.invoke("document-1", "git_log", json{{"limit", 1}});
  ASSERT_TRUE(harness_.run_until([&] { return log.settled(); })) << "the window's later call waited without an end";
  EXPECT_GE(std::chrono::steady_clock::now() - sent, kHold) << "the later call did not wait its turn";
  EXPECT_TRUE(log.answer().ok);
  // Reaching the bound gives up the window's turn but does not answer or cancel the long call.
  EXPECT_FALSE(hung.settled());

  deferred_->settle(Outcome(ordered("late")));
  ASSERT_TRUE(harness_.run_until([&] { return hung.settled(); }));
  EXPECT_EQ(hung.answer().value, ordered("late"));
  // Guards against the expired turn and the late result each settling the same call.
  EXPECT_EQ(hung.times_settled(), 1);
}

}  // namespace
}  // namespace quillora::app
