#pragma once

// The fixed moment the account tests run at, and the unsigned identity
// tokens they hand out.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/base64url.h"
#include "base/clock.h"
#include "base/json.h"

namespace quillora::chatgpt::testing {

// Wall-clock seconds the tests' tokens expire against.
inline constexpr std::uint64_t kNow = 1'800'000'000;

// A clock that reads `kNow` until a test moves it.
inline std::shared_ptr<base::ManualClock> clock_at_now() {
  return std::make_shared<base::ManualClock>(std::chrono::steady_clock::now(),
                                             std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
}

// An identity token carrying `claims`: the account reads its claims and
// never checks the signature.
inline std::string id_token_with(const base::json& claims) {
  return "e30." + base::base64url_encode(claims.dump()) + ".sig";
}

}  // namespace quillora::chatgpt::testing
