// The recent store read back from whatever sits in "recent.json": at most
// ten absolute paths, no two the same, and what it writes reads back equal.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "recent/store.h"
#include "tests/fuzz/fuzz_check.h"

using namespace quillora;

namespace {

// One scratch folder for the whole run, removed at exit.
const std::filesystem::path& scratch() {
  static const base::TempDir folder = [] {
    auto made = base::TempDir::create("quillora-fuzz-recent-");
    FUZZ_CHECK(made.has_value());
    return std::move(*made);
  }();
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = scratch() / "recent.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const recent::RecentList list = recent::load(file);
  FUZZ_CHECK(list.size() <= recent::kMaxEntries);
  for (std::size_t i = 0; i < list.size(); ++i) {
    FUZZ_CHECK(list[i].is_absolute());
    for (std::size_t j = i + 1; j < list.size(); ++j) FUZZ_CHECK(!base::same_path(list[i], list[j]));
  }
  FUZZ_CHECK(recent::save(file, list).has_value());
  FUZZ_CHECK(recent::load(file) == list);
  return 0;
}
