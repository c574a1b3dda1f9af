#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"

// The one way the application reads a variable that end-to-end tests drive
// it with (QUILLORA_TEST_*: scripted dialog answers, a longer save wait).
// Only a build made for tests (-DQUILLORA_TEST_SEAMS=ON) reads them; the
// default build, which users run, ignores them, so that nothing in a user's
// environment can change how the application behaves through them.
namespace quillora::base {

// Whether this build reads test seams at all.
[[nodiscard]] bool test_seams_built();

// The variable's value in `environment`, when this build reads test seams.
[[nodiscard]] std::optional<std::string> test_seam(const Environment& environment, std::string_view name);

}  // namespace quillora::base
