// The URL reader and the session address check: whatever the reader
// accepts serialises to text it reads back the same; every accepted
// session address is plain http on 127.0.0.1.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url.h"
#include "session/url.h"
#include "tests/fuzz/fuzz_check.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto url = base::parse_url(text)) {
    const std::string written = url->serialize();
    const auto again = base::parse_url(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->serialize() == written);
    FUZZ_CHECK(*again == *url);
    (void)url->origin();
  }
  if (const auto session = session::session_url(text)) {
    const auto parsed = base::parse_url(*session);
    FUZZ_CHECK(parsed.has_value());
    FUZZ_CHECK(parsed->scheme == "http");
    FUZZ_CHECK(parsed->host == "127.0.0.1");
    FUZZ_CHECK(parsed->port.has_value() || parsed->port_or_known_default() == 80);
    FUZZ_CHECK(parsed->username.empty() && parsed->password.empty());
  }
  return 0;
}
