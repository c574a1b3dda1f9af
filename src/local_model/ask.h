#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/tools.h"
#include "chatgpt/records.h"
#include "local_model/error.h"

// The assistant's ask against the model server on the user's machine: one
// chat-completions request, taken as final. The shared document travels as
// quoted user data; the model may answer with text, with one proposed edit
// through the "vexa_propose_edit" tool, or both. Nothing here changes the
// document.
namespace quillora::local_model {

// Messages of the history that are sent: the last ones, of these roles.
inline constexpr std::size_t kHistoryWindow = 20;

// The system message opening every conversation.
extern const std::string_view kSystemPrompt;

// The request body (members of every object in sorted key order), or why
// it cannot be sent.
[[nodiscard]] std::expected<nlohmann::json, LocalModelError> chat_payload(const chatgpt::ChatGptAskRequest& request);

// Reads the result out of a completion the server gave for `request`.
[[nodiscard]] std::expected<chatgpt::ChatGptAskResult, LocalModelError> read_completion(
    const chatgpt::ChatGptAskRequest& request, const nlohmann::json& reply);

// Builds the body, POSTs it under `base_url` and reads the answer.
[[nodiscard]] std::expected<chatgpt::ChatGptAskResult, LocalModelError> ask(const base::Context& context,
                                                                           std::string_view base_url,
                                                                           const chatgpt::ChatGptAskRequest& request,
                                                                           std::stop_token stop = {});

}  // namespace quillora::local_model
