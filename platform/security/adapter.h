#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>

#include "base/environment.h"

namespace quillora::security_adapter {

// Exit statuses, as the Keychain tool gives them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotFound = 44;

// What callers look for in the error output to tell "no such item" from
// every other failure.
inline constexpr std::string_view kNotFoundMessage =
    "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain.";

// An interactive line longer than this is refused (and never repeated).
inline constexpr std::size_t kMaxInteractiveLine = 1u << 20;

// secret-tool reads at most this much of a password and silently stores
// the cut-off rest, so anything longer is refused before it runs.
inline constexpr std::size_t kMaxSecretBytes = 8192;

// The whole program: `args` without argv[0]; secret-tool runs with
// `environment`. Returns the exit status.
int run_security(std::span<const std::string> args, const base::Environment& environment, std::istream& input,
                 std::ostream& output, std::ostream& errors);

}  // namespace quillora::security_adapter
