#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/environment.h"

// The desktop's Secret Service through the `secret-tool` program, looked up
// once on the search path of the environment it runs with. Items are matched by the attributes "service" and
// "account". Secrets travel only on secret-tool's standard streams.
namespace quillora::security_adapter {

struct SecretToolResult {
  bool ok = false;
  // What secret-tool printed: the secret of a lookup (only when `ok`).
  std::string out;
  // Its error output, trimmed; never holds a secret.
  std::string err;
};

// Why secret-tool could not be started, said plainly for the user.
struct SecretToolMissing {
  std::string text;
};

class SecretTool {
 public:
  // Finds secret-tool on the environment's PATH; when it is not there,
  // every call reports it as missing.
  explicit SecretTool(base::Environment environment);

  [[nodiscard]] std::expected<SecretToolResult, SecretToolMissing> lookup(std::string_view service,
                                                                         std::string_view account) const;
  // Creates or replaces the item.
  [[nodiscard]] std::expected<SecretToolResult, SecretToolMissing> store(std::string_view service,
                                                                        std::string_view account,
                                                                        std::string secret) const;
  [[nodiscard]] std::expected<SecretToolResult, SecretToolMissing> clear(std::string_view service,
                                                                        std::string_view account) const;
  // Whether any item (locked ones included) matches; `ok` false when the
  // search itself failed. Nothing of the items is kept.
  [[nodiscard]] std::expected<SecretToolResult, SecretToolMissing> any_listed(std::string_view service,
                                                                             std::string_view account) const;

 private:
  base::Environment environment_;
  // Absolute when found; the bare name otherwise, so the start fails with
  // the system's own reason.
  std::string program_;
};

}  // namespace quillora::security_adapter
