/*
 * Pins the table of commands a page can call, and the way calls and command bodies are matched to
 * it. A hand-written copy of the table is compared with the real one row by row and by position,
 * and further tests check totals, key spelling and name lookup. The dispatcher is then run with
 * every listed name and one unknown name. The last tests install bodies whose parameters do or do
 * not fit their row and compare the exact error text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/command_bodies.h"
#include "app/ipc/command_table.h"
#include "app/ipc/dispatch.h"
#include "base/runtime.h"
#include "framework/core/request.h"

namespace quillora::app {
namespace {

// The vocabulary the page relies on, row by row in table order: how each
// command runs, the context it is given, every page argument (key, type,
// optional or not) in the order taken, the module serving it and the
// form of its rejection. A mistyped key or a swapped type fails here, long
// before the body that serves the row exists.
struct Arg {
  // The views point at string literals in the table below, which live as long as the program.
  std::string_view key;
  ArgType type;
  bool optional = false;
  // Filled only by record and enumeration; describe leaves it out when it is empty.
  std::string_view type_name = {};
  // The accepted words of an enumeration, in order. Since describe writes them out one after
  // another, reordering them counts as a difference.
  std::vector<std::string_view> values = {};
};

// These small builders make a row read like a parameter list. Each yields a required argument;
// wrapping it in opt makes it optional.
Arg string(std::string_view key) { return {key, ArgType::String}; }
Arg strings(std::string_view key) { return {key, ArgType::Strings}; }
Arg flag(std::string_view key) { return {key, ArgType::Bool}; }
Arg u16(std::string_view key) { return {key, ArgType::U16}; }
Arg u32(std::string_view key) { return {key, ArgType::U32}; }
Arg u64(std::string_view key) { return {key, ArgType::U64}; }
Arg bytes(std::string_view key) { return {key, ArgType::Bytes}; }
Arg value(std::string_view key) { return {key, ArgType::Json}; }
Arg channel(std::string_view key) { return {key, ArgType::Channel}; }
Arg record(std::string_view key, std::string_view type_name) { return {key, ArgType::Record, false, type_name}; }
Arg enumeration(std::string_view key, std::string_view type_name, std::vector<std::string_view> values) {
  return {key, ArgType::Enumeration, false, type_name, std::move(values)};
}
// Works on its own copy and returns it, so it can wrap any builder: opt(strings("paths")) is an
// optional list of strings with the key paths.
Arg opt(Arg arg) {
  arg.optional = true;
  return arg;
}

// One expected table entry. The members are filled by position, so their order here has to match
// the order of the values in kExpected.
struct Row {
  std::string_view name;
  Runs runs;
  // A set of bits saying which of app, window and request the body receives ahead of its page
  // arguments.
  std::uint8_t context;
  std::vector<Arg> args;
  Module module;
  Rejects rejects;
  // Comes last with a default, so only rows that keep a window's order need to spell it out.
  bool in_window_order = false;
};

// Short aliases that keep a table row to one line where possible.
constexpr Runs N = Runs::Now;
constexpr Runs K = Runs::Task;
constexpr bool kInOrder = true;
constexpr std::uint8_t kNone = kNoContext;
// Context bits combine with or, and the comparison is for equality, so a row with an extra bit
// fails just as one with a missing bit does.
constexpr std::uint8_t kAppWindow = kApp | kWindow;
constexpr std::uint8_t kAll = kApp | kWindow | kRequest;
constexpr Rejects Text = Rejects::Text;
constexpr Rejects Json = Rejects::Json;
constexpr Rejects Code = Rejects::Code;
constexpr Rejects Never = Rejects::Never;
constexpr Module Shell = Module::Shell;
constexpr Module Diagnostics = Module::Diagnostics;
constexpr Module Doc = Module::CommandsDoc;
constexpr Module Present = Module::CommandsPresent;
constexpr Module Speech = Module::Speech;
constexpr Module Acp = Module::Acp;
constexpr Module Terminal = Module::CommandsTerminal;
constexpr Module Agent = Module::CommandsAgent;
constexpr Module Chatgpt = Module::CommandsChatgpt;
constexpr Module Git = Module::CommandsGit;
constexpr Module Updater = Module::Updater;

// Order matters, since entry i is compared with entry i of the real table; a new command must go
// in at the same position in both. As an example, git_commit reads: a task, given app and window,
// taking a required string message and an optional list of strings paths, served by CommandsGit,
// rejecting with text, and kept in window order. Adding or moving a row also affects the totals
// checked further down.
const std::vector<Row> kExpected = {
    {"acp_stop", N, kAppWindow, {u32("id")}, Acp, Never},
    {"acp_permission", N, kAppWindow, {u32("id"), u32("ticket"), flag("allow")}, Acp, Text},
    {"acp_cancel", N, kAppWindow, {u32("id")}, Acp, Text},
    {"acp_prompt", K, kAppWindow, {u32("id"), string("text")}, Acp, Text},
    {"acp_start", K, kAppWindow, {channel("events")}, Acp, Text},
    {"acp_forget_custom", K, kApp, {}, Acp, Text},
    {"acp_save_custom", K, kAppWindow, {string("program"), strings("args")}, Acp, Text},
    {"acp_choose", K, kApp, {enumeration("choice", "Choice", {"off", "antigravity", "custom"})}, Acp, Text},
    {"acp_agents", K, kApp, {}, Acp, Text},
    {"terminal_launch_agent", K, kAppWindow,
     {u32("id"), enumeration("preset", "AgentCli", {"claude", "codex", "gemini"})}, Terminal, Text},
    {"terminal_agent_clis", K, kAppWindow, {}, Terminal, Text},
    {"terminal_kill", K, kAppWindow, {u32("id")}, Terminal, Text},
    {"terminal_resize", N, kAppWindow, {u32("id"), u16("columns"), u16("rows")}, Terminal, Text},
    {"terminal_write", N, kAppWindow, {u32("id"), bytes("bytes")}, Terminal, Text},
    {"terminal_spawn", K, kAppWindow, {u16("columns"), u16("rows"), channel("events")}, Terminal, Text},
    {"terminal_focus", N, kWindow, {flag("focused")}, Terminal, Text},
    {"desktop_set_menu_memos_shown", N, kApp, {flag("shown")}, Shell, Text},
    {"desktop_set_menu_language", N, kApp, {string("language")}, Shell, Text},
    // The folder command takes the app to reach the blocking pool; the page
    // sends and receives the same either way.
    {"open_diagnostics_folder", K, kApp, {}, Diagnostics, Text},
    {"diagnostics_report", N, kWindow, {record("report", "PageReport")}, Diagnostics, Never},
    {"diagnostics_heartbeat", N, kWindow, {record("beat", "Heartbeat")}, Diagnostics, Never},
    {"desktop_restart_app", K, kApp, {}, Updater, Text},
    {"desktop_install_update", K, kApp, {}, Updater, Text},
    {"desktop_check_update", K, kApp, {}, Updater, Text},
    {"speech_clear_cache", K, kApp, {}, Speech, Json},
    {"speech_cache_size", K, kApp, {}, Speech, Json},
    {"speech_test", K, kApp, {string("text"), value("settings")}, Speech, Json},
    {"speech_cached", K, kApp, {value("parts")}, Speech, Json},
    {"speech_media_export", K, kAll, {}, Speech, Json},
    {"speech_cancel", N, kWindow, {string("requestId")}, Speech, Json},
    {"speech_measure", K, kAppWindow, {value("pages"), opt(string("requestId"))}, Speech, Json},
    {"speech_synthesize", K, kAppWindow, {value("parts"), opt(string("requestId"))}, Speech, Json},
    {"speech_configure", K, kApp, {value("settings")}, Speech, Json},
    {"speech_settings", K, kApp, {}, Speech, Json},
    // The assistant's commands take the app to reach the blocking pool, as
    // the folder command does.
    {"agent_local_ask", K, kApp, {string("baseUrl"), record("request", "ChatGptAskRequest")}, Chatgpt, Text},
    {"agent_local_models", K, kApp, {string("baseUrl")}, Chatgpt, Text},
    {"chatgpt_ask", K, kApp, {record("request", "ChatGptAskRequest")}, Chatgpt, Text},
    {"chatgpt_sign_out", K, kApp, {}, Chatgpt, Text},
    {"chatgpt_sign_in", K, kApp, {}, Chatgpt, Text},
    {"chatgpt_status", K, kApp, {}, Chatgpt, Text},
    {"git_switch_branch", K, kAppWindow, {string("name")}, Git, Text},
    {"git_create_branch", K, kAppWindow, {string("name")}, Git, Text},
    {"git_list_branches", K, kAppWindow, {}, Git, Text},
    {"git_commit_diff", K, kAppWindow, {string("sha")}, Git, Text, kInOrder},
    {"git_log", K, kAppWindow, {opt(u64("limit"))}, Git, Text, kInOrder},
    {"github_account", K, kApp,
     {enumeration("action", "GitHubAccountAction", {"status", "connect", "cancel", "openDevice", "disconnect"}),
      opt(string("login"))},
     Git, Code},
    {"github_local_status", K, kApp, {}, Git, Text},
    {"git_clone", K, kAppWindow, {string("url")}, Git, Text},
    {"git_set_remote", K, kAppWindow, {string("url")}, Git, Text, kInOrder},
    {"git_init", K, kAppWindow, {}, Git, Text, kInOrder},
    // Pull and push wait on the network: they run as tasks so that a stalled
    // remote holds no window (moved on purpose by the network git work).
    {"git_pull", K, kAppWindow, {}, Git, Text},
    {"git_push", K, kAppWindow, {}, Git, Text},
    {"git_commit", K, kAppWindow, {string("message"), opt(strings("paths"))}, Git, Text, kInOrder},
    {"git_discard_file", K, kAppWindow, {string("path")}, Git, Text, kInOrder},
    {"git_diff", K, kAppWindow, {string("path")}, Git, Text, kInOrder},
    {"git_status", K, kAppWindow, {}, Git, Text, kInOrder},
    {"git_stop", N, kAppWindow, {}, Git, Text},
    {"desktop_save_begin", K, kAppWindow, {}, Git, Text},
    {"desktop_save_end", N, kApp, {u64("ticket")}, Git, Never},
    {"agent_mcp_respond", N, kApp, {string("requestId"), value("response")}, Agent, Never},
    {"agent_list_remembered_mcp_clients", N, kApp, {}, Agent, Never},
    {"agent_set_mcp_setup", K, kAppWindow,
     {enumeration("client", "ClientId", {"claudeDesktop", "claudeCode", "codex", "cursor", "antigravity"}),
      flag("register")},
     Agent, Text},
    {"agent_list_mcp_setups", K, kAppWindow, {}, Agent, Text},
    {"agent_mcp_info", N, kApp, {}, Agent, Never},
    {"agent_forget_remembered", K, kApp, {string("clientName")}, Agent, Text},
    {"agent_set_permissions", N, kApp,
     {string("connectionId"), record("permissions", "AgentPermissions"), flag("readOnly")}, Agent, Never},
    {"agent_disconnect_client", N, kApp, {string("connectionId")}, Agent, Never},
    {"agent_approve_client", K, kApp, {string("connectionId"), flag("approved"), flag("remember")}, Agent, Text},
    {"agent_list_clients", N, kApp, {}, Agent, Never},
    {"agent_set_exposure", N, kAppWindow,
     {flag("exposed"), opt(string("document")), opt(string("title")), opt(u64("pageCount")), opt(string("digest")),
      opt(flag("dirty"))},
     Agent, Never},
    {"forget_pdf", N, kAppWindow, {string("ticket")}, Present, Never},
    {"write_pdf", K, kAll, {}, Present, Text},
    {"choose_pdf", K, kAppWindow, {string("name")}, Present, Text},
    {"end_presenting", K, kAppWindow, {}, Present, Text},
    {"present", K, kAppWindow, {opt(string("url")), opt(string("audience")), opt(string("presenter"))}, Present, Text},
    {"list_displays", N, kWindow, {}, Present, Never},
    {"save_document_as", K, kAppWindow, {string("name"), string("content")}, Doc, Text},
    {"new_document", K, kAppWindow, {opt(string("name")), opt(string("content"))}, Doc, Text},
    {"desktop_open_theme", K, kAppWindow, {string("reference")}, Doc, Text},
    {"desktop_chooser_drops", N, kAppWindow, {flag("open")}, Doc, Never},
    {"desktop_note_recent", K, kAppWindow,
     {opt(string("title")), opt(u32("pageCount")), opt(string("previewSource")), opt(string("previewImage"))}, Doc, Never,
     kInOrder},
    {"desktop_forget_recent", K, kApp, {string("path")}, Doc, Text},
    {"desktop_open_recent_path", K, kAppWindow, {string("path")}, Doc, Text},
    {"desktop_list_recent", K, kApp, {}, Doc, Never, kInOrder},
    {"reveal_document_in_finder", K, kAppWindow, {}, Doc, Text},
    {"desktop_window_ready", N, kWindow, {enumeration("view", "FirstView", {"home", "document"})}, Shell, Never},
    {"desktop_hand_over", N, kWindow,
     {enumeration("state", "HandOverState", {"settled", "saving", "keep", "nothing-to-save", "saved", "failed"}), opt(string("content"))},
     Shell, Never},
    {"keep_unsaved_copy", K, kAppWindow, {string("content")}, Doc, Text},
    {"keep_disk_copy", K, kAppWindow, {}, Doc, Text},
    {"desktop_kept_copies", K, kApp, {}, Doc, Never},
    {"open_document", N, kAppWindow, {}, Doc, Never},
};

// Turns an argument into one line of text so that a mismatch prints readably. For the view
// argument of desktop_window_ready the result is "view type", the number of the enumeration type,
// then "required FirstView 'home' 'document'".
std::string describe(const ArgRow& arg) {
  std::string out = std::string(arg.key) + " type " + std::to_string(static_cast<int>(arg.type)) +
                     (arg.optional ? " optional" : " required");
  if (!arg.type_name.empty()) out += " " + std::string(arg.type_name);
  for (auto value : arg.values) out += " '" + std::string(value) + "'";
  return out;
}
// Converts to the table's own row type first, so both sides go through the same formatting and can
// differ only in content.
std::string describe(const Arg& arg) {
  return describe(ArgRow{arg.key, arg.type, arg.optional, arg.type_name, arg.values});
}

TEST(CommandTable, EveryRowHasItsNameRunsContextArgumentsServerAndRejection) {
  auto table = command_table();
  // Must be fatal: the loop indexes both lists with the same i, and unequal sizes would run past
  // the end of the shorter one.
  ASSERT_EQ(table.size(), kExpected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CommandRow& row = table[i];
    const Row& expected = kExpected[i];
    // Names the row in each failure below it, as the checks themselves print only the differing
    // values.
    SCOPED_TRACE(::testing::Message() << "position " << i << " " << expected.name);
    EXPECT_EQ(row.name, expected.name);
    EXPECT_EQ(row.runs, expected.runs);
    EXPECT_EQ(row.context, expected.context);
    // The folder name of the actual row is added because the bare enum value says little in a
    // failure message.
    EXPECT_EQ(row.module, expected.module) << module_folder(row.module);
    EXPECT_EQ(row.rejects, expected.rejects);
    EXPECT_EQ(row.in_window_order, expected.in_window_order);
    // Comparing whole lists of descriptions covers count, order, key, type, optionality, type name
    // and accepted words in a single check.
    std::vector<std::string> actual_args;
    std::vector<std::string> expected_args;
    for (const auto& arg : row.args) actual_args.push_back(describe(arg));
    for (const auto& arg : expected.args) expected_args.push_back(describe(arg));
    EXPECT_EQ(actual_args, expected_args);
  }
}

// Repeats the name and run mode checks on their own, then adds totals. The totals are literals, so
// changing a row in both tables alike still fails here until the numbers are changed too.
TEST(CommandTable, HoldsExactlyTheCommandsInOrderWithHowTheyRun) {
  auto table = command_table();
  ASSERT_EQ(table.size(), kExpected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, kExpected[i].name) << "position " << i;
    EXPECT_EQ(table[i].runs, kExpected[i].runs) << table[i].name;
  }
  // Every git command, the ChatGPT status, the MCP set-up rows and the
  // recent list and note run as tasks; the git commands that read or change
  // a window's repository, and the recent list and note, keep a window's
  // order. A page's word on its edits, the stop of a window's git and the
  // end of a save's turn run at once; the copies kept beside a deck, their
  // list and the start of a save's turn are tasks, and so are the rows that save
  // with flushes (approving and forgetting a bridge client, forgetting a
  // recent entry): a row that runs at once answers from its own body.
  auto now = std::ranges::count_if(table, [](const CommandRow& row) { return row.runs == Runs::Now; });
  EXPECT_EQ(now, 26);
  // The two figures add up to the 91 rows of the table. The cast keeps the subtraction signed, to
  // match the signed count.
  EXPECT_EQ(static_cast<long>(table.size()) - now, 65);
  // Eight git rows plus desktop_note_recent and desktop_list_recent. In kExpected all ten run as
  // tasks.
  auto ordered = std::ranges::count_if(table, [](const CommandRow& row) { return row.in_window_order; });
  EXPECT_EQ(ordered, 10);
}

// Checks both directions: a key that is not purely a to z must be in the list, and each listed key
// must still be used by some row, so the list cannot go stale.
TEST(CommandTable, ArgumentKeysAreOneWordOrTwoWordCamelCase) {
  const std::vector<std::string_view> kTwoWordKeys = {"pageCount", "previewSource", "previewImage", "requestId",
                                                      "clientName", "connectionId", "readOnly", "baseUrl"};
  std::vector<std::string_view> two_word;
  for (const auto& row : command_table()) {
    for (const auto& arg : row.args) {
      bool lower = std::ranges::all_of(arg.key, [](char c) { return c >= 'a' && c <= 'z'; });
      // Repeats are harmless, as with requestId, which several rows take: the vector is only
      // searched, never counted.
      if (!lower) two_word.push_back(arg.key);
      EXPECT_TRUE(lower || std::ranges::find(kTwoWordKeys, arg.key) != kTwoWordKeys.end())
          << row.name << " key " << arg.key;
    }
  }
  for (auto key : kTwoWordKeys) EXPECT_NE(std::ranges::find(two_word, key), two_word.end()) << key;
}

// Comparing complete maps means that a module absent from this list fails as well, not just a
// wrong number. The counts sum to 91, the size of the table, so moving a command between modules
// changes two of them.
TEST(CommandTable, ServingModuleCounts) {
  std::map<std::string_view, int> by_module;
  for (const auto& row : command_table()) ++by_module[module_folder(row.module)];
  EXPECT_EQ(by_module, (std::map<std::string_view, int>{{"shell", 4},
                                                        {"diagnostics", 3},
                                                        {"commands_doc", 13},
                                                        {"commands_present", 6},
                                                        {"speech", 10},
                                                        {"acp", 9},
                                                        {"commands_terminal", 7},
                                                        {"commands_agent", 11},
                                                        {"commands_chatgpt", 6},
                                                        {"commands_git", 19},
                                                        {"updater", 3}}));
}

TEST(CommandTable, OnlyTheTwoRequestTakersAndTheTwoChannelsHaveThem) {
  std::vector<std::string_view> request_takers;
  std::vector<std::string_view> channel_users;
  for (const auto& row : command_table()) {
    // A bit test rather than equality, since both rows that take the request also take the app and
    // the window.
    if (row.context & kRequest) {
      request_takers.push_back(row.name);
      // A command given the request itself declares no page arguments.
      EXPECT_TRUE(row.args.empty()) << row.name;
    }
    for (const auto& arg : row.args) {
      if (arg.type == ArgType::Channel) {
        channel_users.push_back(row.name);
        // Both channel commands share one key, so a new one has to use events too.
        EXPECT_EQ(arg.key, "events");
      }
    }
  }
  // Order is ignored but the number of entries is not; likewise, a row with two channels would be
  // listed twice below and fail.
  EXPECT_THAT(request_takers, ::testing::UnorderedElementsAre("speech_media_export", "write_pdf"));
  EXPECT_THAT(channel_users, ::testing::UnorderedElementsAre("acp_start", "terminal_spawn"));
}

// Each expected name must be found, and near misses must not be. The misses cover the empty name,
// changed case, a space at either end, one character too few or too many, a longer name that
// starts with a real one, and a name in the framework's plugin form.
TEST(CommandTable, FindMatchesExactBytesOnly) {
  for (const auto& expected : kExpected) {
    const CommandRow* row = find_command(expected.name);
    // Fatal because the next line dereferences the pointer.
    ASSERT_NE(row, nullptr) << expected.name;
    EXPECT_EQ(row->name, expected.name);
  }
  for (std::string_view name : {"", "ACP_STOP", "Acp_stop", "acp_stop ", " acp_stop", "acp_sto", "acp_stopp",
                                "open_documents", "plugin:window|start_dragging"}) {
    EXPECT_EQ(find_command(name), nullptr) << "'" << name << "'";
  }
}

// Every command is taken by the dispatcher (whatever then becomes of the
// call) and every other name is left for the framework.
TEST(DispatchCommand, TakesEveryCommandAndNothingElse) {
  // No body is installed, so this shows that a name is claimed on the strength of the table alone,
  // whether or not anything is there to serve it.
  auto bodies = std::make_shared<const CommandBodies>();
  base::Runtime runtime(base::Runtime::Options{.workers = 2});
  auto make_request = [](std::string command, std::shared_ptr<int> answers) {
    framework::Request request;
    request.command = std::move(command);
    // An empty object, so arguments that a row requires are absent; the dispatcher must claim the
    // call even so.
    request.payload = nlohmann::json::object();
    // Built from request.command because the parameter was moved from two lines earlier. The
    // callback holds its own share of the counter, so an answer that arrives after the loop has
    // moved on still has somewhere to write.
    request.responder = framework::Responder(request.command, [answers](framework::IpcAnswer) { ++*answers; });
    return request;
  };
  for (const auto& row : kExpected) {
    auto answers = std::make_shared<int>(0);
    framework::Request request = make_request(std::string(row.name), answers);
    EXPECT_TRUE(dispatch_command(bodies, runtime, request)) << row.name;
  }
  auto answers = std::make_shared<int>(0);
  framework::Request unknown = make_request("acp_stop_all", answers);
  // This name begins with the real command acp_stop, so a match on the prefix would wrongly claim
  // it.
  EXPECT_FALSE(dispatch_command(bodies, runtime, unknown));
  EXPECT_TRUE(unknown.responder.pending()) << "an unknown name is left unanswered for the framework";
  // A refused request must keep its command text, because the framework still has to route it by
  // that name.
  EXPECT_EQ(unknown.command, "acp_stop_all");
  runtime.shutdown();
}

// A subsystem's body must fit its row; mistakes are caught when it is
// installed, not when the page calls.
struct SignatureCase {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits or underscores.
  std::string name;
  // Returns the result of the set call unchanged, so the test sees exactly what an installing
  // module would see.
  std::function<std::expected<void, std::string>(CommandBodies&)> install;
  std::string error;  // empty: accepted
};

class BodySignatures : public ::testing::TestWithParam<SignatureCase> {};

// Each case starts from an empty set of bodies, so no case depends on what another installed.
TEST_P(BodySignatures, AreCheckedAgainstTheRow) {
  CommandBodies bodies;
  auto installed = GetParam().install(bodies);
  if (GetParam().error.empty()) {
    // The message is evaluated only when the check fails, so error() is not read from a result
    // that holds none.
    EXPECT_TRUE(installed) << installed.error();
  } else {
    // Fatal, because reading error() from a successful result would be undefined behaviour.
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), GetParam().error);
  }
}

using framework::AppHandle;
using framework::Window;

// One case fits and the other five each break one rule. Except for Fits, the text after the lambda
// is the full error expected, so rewording a message means changing it here as well. In
// WrongCount, acp_stop needs app, window and id, three parameters in all, and the body has one.
// The bodies only return nullptr because nothing calls them: just their parameter types are
// examined.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodySignatures,
    ::testing::Values(
        SignatureCase{"Fits",
                      [](CommandBodies& b) {
                        // Follows the git_log row: app and window for the context, then an
                        // optional 64-bit value for limit.
                        return b.set("git_log", [](AppHandle, Window, std::optional<std::uint64_t>) -> Outcome {
                          return nullptr;
                        });
                      },
                      ""},
        SignatureCase{"UnknownName",
                      [](CommandBodies& b) { return b.set("git_logs", [](AppHandle) -> Outcome { return nullptr; }); },
                      "no command named `git_logs`"},
        SignatureCase{"OptionalTakenAsRequired",
                      [](CommandBodies& b) {
                        // Same width but not optional. A page may leave limit out, and a plain
                        // integer could not express that, so the mismatch is an error.
                        return b.set("git_log", [](AppHandle, Window, std::uint64_t) -> Outcome { return nullptr; });
                      },
                      "`git_log`: the parameter for `limit` must be optional u64"},
        SignatureCase{"WrongWidth",
                      [](CommandBodies& b) {
                        // The context and the 32-bit id fit; columns is the first parameter that
                        // does not, being 32 bits wide where the row says u16, so the error names
                        // that key.
                        return b.set("terminal_resize", [](AppHandle, Window, std::uint32_t, std::uint32_t,
                                                           std::uint16_t) -> Outcome { return nullptr; });
                      },
                      "`terminal_resize`: the parameter for `columns` must be u16"},
        SignatureCase{"MissingContext",
                      [](CommandBodies& b) {
                        // Three parameters is the right number for acp_stop, so the count alone
                        // cannot catch this. The second stands where the window belongs, and the
                        // message counts positions from one.
                        return b.set("acp_stop", [](AppHandle, std::uint32_t, std::uint32_t) -> Outcome {
                          return nullptr;
                        });
                      },
                      "`acp_stop`: parameter 2 must be its context argument"},
        SignatureCase{"WrongCount",
                      [](CommandBodies& b) { return b.set("acp_stop", [](AppHandle) -> Outcome { return nullptr; }); },
                      "`acp_stop` takes 2 context and 1 page arguments, the body 1 in all"}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

// A module's installs: one body that does not fit its row is the module's
// error, and the bodies after it are installed all the same.
TEST(Installs, RunEveryInstallAndAnswerTheFirstFailure) {
  CommandBodies bodies;
  Installs install;
  // With nothing installed yet the result is success, so a module without bodies reports no error.
  EXPECT_TRUE(install.result());
  // The set call is evaluated before its result is handed over, so collecting a failure cannot
  // stop the installs that follow.
  install(bodies.set("acp_stop", [](AppHandle) -> Outcome { return nullptr; }));
  install(bodies.set("git_logs", [](AppHandle) -> Outcome { return nullptr; }));
  install(bodies.set("git_init", [](AppHandle, Window) -> Outcome { return nullptr; }));
  ASSERT_FALSE(install.result());
  // The error from acp_stop stays even though git_logs fails after it with a different message.
  EXPECT_EQ(install.result().error(), "`acp_stop` takes 2 context and 1 page arguments, the body 1 in all");
  // Installed after two failures, and still present.
  EXPECT_NE(bodies.find(*find_command("git_init")), nullptr);
  // A rejected body leaves nothing behind, so the command remains without one.
  EXPECT_EQ(bodies.find(*find_command("acp_stop")), nullptr);
}

}  // namespace
}  // namespace quillora::app
