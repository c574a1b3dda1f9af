// What takes secrets and credentials out of a server's error reply and of
// other programs' output: whatever the text, the detail is one line of
// valid UTF-8 no longer than a detail may be, no copy of an account's token
// survives, and no copy of a secret read from the input survives its
// replacement. Each input is also read repeated to 64 KiB, and the rules
// and secrets also run on the whole of it (a detail reads only its
// start): a rule that rescans what it already crossed is quadratic there,
// and reaches the fuzzer's time-out (scripts/fuzz).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/secrets.h"
#include "base/text.h"
#include "chatgpt/credentials.h"
#include "chatgpt/redact.h"
#include "tests/fuzz/fuzz_check.h"

using namespace quillora;

namespace {

constexpr std::size_t kRepeatedBytes = 64u << 10;

// Tokens an account may hold, starting with bytes that runs of escaped
// line breaks, invisible characters and hex digits hold.
const std::vector<std::string>& account_tokens() {
  static const std::vector<std::string> tokens{"tok_Fz9Qa1Lp", "n0d3Sec4et", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1In0.c2ln",
                                               "e0f1a2b3c4"};
  return tokens;
}

bool holds_none_of(std::string_view text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (text.find(secret) != std::string_view::npos) return false;
  }
  return true;
}

// A secret the input names in its first line: letters, digits, "_" and
// "-", so that no replacement can join into a copy, and no part of the
// replacement's own text.
std::optional<std::string> secret_named_in(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < 4 || line.size() > 64 || base::kRedacted.find(line) != std::string_view::npos) return std::nullopt;
  for (char c : line) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return std::nullopt;
  }
  return std::string(line);
}

// With `both_ends`, the rules and the secrets also run as on a cut text;
// the detail of a long text reads it cut in any case.
void check(const std::string& text, bool both_ends) {
  const std::string body = base::json{{"error", {{"message", text}}}}.dump();
  if (const auto detail = chatgpt::redact::sanitize_responses_error_detail(body, account_tokens())) {
    FUZZ_CHECK(base::is_valid_utf8(*detail));
    FUZZ_CHECK(base::scalar_count(*detail) <= chatgpt::redact::kMaxDetailScalars + 1);
    FUZZ_CHECK(detail->find_first_of("\t\n\r") == std::string::npos);
    FUZZ_CHECK(holds_none_of(*detail, account_tokens()));
  }
  for (const auto end : {base::TextEnd::kWhole, base::TextEnd::kCut}) {
    if (end == base::TextEnd::kCut && !both_ends) break;
    FUZZ_CHECK(base::is_valid_utf8(chatgpt::credentials::take_out(text, end)));
    for (const auto& token : account_tokens()) {
      const auto replaced = base::replace_secret(text, token, end);
      FUZZ_CHECK(replaced ? replaced->find(token) == std::string::npos : text.find(token) == std::string::npos);
    }
    if (const auto secret = secret_named_in(text)) {
      const std::string_view rest = std::string_view(text).substr(secret->size());
      const auto replaced = base::replace_secret(rest, *secret, end);
      FUZZ_CHECK(replaced ? replaced->find(*secret) == std::string::npos : rest.find(*secret) == std::string::npos);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = base::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  check(text, true);
  if (text.empty() || text.size() >= kRepeatedBytes) return 0;
  std::string repeated;
  repeated.reserve(kRepeatedBytes + text.size());
  while (repeated.size() < kRepeatedBytes) repeated += text;
  check(repeated, false);
  return 0;
}
