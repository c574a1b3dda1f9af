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

namespace quillora::shell {
namespace {

// The vocabulary the page relies on, in table order, with how each runs.
struct Row {
  std::string_view name;
  Runs runs;
};

constexpr Runs N = Runs::Now;
constexpr Runs K = Runs::Task;

const std::vector<Row> kExpected = {
    {"acp_stop", N}, {"acp_permission", N}, {"acp_cancel", N}, {"acp_prompt", K}, {"acp_start", K},
    {"acp_forget_custom", K}, {"acp_save_custom", K}, {"acp_choose", K}, {"acp_agents", K},
    {"terminal_launch_agent", K}, {"terminal_agent_clis", K}, {"terminal_kill", K}, {"terminal_resize", N},
    {"terminal_write", N}, {"terminal_spawn", K}, {"desktop_set_menu_memos_shown", N},
    {"desktop_set_menu_language", N}, {"open_diagnostics_folder", K}, {"diagnostics_report", N},
    {"diagnostics_heartbeat", N}, {"desktop_restart_app", K}, {"desktop_install_update", K},
    {"desktop_check_update", K}, {"speech_clear_cache", K}, {"speech_cache_size", K}, {"speech_test", K},
    {"speech_cached", K}, {"speech_media_export", K}, {"speech_cancel", N}, {"speech_measure", K},
    {"speech_synthesize", K}, {"speech_configure", K}, {"speech_settings", K}, {"agent_local_ask", K},
    {"agent_local_models", K}, {"chatgpt_ask", K}, {"chatgpt_sign_out", K}, {"chatgpt_sign_in", K},
    {"chatgpt_status", N}, {"git_switch_branch", K}, {"git_create_branch", K}, {"git_list_branches", K},
    {"git_commit_diff", N}, {"git_log", N}, {"github_account", K}, {"github_local_status", K}, {"git_clone", K},
    {"git_set_remote", N}, {"git_init", N}, {"git_pull", N}, {"git_push", N}, {"git_commit", N},
    {"git_discard_file", N}, {"git_diff", N}, {"git_status", N}, {"agent_mcp_respond", N},
    {"agent_list_remembered_mcp_clients", N}, {"agent_set_mcp_setup", N}, {"agent_list_mcp_setups", N},
    {"agent_mcp_info", N}, {"agent_forget_remembered", N}, {"agent_set_permissions", N},
    {"agent_disconnect_client", N}, {"agent_approve_client", N}, {"agent_list_clients", N},
    {"agent_set_exposure", N}, {"forget_pdf", N}, {"write_pdf", K}, {"choose_pdf", K}, {"end_presenting", K},
    {"present", K}, {"list_displays", N}, {"save_document_as", K}, {"new_document", K}, {"desktop_open_theme", K},
    {"desktop_chooser_drops", N}, {"desktop_note_recent", N}, {"desktop_forget_recent", N},
    {"desktop_open_recent_path", K}, {"desktop_list_recent", N}, {"reveal_document_in_finder", K},
    {"desktop_window_ready", N}, {"open_document", N},
};

TEST(CommandTable, HoldsExactlyTheCommandsInOrderWithHowTheyRun) {
  auto table = command_table();
  ASSERT_EQ(table.size(), kExpected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, kExpected[i].name) << "position " << i;
    EXPECT_EQ(table[i].runs, kExpected[i].runs) << table[i].name;
  }
  auto now = std::ranges::count_if(table, [](const CommandRow& row) { return row.runs == Runs::Now; });
  EXPECT_EQ(now, 40);
  EXPECT_EQ(static_cast<long>(table.size()) - now, 43);
}

TEST(CommandTable, ArgumentKeysAreOneWordOrTwoWordCamelCase) {
  const std::vector<std::string_view> kTwoWordKeys = {"pageCount", "previewSource", "previewImage", "requestId",
                                                      "clientName", "connectionId", "readOnly", "baseUrl"};
  std::vector<std::string_view> two_word;
  for (const auto& row : command_table()) {
    for (const auto& arg : row.args) {
      bool lower = std::ranges::all_of(arg.key, [](char c) { return c >= 'a' && c <= 'z'; });
      if (!lower) two_word.push_back(arg.key);
      EXPECT_TRUE(lower || std::ranges::find(kTwoWordKeys, arg.key) != kTwoWordKeys.end())
          << row.name << " key " << arg.key;
    }
  }
  for (auto key : kTwoWordKeys) EXPECT_NE(std::ranges::find(two_word, key), two_word.end()) << key;
}

TEST(CommandTable, ServingSubsystemCounts) {
  std::map<int, int> by_subsystem;
  for (const auto& row : command_table()) ++by_subsystem[row.subsystem];
  EXPECT_EQ(by_subsystem, (std::map<int, int>{{1, 3}, {3, 3}, {4, 10}, {5, 6}, {6, 10}, {7, 15}, {8, 11}, {9, 6},
                                              {10, 16}, {11, 3}}));
}

TEST(CommandTable, OnlyTheTwoRequestTakersAndTheTwoChannelsHaveThem) {
  std::vector<std::string_view> request_takers;
  std::vector<std::string_view> channel_users;
  for (const auto& row : command_table()) {
    if (row.context & kRequest) {
      request_takers.push_back(row.name);
      EXPECT_TRUE(row.args.empty()) << row.name;
    }
    for (const auto& arg : row.args) {
      if (arg.type == ArgType::Channel) {
        channel_users.push_back(row.name);
        EXPECT_EQ(arg.key, "events");
      }
    }
  }
  EXPECT_THAT(request_takers, ::testing::UnorderedElementsAre("speech_media_export", "write_pdf"));
  EXPECT_THAT(channel_users, ::testing::UnorderedElementsAre("acp_start", "terminal_spawn"));
}

TEST(CommandTable, FindMatchesExactBytesOnly) {
  for (const auto& expected : kExpected) {
    const CommandRow* row = find_command(expected.name);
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
  auto bodies = std::make_shared<const CommandBodies>();
  base::Runtime runtime(base::Runtime::Options{.workers = 2});
  auto make_request = [](std::string command, std::shared_ptr<int> answers) {
    framework::Request request;
    request.command = std::move(command);
    request.payload = nlohmann::json::object();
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
  EXPECT_FALSE(dispatch_command(bodies, runtime, unknown));
  EXPECT_TRUE(unknown.responder.pending()) << "an unknown name is left unanswered for the framework";
  EXPECT_EQ(unknown.command, "acp_stop_all");
  runtime.shutdown();
}

// A subsystem's body must fit its row; mistakes are caught when it is
// installed, not when the page calls.
struct SignatureCase {
  std::string name;
  std::function<std::expected<void, std::string>(CommandBodies&)> install;
  std::string error;  // empty: accepted
};

class BodySignatures : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(BodySignatures, AreCheckedAgainstTheRow) {
  CommandBodies bodies;
  auto installed = GetParam().install(bodies);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(installed) << installed.error();
  } else {
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), GetParam().error);
  }
}

