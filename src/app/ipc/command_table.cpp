/*
 * Declares as constant data the commands a page can call: how each runs, which context and page
 * arguments it takes, which module serves it and how it rejects. Argument lists are defined first,
 * because several rows share one, and the table then names them. CommandBodies checks every
 * installed body against its row and reads arguments in the listed order, so a change to a list
 * has to be made together with the body and the page's call. Lookup by name goes through a map
 * built on first use, which points back into the same table.
 */
#include "app/ipc/command_table.h"

#include <array>
#include <unordered_map>

namespace quillora::app {

namespace {

using T = ArgType;

// An argument the page must send. The type name and the value list stay empty, since a built-in
// type needs neither.
constexpr ArgRow req(std::string_view key, ArgType type) { return ArgRow{key, type, false, {}, {}}; }
// An argument the page may leave out. The body must declare it as std::optional of the same type:
// check_signature compares the optional flag too, so changing req to opt makes a body with the
// plain type fail to install.
constexpr ArgRow opt(std::string_view key, ArgType type) { return ArgRow{key, type, true, {}, {}}; }
// `name` stands for a type of the serving module. It is not compared with the body's parameter,
// for which check_signature only asks that it is not one of the built-in types.
constexpr ArgRow record(std::string_view key, std::string_view name) { return ArgRow{key, T::Record, false, name, {}}; }
// The value lists passed in are the arrays at namespace level below, which last for the whole run,
// so a view of them does not dangle.
constexpr ArgRow enumeration(std::string_view key, std::string_view name, std::span<const std::string_view> values) {
  return ArgRow{key, T::Enumeration, false, name, values};
}

// Enumerations, with their values as the page writes them.
constexpr std::array<std::string_view, 3> kChoice = {"off", "antigravity", "custom"};
constexpr std::array<std::string_view, 3> kAgentCli = {"claude", "codex", "gemini"};
constexpr std::array<std::string_view, 5> kGitHubAccountAction = {"status", "connect", "cancel", "openDevice",
                                                                  "disconnect"};
constexpr std::array<std::string_view, 5> kClientId = {"claudeDesktop", "claudeCode", "codex", "cursor",
                                                       "antigravity"};
constexpr std::array<std::string_view, 2> kFirstView = {"home", "document"};
constexpr std::array<std::string_view, 6> kHandOverState = {"settled", "saving", "keep", "nothing-to-save", "saved", "failed"};

// Argument lists, in the order they are taken.
constexpr std::array kId = {req("id", T::U32)};
// `id` and `ticket` are both U32, so a body that declares them the other way round still passes
// the signature check. Its parameters have to follow this order by hand.
constexpr std::array kAcpPermission = {req("id", T::U32), req("ticket", T::U32), req("allow", T::Bool)};
constexpr std::array kAcpPrompt = {req("id", T::U32), req("text", T::String)};
constexpr std::array kEvents = {req("events", T::Channel)};
constexpr std::array kAcpSaveCustom = {req("program", T::String), req("args", T::Strings)};
constexpr std::array kAcpChoose = {enumeration("choice", "Choice", kChoice)};
constexpr std::array kTerminalLaunchAgent = {req("id", T::U32), enumeration("preset", "AgentCli", kAgentCli)};
// Columns come before rows, here and in kTerminalSpawn. Both are U16, so the signature check
// cannot notice a body that swaps them.
constexpr std::array kTerminalResize = {req("id", T::U32), req("columns", T::U16), req("rows", T::U16)};
constexpr std::array kTerminalWrite = {req("id", T::U32), req("bytes", T::Bytes)};
constexpr std::array kTerminalSpawn = {req("columns", T::U16), req("rows", T::U16), req("events", T::Channel)};
constexpr std::array kShown = {req("shown", T::Bool)};
constexpr std::array kFocused = {req("focused", T::Bool)};
constexpr std::array kLanguage = {req("language", T::String)};
constexpr std::array kReport = {record("report", "PageReport")};
constexpr std::array kBeat = {record("beat", "Heartbeat")};
// A Json argument reaches the body as a plain nlohmann::json value, so checking what is inside it
// is left to the body, unlike a record, which is read into its own type first.
constexpr std::array kSpeechTest = {req("text", T::String), req("settings", T::Json)};
constexpr std::array kParts = {req("parts", T::Json)};
constexpr std::array kRequestId = {req("requestId", T::String)};
// `requestId` may be missing here and in kSpeechSynthesize, while speech_cancel requires one: a
// call sent without it leaves a later cancel no id to name.
constexpr std::array kSpeechMeasure = {req("pages", T::Json), opt("requestId", T::String)};
constexpr std::array kSpeechSynthesize = {req("parts", T::Json), opt("requestId", T::String)};
constexpr std::array kSettings = {req("settings", T::Json)};
// The keys are the names looked up in the page's payload. Renaming one here without the page makes
// a required argument unreadable, and the call is rejected before the body runs.
constexpr std::array kLocalModelAsk = {req("baseUrl", T::String), record("request", "ChatGptAskRequest")};
constexpr std::array kBaseUrl = {req("baseUrl", T::String)};
constexpr std::array kChatGptAsk = {record("request", "ChatGptAskRequest")};
constexpr std::array kName = {req("name", T::String)};
constexpr std::array kSha = {req("sha", T::String)};
// When the page sends no limit the body gets an empty optional and has to settle the number
// itself; the table holds no default values.
constexpr std::array kLimit = {opt("limit", T::U64)};
// The table cannot tie `login` to particular actions, so the body must be ready for each action
// both with and without it.
constexpr std::array kGitHubAccount = {enumeration("action", "GitHubAccountAction", kGitHubAccountAction),
                                       opt("login", T::String)};
constexpr std::array kUrl = {req("url", T::String)};
constexpr std::array kGitCommit = {req("message", T::String), opt("paths", T::Strings)};
constexpr std::array kPath = {req("path", T::String)};
constexpr std::array kMcpRespond = {req("requestId", T::String), req("response", T::Json)};
constexpr std::array kMcpSetup = {enumeration("client", "ClientId", kClientId), req("register", T::Bool)};
constexpr std::array kClientName = {req("clientName", T::String)};
constexpr std::array kSetPermissions = {req("connectionId", T::String), record("permissions", "AgentPermissions"),
                                        req("readOnly", T::Bool)};
constexpr std::array kConnectionId = {req("connectionId", T::String)};
// Two Bool arguments in a row: a body that swaps `approved` and `remember` would still install, so
// keep its parameters in this order.
constexpr std::array kApprove = {req("connectionId", T::String), req("approved", T::Bool), req("remember", T::Bool)};
// A call with `exposed` alone is accepted, and the body then gets five empty optionals.
// `pageCount` is U64 here but U32 in kNoteRecent; widths are compared exactly, so each body must
// use the one from its own list.
constexpr std::array kSetExposure = {req("exposed", T::Bool),   opt("document", T::String), opt("title", T::String),
                                     opt("pageCount", T::U64),  opt("digest", T::String),   opt("dirty", T::Bool)};
constexpr std::array kTicket = {req("ticket", T::String)};
// Three optional strings that only their position tells apart in the body, so the signature check
// cannot catch a mix-up. With all three missing the call still reaches the body.
constexpr std::array kPresentArgs = {opt("url", T::String), opt("audience", T::String), opt("presenter", T::String)};
constexpr std::array kSaveAs = {req("name", T::String), req("content", T::String)};
constexpr std::array kNewDocument = {opt("name", T::String), opt("content", T::String)};
constexpr std::array kReference = {req("reference", T::String)};
constexpr std::array kOpen = {req("open", T::Bool)};
constexpr std::array kNoteRecent = {opt("title", T::String), opt("pageCount", T::U32), opt("previewSource", T::String),
                                    opt("previewImage", T::String)};
constexpr std::array kView = {enumeration("view", "FirstView", kFirstView)};
constexpr std::array kHandOver = {enumeration("state", "HandOverState", kHandOverState), opt("content", T::String)};
// A number, where the PDF commands' `ticket` in kTicket is a string; a body written for one list
// does not fit a row that uses the other.
constexpr std::array kSaveTicket = {req("ticket", T::U64)};
constexpr std::array kContent = {req("content", T::String)};

// The mask says which context arguments a body takes, not their order: check_signature expects
// app, then window, then request, ahead of the page arguments.
constexpr std::uint8_t kAppWindow = kApp | kWindow;
// The rows with this mask have empty argument lists. Taking the request moves the payload and
// headers out of the call, and context arguments are taken before page arguments, so such a body
// reads what it needs from CallRequest itself.
constexpr std::uint8_t kAll = kApp | kWindow | kRequest;

constexpr Runs kNow = Runs::Now;
// For commands that may wait on a disk, a child process, the network or the user: as a task, the
// work does not hold the window.
constexpr Runs kTask = Runs::Task;
constexpr Rejects kText = Rejects::Text;
constexpr Rejects kJson = Rejects::Json;
constexpr Rejects kCode = Rejects::Code;
constexpr Rejects kNever = Rejects::Never;
// The last field of a row. Rows that leave it out take the field's default, so a command whose
// answers must keep a window's sending order has to ask for it here.
constexpr bool kInOrder = true;

constexpr Module kShell = Module::Shell;
constexpr Module kDiagnostics = Module::Diagnostics;
constexpr Module kDoc = Module::CommandsDoc;
constexpr Module kPresent = Module::CommandsPresent;
constexpr Module kSpeech = Module::Speech;
constexpr Module kAcp = Module::Acp;
constexpr Module kTerminal = Module::CommandsTerminal;
// The bridge clients' agent_ commands; the local model's agent_local_ ones
// are kChatgpt's.
constexpr Module kAgent = Module::CommandsAgent;
constexpr Module kChatgpt = Module::CommandsChatgpt;
constexpr Module kGit = Module::CommandsGit;
constexpr Module kUpdater = Module::Updater;

// Take `git_log`: it runs as a task, and its body takes the app handle, the window and an optional
// 64-bit limit, 2 + 1 = 3 parameters. The size is written out, so a surplus row fails to compile,
// while a size larger than the list would be filled up with value-initialised rows; change it
// along with the rows. Their order carries no meaning of its own, since positions are worked out
// from row addresses at run time, but names must be unique.
const std::array<CommandRow, 91> kTable = {{
    {"acp_stop", kNow, kAppWindow, kId, kAcp, kNever},
    {"acp_permission", kNow, kAppWindow, kAcpPermission, kAcp, kText},
    {"acp_cancel", kNow, kAppWindow, kId, kAcp, kText},
    {"acp_prompt", kTask, kAppWindow, kAcpPrompt, kAcp, kText},
    {"acp_start", kTask, kAppWindow, kEvents, kAcp, kText},
    {"acp_forget_custom", kTask, kApp, {}, kAcp, kText},
    {"acp_save_custom", kTask, kAppWindow, kAcpSaveCustom, kAcp, kText},
    {"acp_choose", kTask, kApp, kAcpChoose, kAcp, kText},
    {"acp_agents", kTask, kApp, {}, kAcp, kText},
    {"terminal_launch_agent", kTask, kAppWindow, kTerminalLaunchAgent, kTerminal, kText},
    {"terminal_agent_clis", kTask, kAppWindow, {}, kTerminal, kText},
    {"terminal_kill", kTask, kAppWindow, kId, kTerminal, kText},
    {"terminal_resize", kNow, kAppWindow, kTerminalResize, kTerminal, kText},
    {"terminal_write", kNow, kAppWindow, kTerminalWrite, kTerminal, kText},
    {"terminal_spawn", kTask, kAppWindow, kTerminalSpawn, kTerminal, kText},
    {"terminal_focus", kNow, kWindow, kFocused, kTerminal, kText},
    {"desktop_set_menu_memos_shown", kNow, kApp, kShown, kShell, kText},
    {"desktop_set_menu_language", kNow, kApp, kLanguage, kShell, kText},
    {"open_diagnostics_folder", kTask, kApp, {}, kDiagnostics, kText},
    {"diagnostics_report", kNow, kWindow, kReport, kDiagnostics, kNever},
    {"diagnostics_heartbeat", kNow, kWindow, kBeat, kDiagnostics, kNever},
    {"desktop_restart_app", kTask, kApp, {}, kUpdater, kText},
    {"desktop_install_update", kTask, kApp, {}, kUpdater, kText},
    {"desktop_check_update", kTask, kApp, {}, kUpdater, kText},
    {"speech_clear_cache", kTask, kApp, {}, kSpeech, kJson},
    {"speech_cache_size", kTask, kApp, {}, kSpeech, kJson},
    {"speech_test", kTask, kApp, kSpeechTest, kSpeech, kJson},
    {"speech_cached", kTask, kApp, kParts, kSpeech, kJson},
    {"speech_media_export", kTask, kAll, {}, kSpeech, kJson},
    {"speech_cancel", kNow, kWindow, kRequestId, kSpeech, kJson},
    {"speech_measure", kTask, kAppWindow, kSpeechMeasure, kSpeech, kJson},
    {"speech_synthesize", kTask, kAppWindow, kSpeechSynthesize, kSpeech, kJson},
    {"speech_configure", kTask, kApp, kSettings, kSpeech, kJson},
    {"speech_settings", kTask, kApp, {}, kSpeech, kJson},
    // They wait on the network or a local model: the app handle gives them
    // the runtime and the application's stop.
    {"agent_local_ask", kTask, kApp, kLocalModelAsk, kChatgpt, kText},
    {"agent_local_models", kTask, kApp, kBaseUrl, kChatgpt, kText},
    {"chatgpt_ask", kTask, kApp, kChatGptAsk, kChatgpt, kText},
    {"chatgpt_sign_out", kTask, kApp, {}, kChatgpt, kText},
    {"chatgpt_sign_in", kTask, kApp, {}, kChatgpt, kText},
    {"chatgpt_status", kTask, kApp, {}, kChatgpt, kText},
    {"git_switch_branch", kTask, kAppWindow, kName, kGit, kText},
    {"git_create_branch", kTask, kAppWindow, kName, kGit, kText},
    {"git_list_branches", kTask, kAppWindow, {}, kGit, kText},
    {"git_commit_diff", kTask, kAppWindow, kSha, kGit, kText, kInOrder},
    {"git_log", kTask, kAppWindow, kLimit, kGit, kText, kInOrder},
    {"github_account", kTask, kApp, kGitHubAccount, kGit, kCode},
    {"github_local_status", kTask, kApp, {}, kGit, kText},
    {"git_clone", kTask, kAppWindow, kUrl, kGit, kText},
    {"git_set_remote", kTask, kAppWindow, kUrl, kGit, kText, kInOrder},
    {"git_init", kTask, kAppWindow, {}, kGit, kText, kInOrder},
    // Git waits on the network, on hooks and on large repositories: as tasks,
    // nothing it does holds a window. Those that read or change the
    // repository a window shows answer that window in the order sent, so a
    // page reading after a change never sees the older state last.
    {"git_pull", kTask, kAppWindow, {}, kGit, kText},
    {"git_push", kTask, kAppWindow, {}, kGit, kText},
    {"git_commit", kTask, kAppWindow, kGitCommit, kGit, kText, kInOrder},
    {"git_discard_file", kTask, kAppWindow, kPath, kGit, kText, kInOrder},
    {"git_diff", kTask, kAppWindow, kPath, kGit, kText, kInOrder},
    {"git_status", kTask, kAppWindow, {}, kGit, kText, kInOrder},
    // Ends the window's git runs at once, outside the order they hold.
    {"git_stop", kNow, kAppWindow, {}, kGit, kText},
    // A save waits while a pull of its repository runs.
    {"desktop_save_begin", kTask, kAppWindow, {}, kGit, kText},
    {"desktop_save_end", kNow, kApp, kSaveTicket, kGit, kNever},
    {"agent_mcp_respond", kNow, kApp, kMcpRespond, kAgent, kNever},
    {"agent_list_remembered_mcp_clients", kNow, kApp, {}, kAgent, kNever},
    {"agent_set_mcp_setup", kTask, kAppWindow, kMcpSetup, kAgent, kText},
    {"agent_list_mcp_setups", kTask, kAppWindow, {}, kAgent, kText},
    {"agent_mcp_info", kNow, kApp, {}, kAgent, kNever},
    // These two save the remembered approvals; a failed save is the page's
    // error.
    {"agent_forget_remembered", kTask, kApp, kClientName, kAgent, kText},
    {"agent_set_permissions", kNow, kApp, kSetPermissions, kAgent, kNever},
    {"agent_disconnect_client", kNow, kApp, kConnectionId, kAgent, kNever},
    {"agent_approve_client", kTask, kApp, kApprove, kAgent, kText},
    {"agent_list_clients", kNow, kApp, {}, kAgent, kNever},
    {"agent_set_exposure", kNow, kAppWindow, kSetExposure, kAgent, kNever},
    {"forget_pdf", kNow, kAppWindow, kTicket, kPresent, kNever},
    {"write_pdf", kTask, kAll, {}, kPresent, kText},
    {"choose_pdf", kTask, kAppWindow, kName, kPresent, kText},
    {"end_presenting", kTask, kAppWindow, {}, kPresent, kText},
    {"present", kTask, kAppWindow, kPresentArgs, kPresent, kText},
    {"list_displays", kNow, kWindow, {}, kPresent, kNever},
    {"save_document_as", kTask, kAppWindow, kSaveAs, kDoc, kText},
    {"new_document", kTask, kAppWindow, kNewDocument, kDoc, kText},
    {"desktop_open_theme", kTask, kAppWindow, kReference, kDoc, kText},
    {"desktop_chooser_drops", kNow, kAppWindow, kOpen, kDoc, kNever},
    // The recent list reads and writes preview snapshots of up to some
    // hundreds of KB each: as tasks, and in a window's order, so that a list
    // asked for after a note shows what was noted.
    {"desktop_note_recent", kTask, kAppWindow, kNoteRecent, kDoc, kNever, kInOrder},
    {"desktop_forget_recent", kTask, kApp, kPath, kDoc, kText},
    {"desktop_open_recent_path", kTask, kAppWindow, kPath, kDoc, kText},
    {"desktop_list_recent", kTask, kApp, {}, kDoc, kNever, kInOrder},
    {"reveal_document_in_finder", kTask, kAppWindow, {}, kDoc, kText},
    {"desktop_window_ready", kNow, kWindow, kView, kShell, kNever},
    {"desktop_hand_over", kNow, kWindow, kHandOver, kShell, kNever},
    {"keep_unsaved_copy", kTask, kAppWindow, kContent, kDoc, kText},
    {"keep_disk_copy", kTask, kAppWindow, {}, kDoc, kText},
    {"desktop_kept_copies", kTask, kApp, {}, kDoc, kNever},
    {"open_document", kNow, kAppWindow, {}, kDoc, kNever},
}};

}  // namespace

// A view of the one table, valid for the whole run. CommandBodies sizes its vector by it and
// subtracts its start from a row's address to get an index.
std::span<const CommandRow> command_table() { return kTable; }

std::string_view module_folder(Module module) {
  // Without a default case, a compiler that warns about unhandled enumerators can point out a
  // module added without its folder. Such a value would fall through to "?".
  switch (module) {
    case Module::Shell: return "shell";
    case Module::Diagnostics: return "diagnostics";
    case Module::CommandsDoc: return "commands_doc";
    case Module::CommandsPresent: return "commands_present";
    case Module::Speech: return "speech";
    case Module::Acp: return "acp";
    case Module::CommandsTerminal: return "commands_terminal";
    case Module::CommandsAgent: return "commands_agent";
    case Module::CommandsChatgpt: return "commands_chatgpt";
    case Module::CommandsGit: return "commands_git";
    case Module::Updater: return "updater";
  }
  return "?";
}

// Finds a row by its exact name, case included, or gives null, which CommandBodies turns into an
// install error. The pointer leads into the table and not to a copy, as the index arithmetic in
// CommandBodies requires. Initialisation of a local static is thread-safe, so first calls from
// several threads still build the map once.
const CommandRow* find_command(std::string_view name) {
  // Built once from the fixed table; read-only afterwards.
  static const std::unordered_map<std::string_view, const CommandRow*> kByName = [] {
    std::unordered_map<std::string_view, const CommandRow*> by_name;
    // emplace keeps the first entry for a key, so a second row with the same name could not be
    // reached through this lookup.
    for (const auto& row : kTable) by_name.emplace(row.name, &row);
    return by_name;
  }();
  auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

}  // namespace quillora::app
