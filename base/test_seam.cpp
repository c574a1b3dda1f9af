/*
 * The build flag decides whether a lookup reaches the environment; without it, every name yields
 * nullopt.
 */
#include "base/test_seam.h"

namespace quillora::base {

bool test_seams_built() {
#ifdef QUILLORA_TEST_SEAMS
  return true;
#else
  return false;
#endif
}

std::optional<std::string> test_seam(const Environment& environment, std::string_view name) {
  if (!test_seams_built()) return std::nullopt;
  return environment.get(name);
}

}  // namespace quillora::base
