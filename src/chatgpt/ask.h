#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chatgpt/crypto/token_store.h"
#include "chatgpt/endpoints.h"
#include "chatgpt/oauth/account.h"
#include "chatgpt/records.h"

// The ask of the ChatGPT account: a loop of at most five requests to the
// Responses API, in which the model reads the document and proposes edits
// only through two function tools. The service stores nothing; every
// request sends the whole conversation of the ask again.
namespace quillora::chatgpt::ask {

inline constexpr std::string_view kNotShared = "Document is not shared with AI. Turn on 'Share with AI' first.";
inline constexpr std::string_view kNotSignedIn = "Not signed in with ChatGPT.";
inline constexpr std::string_view kStopped = "ChatGPT ask stopped: the application is quitting.";

inline constexpr int kMaxRequests = 5;
// Tokens that expire this close are renewed before the first request.
inline constexpr std::uint64_t kRefreshAheadSeconds = 30;
inline constexpr std::size_t kMaxHistoryMessages = 20;
inline constexpr std::size_t kMaxHistoryScalars = 16000;

inline constexpr std::string_view kReadTool = "vexa_get_document";
inline constexpr std::string_view kProposeTool = "vexa_propose_edit";

// The tool definitions the request's switches allow, reading first.
[[nodiscard]] nlohmann::json tool_definitions(bool allow_read, bool allow_propose);

// The history as input items: exact roles "user" and "assistant" only,
// contents trimmed, empty ones dropped, each cut to 16,000 characters; the
// last 20 of those.
[[nodiscard]] nlohmann::json history_items(const std::vector<ChatGptHistoryMessage>& history);

// Answers `request` with the signed-in account of `store`. Checks, before
// anything is sent and in this order: the endpoints, "aiExposed", the
// store, a signed-in account. Renews tokens that expire within 30 s first,
// and once after a 401. A 403 refuses a model, plan or region: it fails the
// ask and keeps the account. Failure texts carry no secret.
[[nodiscard]] std::expected<ChatGptAskResult, std::string> ask_with(const oauth::AccountContext& account,
                                                                   crypto::TokenStore& store,
                                                                   const ChatGptEndpoints& endpoints,
                                                                   const ChatGptAskRequest& request);

}  // namespace quillora::chatgpt::ask
