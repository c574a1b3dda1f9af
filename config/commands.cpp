/*
 * Holds the command names as two compile-time arrays and hands them out as spans. The application
 * list is the full one, and the manifest code turns each of its names into an allow and a deny
 * permission. The terminal list repeats the seven names that begin with `terminal_`, so a change
 * to one of those has to be made in both arrays.
 */
#include "config/commands.h"

#include <array>

namespace quillora::config {

namespace {

// The size is written out, so it must change with the list. A name too many does not compile, but
// a name too few leaves an empty view at the end, which would become the permissions "allow-" and
// "deny-".
constexpr std::array<std::string_view, 86> kApplicationCommands{
    "acp_stop",
    "acp_permission",
    "acp_cancel",
    "acp_prompt",
    "acp_start",
    "acp_forget_custom",
    "acp_save_custom",
    "acp_choose",
    "acp_agents",
    "terminal_launch_agent",
    "terminal_agent_clis",
    "terminal_kill",
    "terminal_resize",
    "terminal_write",
    "terminal_spawn",
    "terminal_focus",
    "desktop_set_menu_memos_shown",
    "desktop_set_menu_language",
    "open_diagnostics_folder",
    "diagnostics_report",
    "diagnostics_heartbeat",
    "desktop_restart_app",
    "desktop_install_update",
    "desktop_check_update",
    "speech_clear_cache",
    "speech_cache_size",
    "speech_test",
    "speech_cached",
    "speech_media_export",
    "speech_cancel",
    "speech_measure",
    "speech_synthesize",
    "speech_configure",
    "speech_settings",
    "agent_local_ask",
    "agent_local_models",
    "chatgpt_ask",
    "chatgpt_sign_out",
    "chatgpt_sign_in",
    "chatgpt_status",
    "git_switch_branch",
    "git_create_branch",
    "git_list_branches",
    "git_commit_diff",
    "git_log",
    "github_account",
    "github_local_status",
    "git_clone",
    "git_set_remote",
    "git_init",
    "git_pull",
    "git_push",
    "git_commit",
    "git_discard_file",
    "git_diff",
    "git_status",
    "agent_mcp_respond",
    "agent_list_remembered_mcp_clients",
    "agent_set_mcp_setup",
    "agent_list_mcp_setups",
    "agent_mcp_info",
    "agent_forget_remembered",
    "agent_set_permissions",
    "agent_disconnect_client",
    "agent_approve_client",
    "agent_list_clients",
    "agent_set_exposure",
    "forget_pdf",
    "write_pdf",
    "choose_pdf",
    "end_presenting",
    "present",
    "list_displays",
    "save_document_as",
    "new_document",
    "desktop_open_theme",
    "desktop_chooser_drops",
    "desktop_note_recent",
    "desktop_forget_recent",
    "desktop_open_recent_path",
    "desktop_list_recent",
    "reveal_document_in_finder",
    "desktop_window_ready",
    "desktop_hand_over",
    "keep_unsaved_copy",
    "open_document",
};

// A subset of the list above in alphabetical order, so positions in the two arrays do not
// correspond.
constexpr std::array<std::string_view, 7> kTerminalCommands{
    "terminal_agent_clis", "terminal_focus",  "terminal_kill",  "terminal_launch_agent",
    "terminal_resize",     "terminal_spawn", "terminal_write",
};

}  // namespace

// The span refers to an array with static storage, so callers may keep it for the life of the
// process.
std::span<const std::string_view> application_commands() { return kApplicationCommands; }

std::span<const std::string_view> terminal_commands() { return kTerminalCommands; }

}  // namespace quillora::config
