#include "kept_copies/names.h"

#include <regex>
#include <string>

#include <fmt/format.h>

namespace quillora::kept_copies {
namespace fs = std::filesystem;

namespace {

std::string_view what_of(CopyKind kind) {
  return kind == CopyKind::kChangedOnDisk ? "changed on disk" : "unsaved edits";
}

}  // namespace

fs::path copy_path(const fs::path& document, CopyKind kind, int n) {
  std::string name = document.stem().string();
  name += n <= 1 ? fmt::format(" ({})", what_of(kind)) : fmt::format(" ({} {})", what_of(kind), n);
  name += document.extension().string();
  return document.parent_path() / name;
}

bool is_kept_copy(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  static const std::regex kShape(R"(^.+ \((unsaved edits|changed on disk)( [0-9]+)?\)(\.[^./ ]+)?$)");
  return std::regex_match(name, kShape);
}

}  // namespace quillora::kept_copies
