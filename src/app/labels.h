#pragma once

#include <string_view>

// Window labels: "main" for the first window, "document-{n}" for further
// document windows, "presenter-{label}" for a window's presenter console.
namespace quillora::app {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kDocumentPrefix = "document-";
inline constexpr std::string_view kPresenterPrefix = "presenter-";

inline bool is_presenter_console(std::string_view label) { return label.starts_with(kPresenterPrefix); }

}  // namespace quillora::app
