#pragma once

#include <string_view>

// The facts of the running build, from the marker object each executable
// links (generated on every build by build_facts.cmake): the commit it was
// made from and its date, both possibly empty.
namespace quillora::app::build_facts {

// The text before the commit id in the marker.
inline constexpr std::string_view kRevisionMarkerPrefix = "QUILLORA_NATIVE_BUILD_SHA=";

// The commit id: what follows the prefix in `marker`, up to the first NUL.
[[nodiscard]] std::string_view commit_of_marker(std::string_view marker);

// This executable's commit id and build date (YYYY-MM-DD).
[[nodiscard]] std::string_view commit();
[[nodiscard]] std::string_view date();

}  // namespace quillora::app::build_facts
