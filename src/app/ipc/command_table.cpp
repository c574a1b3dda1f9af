#include "app/ipc/command_table.h"

#include <array>
#include <unordered_map>

namespace quillora::shell {

namespace {

using T = ArgType;

constexpr ArgRow req(std::string_view key, ArgType type) { return ArgRow{key, type, false, {}, {}}; }
constexpr ArgRow opt(std::string_view key, ArgType type) { return ArgRow{key, type, true, {}, {}}; }
constexpr ArgRow record(std::string_view key, std::string_view name) { return ArgRow{key, T::Record, false, name, {}}; }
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
constexpr std::array<std::string_view, 3> kHandOverState = {"settled", "saving", "keep"};

// Argument lists, in the order they are taken.
constexpr std::array kId = {req("id", T::U32)};
constexpr std::array kAcpPermission = {req("id", T::U32), req("ticket", T::U32), req("allow", T::Bool)};
constexpr std::array kAcpPrompt = {req("id", T::U32), req("text", T::String)};
constexpr std::array kEvents = {req("events", T::Channel)};
constexpr std::array kAcpSaveCustom = {req("program", T::String), req("args", T::Strings)};
constexpr std::array kAcpChoose = {enumeration("choice", "Choice", kChoice)};
constexpr std::array kTerminalLaunchAgent = {req("id", T::U32), enumeration("preset", "AgentCli", kAgentCli)};
constexpr std::array kTerminalResize = {req("id", T::U32), req("columns", T::U16), req("rows", T::U16)};
constexpr std::array kTerminalWrite = {req("id", T::U32), req("bytes", T::Bytes)};
constexpr std::array kTerminalSpawn = {req("columns", T::U16), req("rows", T::U16), req("events", T::Channel)};
constexpr std::array kShown = {req("shown", T::Bool)};
constexpr std::array kFocused = {req("focused", T::Bool)};
constexpr std::array kLanguage = {req("language", T::String)};
constexpr std::array kReport = {record("report", "PageReport")};
constexpr std::array kBeat = {record("beat", "Heartbeat")};
constexpr std::array kSpeechTest = {req("text", T::String), req("settings", T::Json)};
constexpr std::array kParts = {req("parts", T::Json)};
constexpr std::array kRequestId = {req("requestId", T::String)};
constexpr std::array kSpeechMeasure = {req("pages", T::Json), opt("requestId", T::String)};
constexpr std::array kSpeechSynthesize = {req("parts", T::Json), opt("requestId", T::String)};
constexpr std::array kSettings = {req("settings", T::Json)};
constexpr std::array kAgentLocalAsk = {req("baseUrl", T::String), record("request", "ChatGptAskRequest")};
constexpr std::array kBaseUrl = {req("baseUrl", T::String)};
constexpr std::array kChatGptAsk = {record("request", "ChatGptAskRequest")};
constexpr std::array kName = {req("name", T::String)};
constexpr std::array kSha = {req("sha", T::String)};
constexpr std::array kLimit = {opt("limit", T::U64)};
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
constexpr std::array kApprove = {req("connectionId", T::String), req("approved", T::Bool), req("remember", T::Bool)};
constexpr std::array kSetExposure = {req("exposed", T::Bool),   opt("document", T::String), opt("title", T::String),
                                     opt("pageCount", T::U64),  opt("digest", T::String),   opt("dirty", T::Bool)};
constexpr std::array kTicket = {req("ticket", T::String)};
constexpr std::array kPresent = {opt("url", T::String), opt("audience", T::String), opt("presenter", T::String)};
constexpr std::array kSaveAs = {req("name", T::String), req("content", T::String)};
constexpr std::array kNewDocument = {opt("name", T::String), opt("content", T::String)};
constexpr std::array kReference = {req("reference", T::String)};
constexpr std::array kOpen = {req("open", T::Bool)};
constexpr std::array kNoteRecent = {opt("title", T::String), opt("pageCount", T::U32), opt("previewSource", T::String),
                                    opt("previewImage", T::String)};
constexpr std::array kView = {enumeration("view", "FirstView", kFirstView)};
constexpr std::array kHandOver = {enumeration("state", "HandOverState", kHandOverState)};
constexpr std::array kContent = {req("content", T::String)};

constexpr std::uint8_t kAppWindow = kApp | kWindow;
constexpr std::uint8_t kAll = kApp | kWindow | kRequest;

constexpr Runs kNow = Runs::Now;
constexpr Runs kTask = Runs::Task;
constexpr Rejects kText = Rejects::Text;
constexpr Rejects kJson = Rejects::Json;
constexpr Rejects kCode = Rejects::Code;
constexpr Rejects kNever = Rejects::Never;
constexpr bool kInOrder = true;

const std::array<CommandRow, 87> kTable = {{
    {"acp_stop", kNow, kAppWindow, kId, 7, kNever},
    {"acp_permission", kNow, kAppWindow, kAcpPermission, 7, kText},
    {"acp_cancel", kNow, kAppWindow, kId, 7, kText},
    {"acp_prompt", kTask, kAppWindow, kAcpPrompt, 7, kText},
    {"acp_start", kTask, kAppWindow, kEvents, 7, kText},
    {"acp_forget_custom", kTask, kApp, {}, 7, kText},
    {"acp_save_custom", kTask, kAppWindow, kAcpSaveCustom, 7, kText},
    {"acp_choose", kTask, kApp, kAcpChoose, 7, kText},
    {"acp_agents", kTask, kApp, {}, 7, kText},
    {"terminal_launch_agent", kTask, kAppWindow, kTerminalLaunchAgent, 7, kText},
    {"terminal_agent_clis", kTask, kAppWindow, {}, 7, kText},
    {"terminal_kill", kTask, kAppWindow, kId, 7, kText},
    {"terminal_resize", kNow, kAppWindow, kTerminalResize, 7, kText},
    {"terminal_write", kNow, kAppWindow, kTerminalWrite, 7, kText},
    {"terminal_spawn", kTask, kAppWindow, kTerminalSpawn, 7, kText},
    {"terminal_focus", kNow, kWindow, kFocused, 7, kText},
    {"desktop_set_menu_memos_shown", kNow, kApp, kShown, 1, kText},
    {"desktop_set_menu_language", kNow, kApp, kLanguage, 1, kText},
    {"open_diagnostics_folder", kTask, kApp, {}, 3, kText},
    {"diagnostics_report", kNow, kWindow, kReport, 3, kNever},
    {"diagnostics_heartbeat", kNow, kWindow, kBeat, 3, kNever},
    {"desktop_restart_app", kTask, kApp, {}, 11, kText},
    {"desktop_install_update", kTask, kApp, {}, 11, kText},
    {"desktop_check_update", kTask, kApp, {}, 11, kText},
    {"speech_clear_cache", kTask, kApp, {}, 6, kJson},
    {"speech_cache_size", kTask, kApp, {}, 6, kJson},
    {"speech_test", kTask, kApp, kSpeechTest, 6, kJson},
    {"speech_cached", kTask, kApp, kParts, 6, kJson},
    {"speech_media_export", kTask, kAll, {}, 6, kJson},
    {"speech_cancel", kNow, kWindow, kRequestId, 6, kJson},
    {"speech_measure", kTask, kAppWindow, kSpeechMeasure, 6, kJson},
    {"speech_synthesize", kTask, kAppWindow, kSpeechSynthesize, 6, kJson},
    {"speech_configure", kTask, kApp, kSettings, 6, kJson},
    {"speech_settings", kTask, kApp, {}, 6, kJson},
    // The app handle reaches the runtime and its stop; the page sees no difference.
    {"agent_local_ask", kTask, kApp, kAgentLocalAsk, 9, kText},
    {"agent_local_models", kTask, kApp, kBaseUrl, 9, kText},
    {"chatgpt_ask", kTask, kApp, kChatGptAsk, 9, kText},
    {"chatgpt_sign_out", kTask, kApp, {}, 9, kText},
    {"chatgpt_sign_in", kTask, kApp, {}, 9, kText},
    {"chatgpt_status", kTask, kApp, {}, 9, kText},
    {"git_switch_branch", kTask, kAppWindow, kName, 10, kText},
    {"git_create_branch", kTask, kAppWindow, kName, 10, kText},
    {"git_list_branches", kTask, kAppWindow, {}, 10, kText},
    {"git_commit_diff", kTask, kAppWindow, kSha, 10, kText, kInOrder},
    {"git_log", kTask, kAppWindow, kLimit, 10, kText, kInOrder},
    {"github_account", kTask, kApp, kGitHubAccount, 10, kCode},
    {"github_local_status", kTask, kApp, {}, 10, kText},
    {"git_clone", kTask, kAppWindow, kUrl, 10, kText},
    {"git_set_remote", kTask, kAppWindow, kUrl, 10, kText, kInOrder},
    {"git_init", kTask, kAppWindow, {}, 10, kText, kInOrder},
    // Git waits on the network, on hooks and on large repositories: as tasks,
    // nothing it does holds a window. The commands that once ran at once keep
    // answering one window in the order sent.
    {"git_pull", kTask, kAppWindow, {}, 10, kText},
    {"git_push", kTask, kAppWindow, {}, 10, kText},
    {"git_commit", kTask, kAppWindow, kGitCommit, 10, kText, kInOrder},
    {"git_discard_file", kTask, kAppWindow, kPath, 10, kText, kInOrder},
    {"git_diff", kTask, kAppWindow, kPath, 10, kText, kInOrder},
    {"git_status", kTask, kAppWindow, {}, 10, kText, kInOrder},
    // Ends the window's git runs at once, outside the order they hold.
    {"git_stop", kNow, kAppWindow, {}, 10, kText},
    {"agent_mcp_respond", kNow, kApp, kMcpRespond, 8, kNever},
    {"agent_list_remembered_mcp_clients", kNow, kApp, {}, 8, kNever},
    {"agent_set_mcp_setup", kTask, kAppWindow, kMcpSetup, 8, kText},
    {"agent_list_mcp_setups", kTask, kAppWindow, {}, 8, kText},
    {"agent_mcp_info", kNow, kApp, {}, 8, kNever},
    // These two save the remembered approvals; a failed save is the page's
    // error.
    {"agent_forget_remembered", kNow, kApp, kClientName, 8, kText},
    {"agent_set_permissions", kNow, kApp, kSetPermissions, 8, kNever},
    {"agent_disconnect_client", kNow, kApp, kConnectionId, 8, kNever},
    {"agent_approve_client", kNow, kApp, kApprove, 8, kText},
    {"agent_list_clients", kNow, kApp, {}, 8, kNever},
    {"agent_set_exposure", kNow, kAppWindow, kSetExposure, 8, kNever},
    {"forget_pdf", kNow, kAppWindow, kTicket, 5, kNever},
    {"write_pdf", kTask, kAll, {}, 5, kText},
    {"choose_pdf", kTask, kAppWindow, kName, 5, kText},
    {"end_presenting", kTask, kAppWindow, {}, 5, kText},
    {"present", kTask, kAppWindow, kPresent, 5, kText},
    {"list_displays", kNow, kWindow, {}, 5, kNever},
    {"save_document_as", kTask, kAppWindow, kSaveAs, 4, kText},
    {"new_document", kTask, kAppWindow, kNewDocument, 4, kText},
    {"desktop_open_theme", kTask, kAppWindow, kReference, 4, kText},
    {"desktop_chooser_drops", kNow, kAppWindow, kOpen, 4, kNever},
    // The recent list reads and writes preview snapshots of up to some
    // hundreds of KB each: as tasks, and in a window's order, so that a list
    // asked for after a note shows what was noted.
    {"desktop_note_recent", kTask, kAppWindow, kNoteRecent, 4, kNever, kInOrder},
    {"desktop_forget_recent", kNow, kApp, kPath, 4, kText},
    {"desktop_open_recent_path", kTask, kAppWindow, kPath, 4, kText},
    {"desktop_list_recent", kTask, kApp, {}, 4, kNever, kInOrder},
    {"reveal_document_in_finder", kTask, kAppWindow, {}, 4, kText},
    {"desktop_window_ready", kNow, kWindow, kView, 1, kNever},
    {"desktop_hand_over", kNow, kWindow, kHandOver, 1, kNever},
    {"keep_unsaved_copy", kTask, kAppWindow, kContent, 4, kText},
    {"open_document", kNow, kAppWindow, {}, 4, kNever},
}};

}  // namespace

std::span<const CommandRow> command_table() { return kTable; }

const CommandRow* find_command(std::string_view name) {
  // Built once from the fixed table; read-only afterwards.
  static const std::unordered_map<std::string_view, const CommandRow*> kByName = [] {
    std::unordered_map<std::string_view, const CommandRow*> by_name;
    for (const auto& row : kTable) by_name.emplace(row.name, &row);
    return by_name;
  }();
  auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

}  // namespace quillora::shell
