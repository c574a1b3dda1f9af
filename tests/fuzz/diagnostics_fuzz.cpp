// The readers of what a page reports to the diagnostics log: a report or a
// heartbeat is read or refused, never a crash; an accepted report becomes
// a record line that is one valid JSON object.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "diagnostics/reader.h"
#include "tests/fuzz/fuzz_check.h"

using namespace quillora;
using namespace quillora::diagnostics;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = base::parse_strict(text);
  if (!value) return 0;
  if (const auto report = record::read_page_report(*value)) {
    const std::string line = record::line(1, record::of_page(record::WindowKind::Main, *report));
    const auto parsed = base::parse_strict(line);
    FUZZ_CHECK(parsed.has_value() && parsed->is_object());
  }
  (void)record::read_heartbeat(*value);
  return 0;
}
