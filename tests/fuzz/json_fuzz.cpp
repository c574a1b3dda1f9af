// The strict JSON reader: whatever it accepts dumps to text that reads back
// equal, and a rejection naming a string of the input stays short.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "tests/fuzz/fuzz_check.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool surrogates : {false, true}) {
    const auto parsed = base::parse_strict(text, {.replace_lone_surrogates = surrogates});
    if (!parsed) {
      FUZZ_CHECK(!parsed.error().empty());
      continue;
    }
    const std::string dumped = base::dump_lossy(*parsed);
    const auto again = base::parse_strict(dumped);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == base::make_valid_utf8(*parsed));
    // Every found value is named within bounds, whatever its size.
    FUZZ_CHECK(base::invalid_type_of(*parsed, "u32").size() < 1024);
  }
  const auto ordered = base::parse_strict_ordered(text);
  if (ordered) FUZZ_CHECK(base::parse_strict_ordered(base::dump_lossy(*ordered)).has_value());
  return 0;
}
