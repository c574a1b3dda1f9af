// The assistant's error detail (redact::sanitize_responses_error_detail:
// reading the body, the account's tokens, the credential rules, the cut)
// on messages made to be slow, beside a plain message of the same size,
// interleaved (bench/compare.h): "ours" is the shaped message, "bare" the
// plain one, and "ratio" their time per byte (target: at most 3 at 10 MB
// for every shape). The shapes:
//   ey-lines        "ey" and a line feed, repeated: a token's header at
//                   every line, each wrapped onto the next;
//   escaped-breaks  "\n\t" written out, repeated, then the account's token
//                   "tok_…", whose first byte is in every "\t";
//   invisible       "\u200e" written out, repeated, then the JSON web
//                   token that is the access token, whose first byte is
//                   in every "\u200e".
// At 1 MB and 10 MB, and at 16 KiB (what the detail reads of a message),
// where the rules' own cost shows. Beside them, base::replace_secret alone
// on 62.5 KB and 1 MB of each shape (it reads all of git's output): a ratio
// to the plain text that stays from one size to the other says it is
// linear past what a detail reads.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "base/secrets.h"
#include "bench/compare.h"
#include "chatgpt/redact.h"

namespace {

namespace base = quillora::base;
namespace redact = quillora::chatgpt::redact;

const std::string kAccessToken = "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1c2VyLTEyMyJ9.c2lnbmF0dXJl";
const std::string kRefreshToken = "tok_R3fr3shT0k3n";
const std::vector<std::string> kSecrets{kAccessToken, kRefreshToken};

enum Shape { kEyLines, kEscapedBreaks, kInvisible };

// `unit` repeated to `size` bytes, then `tail`.
std::string repeated(std::string_view unit, std::size_t size, std::string_view tail) {
  std::string text;
  text.reserve(size + unit.size() + tail.size());
  while (text.size() + tail.size() < size) text += unit;
  text += tail;
  return text;
}

std::string shaped(Shape shape, std::size_t size) {
  switch (shape) {
    case kEyLines: return repeated("ey\n", size, "");
    case kEscapedBreaks: return repeated(R"(\n\t)", size, kRefreshToken);
    case kInvisible: return repeated(R"(\u200e)", size, kAccessToken);
  }
  return {};
}

std::string plain(std::size_t size) {
  return repeated("The server had an error while processing your request; retry it later. ", size, "");
}

std::string body_of(const std::string& message) { return base::json{{"error", {{"message", message}}}}.dump(); }

void detail_beside_plain(benchmark::State& state, Shape shape) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string ours = body_of(shaped(shape, size));
  const std::string bare = body_of(plain(size));
  quillora::bench::compare(
      state, [&] { return redact::sanitize_responses_error_detail(ours, kSecrets).has_value(); },
      [&] { return redact::sanitize_responses_error_detail(bare, kSecrets).has_value(); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void secret_beside_plain(benchmark::State& state, Shape shape) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string& secret = shape == kEscapedBreaks ? kRefreshToken : kAccessToken;
  const std::string ours = shaped(shape, size);
  const std::string bare = plain(size) + secret;
  quillora::bench::compare(
      state, [&] { return base::replace_secret(ours, secret).has_value() || shape == kEyLines; },
      [&] { return base::replace_secret(bare, secret).has_value(); });
}

constexpr std::int64_t kRead = 16 << 10;
constexpr std::int64_t kOneMB = 1'000'000;
constexpr std::int64_t kTenMB = 10'000'000;

void sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->Arg(kRead)->Arg(kOneMB)->Arg(kTenMB);
}

// Two sizes sixteen times apart: a ratio that stays is a cost that grows
// as the plain text's does.
void secret_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->Arg(kOneMB / 16)->Arg(kOneMB);
}

}  // namespace

BENCHMARK_CAPTURE(detail_beside_plain, ey_lines, kEyLines)->Apply(sizes)->Iterations(20);
BENCHMARK_CAPTURE(detail_beside_plain, escaped_breaks, kEscapedBreaks)->Apply(sizes)->Iterations(20);
BENCHMARK_CAPTURE(detail_beside_plain, invisible, kInvisible)->Apply(sizes)->Iterations(20);
BENCHMARK_CAPTURE(secret_beside_plain, ey_lines, kEyLines)->Apply(secret_sizes)->Iterations(20);
BENCHMARK_CAPTURE(secret_beside_plain, escaped_breaks, kEscapedBreaks)->Apply(secret_sizes)->Iterations(20);
BENCHMARK_CAPTURE(secret_beside_plain, invisible, kInvisible)->Apply(secret_sizes)->Iterations(20);
