#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/tools.h"
#include "local_model/error.h"

// One HTTP exchange with the OpenAI-compatible model server on the user's
// own machine, made by running curl with tight limits. Only loopback base
// URLs are accepted, and "localhost" is pinned to the loopback addresses so
// the name is never looked up. No key or token is ever sent.
namespace quillora::local_model {

// Reply bytes kept: curl's own --max-filesize misses chunked replies, so
// the capture is held to the same size here, plus the status line that
// "-w" adds ("\n", an optional "+", five digits).
inline constexpr std::size_t kMaxReplyBytes = 2'097'152;
inline constexpr std::size_t kStatusLineBytes = 7;

// The request URL for `suffix` ("models", "chat/completions") under the
// page's base URL, or the url kind when the base URL is not a plain
// loopback http(s) URL.
[[nodiscard]] std::expected<std::string, LocalModelError> endpoint(std::string_view base_url,
                                                                   std::string_view suffix);

// curl's arguments (after the program name) for `url`, which `endpoint`
// made.
[[nodiscard]] std::vector<std::string> curl_arguments(std::string_view url, bool with_body);

// GETs `url`, or POSTs `body` as JSON, through `context.tools.curl` and
// gives the reply body as JSON. The environment is the context's,
// unchanged. A stop ends curl and the call (interrupted).
[[nodiscard]] std::expected<nlohmann::json, LocalModelError> request(const base::Context& context,
                                                                     std::string_view url,
                                                                     const std::optional<nlohmann::json>& body,
                                                                     std::stop_token stop = {});
// The same POST with the body's JSON text already written.
[[nodiscard]] std::expected<nlohmann::json, LocalModelError> request_text(const base::Context& context,
                                                                          std::string_view url,
                                                                          std::string_view body_text,
                                                                          std::stop_token stop = {});

// Splits curl's output into the body and the status that follows its last
// line feed, and reads the body as JSON.
[[nodiscard]] std::expected<nlohmann::json, LocalModelError> read_reply(std::string_view printed);

// The ids of the server's models: non-empty ids not ending in ":cloud" or
// "-cloud", in ascending byte order, each once.
[[nodiscard]] std::expected<std::vector<std::string>, LocalModelError> models(const base::Context& context,
                                                                             std::string_view base_url,
                                                                             std::stop_token stop = {});

// The same list read out of a reply.
[[nodiscard]] std::expected<std::vector<std::string>, LocalModelError> model_ids(const nlohmann::json& reply);

}  // namespace quillora::local_model
