/*
 * Puts the fixed first argument ahead of the caller's options, which keep their order.
 */
#include "base/curl.h"

namespace quillora::base {

std::vector<std::string> curl_arguments(std::vector<std::string> options) {
  std::vector<std::string> args;
  args.reserve(options.size() + 1);
  args.emplace_back("-q");
  for (auto& option : options) args.push_back(std::move(option));
  return args;
}

}  // namespace quillora::base