using framework::AppHandle;
using framework::Window;

INSTANTIATE_TEST_SUITE_P(
    Cases, BodySignatures,
    ::testing::Values(
        SignatureCase{"Fits",
                      [](CommandBodies& b) {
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
                        return b.set("git_log", [](AppHandle, Window, std::uint64_t) -> Outcome { return nullptr; });
                      },
                      "`git_log`: the parameter for `limit` must be optional u64"},
        SignatureCase{"WrongWidth",
                      [](CommandBodies& b) {
                        return b.set("terminal_resize", [](AppHandle, Window, std::uint32_t, std::uint32_t,
                                                           std::uint16_t) -> Outcome { return nullptr; });
                      },
                      "`terminal_resize`: the parameter for `columns` must be u16"},
        SignatureCase{"MissingContext",
                      [](CommandBodies& b) {
                        return b.set("acp_stop", [](AppHandle, std::uint32_t, std::uint32_t) -> Outcome {
                          return nullptr;
                        });
                      },
                      "`acp_stop`: parameter 2 must be its context argument"},
        SignatureCase{"WrongCount",
                      [](CommandBodies& b) { return b.set("acp_stop", [](AppHandle) -> Outcome { return nullptr; }); },
                      "`acp_stop` takes 2 context and 1 page arguments, the body 1 in all"}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillora::shell
