// What a connected client may ask: the bridge answers the tool list and the
// document list itself and forwards every other method to the page of the
// window that shares the document.
#include "mcp/bridge.h"

namespace quillora::mcp {
namespace {

constexpr std::string_view kRequestEvent = "vexa-host-mcp-request";

// These methods differ in three ways: they need the read permission before being forwarded, they
// have their own wait and expiry, and a successful answer is checked again before it goes out.
bool speech_method(std::string_view method) { return method == "vexa_speak_page" || method == "vexa_measure_speech"; }

base::json error(std::string_view reason, std::string_view message) {
  return {{"message", message}, {"ok", false}, {"reason", reason}};
}

base::json disconnected() { return error("not-allowed", "connection was disconnected"); }
base::json read_disabled() { return error("not-allowed", "read permission is disabled"); }
base::json no_document() { return error("no-document", "no matching document is shared with AI"); }

// The document a request names, or the only one shared.
std::optional<ExposedDocument> choose(const std::map<std::string, ExposedDocument, std::less<>>& shared,
                                      const base::json& params) {
  if (params.is_object()) {
    // A document given as a string decides alone: if none matches, the answer is nothing, even
    // when exactly one other document is shared. A missing or non-string value falls through to
    // the single shared one.
    if (auto it = params.find("document"); it != params.end() && it->is_string()) {
      const auto& wanted = it->get_ref<const std::string&>();
      // The map is ordered by label, so if windows "a" and "b" share the same document, "a" is
      // chosen.
      for (const auto& [label, document] : shared) {
        if (document.document == wanted) return document;
      }
      return std::nullopt;
    }
  }
  if (shared.size() == 1) return shared.begin()->second;
  return std::nullopt;
}

}  // namespace

// Returns a copy, which does not follow later changes. Code that waits must call this again to see
// the current approval and permissions.
std::optional<ClientRecord> McpBridge::find_client(std::string_view connection) const {
  return clients_.with([&](const auto& clients) -> std::optional<ClientRecord> {
    for (const auto& client : clients) {
      if (client.id == connection) return client;
    }
    return std::nullopt;
  });
}

base::json McpBridge::handle_rpc(std::string_view connection, std::string_view method, const base::json& params,
                                 std::stop_token stop) {
  auto client = find_client(connection);
  if (!client) return disconnected();
  // Answered before the approval check, so a client still waiting for approval can already see its
  // permissions.
  if (method == "tools/list") {
    return {{"ok", true}, {"permissions", to_json(client->permissions)}, {"readOnly", client->read_only}};
  }
  if (!client->approved) return error("not-allowed", "connection has not been approved in Quillora");
  if (speech_method(method) && !client->permissions.read) return read_disabled();
  if (method == "vexa_list_documents") {
    if (!client->permissions.read) return read_disabled();
    base::json documents = base::json::array();
    for (const auto& document : list_exposed()) documents.push_back(listed(document));
    return {{"documents", std::move(documents)}, {"ok", true}};
  }
  return forward(*client, method, params, stop);
}

base::json McpBridge::forward(const ClientRecord& client, std::string_view method, const base::json& params,
                              std::stop_token stop) {
  auto target = exposed_.with([&](const auto& shared) { return choose(shared, params); });
  if (!target) return no_document();
  auto send = dispatcher();
  // Tested before the slot is registered, so this return leaves no entry in pending_.
  if (!send || !*send) return error("internal", "desktop dispatcher unavailable");

  const bool speech = speech_method(method);
  const auto wait = speech ? options_.times.speech : options_.times.request;
  McpDispatchRequest request{.request_id = next_id("req"),
                             .connection_id = client.id,
                             .client_name = client.client_name,
                             .permissions = client.permissions,
                             .read_only = client.read_only,
                             .method = std::string(method),
                             .params = params,
                             .expires_at = std::nullopt};
  // Shared between pending_ and this call, so complete_request can still send into it after the
  // wait has been given up.
  auto slot = std::make_shared<ReplySlot>();
  // Registered before the event is sent: the page may answer at once, and complete_request drops
  // an answer whose id it cannot find.
  pending_.lock()->insert_or_assign(request.request_id, slot);
  // Both parts must be milliseconds: at 10000 with a wait of 3000 the page is told 13000. The wait
  // below uses the steady clock, so a change of the system time does not alter its length.
  if (speech) request.expires_at = now_ms() + static_cast<std::uint64_t>(wait.count());

  (*send)(target->window, kRequestEvent, to_json(request));

  auto answer = slot->wait_until(std::chrono::steady_clock::now() + wait, stop);
  if (!answer) {
    // Also reached when stop is requested. Otherwise only complete_request removes entries, so an
    // unanswered one would stay; if it has just been taken there, this erases nothing.
    pending_.lock()->erase(request.request_id);
    return error(speech ? "busy" : "internal", "document window did not respond in time");
  }
  if (speech && answer->is_object()) {
    auto ok = answer->find("ok");
    // Only a boolean true leads to the second check; a failure reported by the page passes through
    // unchanged.
    if (ok != answer->end() && *ok == true) return authorized_speech_reply(client.id, *target, std::move(*answer));
  }
  return std::move(*answer);
}

// Checks the state as it is now, not as it was when the request was sent: during the wait the
// client may have been disconnected or lost its read permission, and the window may have stopped
// sharing the document.
base::json McpBridge::authorized_speech_reply(std::string_view connection, const ExposedDocument& target,
                                              base::json answer) {
  auto client = find_client(connection);
  if (!client || !client->approved || !client->permissions.read) return read_disabled();
  bool still_shared = exposed_.with([&](const auto& shared) {
    auto it = shared.find(target.window);
    // The same window must still share the same document; sharing it from another window does not
    // count. A changed title or digest does not hold the answer back.
    return it != shared.end() && it->second.document == target.document;
  });
  if (!still_shared) return no_document();
  return answer;
}

// Finding and erasing the entry under one lock lets a single answer through; a second one, or one
// that comes after the timeout, finds no entry and is dropped.
void McpBridge::complete_request(std::string_view request_id, base::json answer) {
  std::shared_ptr<ReplySlot> slot;
  {
    auto pending = pending_.lock();
    auto it = pending->find(request_id);
    if (it == pending->end()) return;
    slot = std::move(it->second);
    pending->erase(it);
  }
  // Sent after the pending_ lock is released, so the slot's own mutex is not taken inside it.
  slot->send(std::move(answer));
}

}  // namespace quillora::mcp
