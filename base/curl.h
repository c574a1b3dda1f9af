#pragma once

#include <string>
#include <vector>

namespace quillora::base {

// The arguments of every curl run: "-q" first (curl honours it only as the
// very first argument), so that no curlrc of the user adds options such as
// a trace file that would receive the request's secrets, then `options`.
[[nodiscard]] std::vector<std::string> curl_arguments(std::vector<std::string> options);

}  // namespace quillora::base
