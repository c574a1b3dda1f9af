#pragma once

#include <optional>
#include <string_view>

namespace quillora::app {

// Only "main" and the "document-" windows show a page of their own.
[[nodiscard]] bool may_own_page(std::string_view label);

// True when the window `label` still shows its own page: with
// `session_url`, its session host's page (same origin, path and query; the
// fragment, which holds the session key, may differ); without, the
// embedded interface.
[[nodiscard]] bool shows_own_page(std::string_view label, std::string_view window_url,
                                  std::optional<std::string_view> session_url);

}  // namespace quillora::app
