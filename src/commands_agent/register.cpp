/*
 * Binds the page's command names to the functions that do the work, translating between JSON and
 * C++ types. Quick commands answer at once with an Outcome; those that may touch the disk return a
 * Pending and do their work on the blocking pool. A body that has nothing to report answers with
 * JSON null, and an error text becomes a JSON rejection. The install results are gathered in one
 * object, whose result is what registration returns.
 */
#include "commands_agent/register.h"

#include "app/runtime.h"
#include "commands_agent/bridge_commands.h"
#include "commands_agent/setup_commands.h"

namespace quillora::commands_agent {
namespace {

using framework::AppHandle;
using app::Outcome;
using Json = nlohmann::ordered_json;

// Shared by both setup commands, so a listing and a change answer the page in the same form: the
// status records, or the error code as a JSON string.
Outcome statuses(std::expected<std::vector<mcp_setup::Status>, std::string> listed) {
  if (!listed) return std::unexpected(Json(listed.error()));
  return mcp_setup::to_records(*listed);
}

}  // namespace

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  // Gathers the result of each `bodies.set` call below, so registration goes on to the end and
  // reports once.
  app::Installs install;
  install(
      bodies.set("agent_mcp_respond", [](AppHandle app, std::string request_id, nlohmann::json response) -> Outcome {
        agent_mcp_respond(app, request_id, std::move(response));
        return nullptr;
      }));
  install(bodies.set("agent_list_remembered_mcp_clients",
                     [](AppHandle app) -> Outcome { return Json(agent_list_remembered_mcp_clients(app)); }));
  // Both may save the remembered approvals, with flushes: on the blocking
  // pool, so no window waits for the disk.
  install(bodies.set("agent_forget_remembered", [](AppHandle app, std::string client_name) -> app::Pending {
    // The work runs after this body has returned, so the lambda owns its copies of the handle and
    // the name; references to the parameters would dangle.
    return app::on_blocking_pool(app, "Failed to forget the remembered client: ",
                                   [app, client_name = std::move(client_name)]() -> Outcome {
                                     return app::done(agent_forget_remembered(app, client_name));
                                   });
  }));
  // Answers directly, unlike forgetting and approving, which go to the pool for their saves.
  install(bodies.set(
      "agent_set_permissions",
      [](AppHandle app, std::string connection, mcp::AgentPermissions permissions, bool read_only) -> Outcome {
        agent_set_permissions(app, connection, permissions, read_only);
        return nullptr;
      }));
  install(bodies.set("agent_disconnect_client", [](AppHandle app, std::string connection) -> Outcome {
    agent_disconnect_client(app, connection);
    return nullptr;
  }));
  install(bodies.set("agent_approve_client",
                     [](AppHandle app, std::string connection, bool approved, bool remember) -> app::Pending {
                       return app::on_blocking_pool(
                           app, "Failed to approve the client: ",
                           [app, connection = std::move(connection), approved, remember]() -> Outcome {
                             // Approved in any case: what could not be kept
                             // is a warning, not a failure.
                             auto warning = agent_approve_client(app, connection, approved, remember);
                             // The page gets {"warning": "..."} when the name was not kept, and
                             // null when there is nothing to tell.
                             if (warning) return Json{{"warning", std::move(*warning)}};
                             return nullptr;
                           });
                     }));
  install(bodies.set("agent_list_clients", [](AppHandle app) -> Outcome {
    // Starts as an array, so that no clients gives [] and not null.
    Json out = Json::array();
    for (const auto& client : agent_list_clients(app)) out.push_back(mcp::to_record(client));
    return out;
  }));
  install(bodies.set("agent_set_exposure",
                     [](AppHandle app, framework::Window window, bool exposed, std::optional<std::string> document,
                        std::optional<std::string> title, std::optional<std::uint64_t> page_count,
                        std::optional<std::string> digest, std::optional<bool> dirty) -> Outcome {
                       // The braces fill ExposureArgs by position, in its order of declaration:
                       // document, title, page count, digest, dirty. The document and the title
                       // have the same type, so swapping them would still compile.
                       agent_set_exposure(
                           app, window, exposed,
                           {std::move(document), std::move(title), page_count, std::move(digest), dirty});
                       return nullptr;
                     }));
  // Other applications' files of up to 16 MiB are read and rewritten: on
  // the blocking pool, so no window waits for the disk.
  install(bodies.set("agent_set_mcp_setup", [](AppHandle app, framework::Window window, mcp_setup::ClientId client,
                                               bool register_entry) -> app::Pending {
    // The window is captured along with the app because the check of what it shows runs inside the
    // task, against its page at that moment and not at the time of the call.
    return app::on_blocking_pool(app, "MCP setup task failed: ", [app, window, client, register_entry]() {
      return statuses(agent_set_mcp_setup(app, window, client, register_entry));
    });
  }));
  install(bodies.set("agent_list_mcp_setups", [](AppHandle app, framework::Window window) -> app::Pending {
    return app::on_blocking_pool(app, "MCP setup task failed: ",
                                   [app, window]() { return statuses(agent_list_mcp_setups(app, window)); });
  }));
  // Stays off the pool: it just reads the launcher's paths from the application state and opens no
  // file.
  install(
      bodies.set("agent_mcp_info", [](AppHandle app) -> Outcome { return mcp_setup::to_record(agent_mcp_info(app)); }));
  return install.result();
}

}  // namespace quillora::commands_agent
