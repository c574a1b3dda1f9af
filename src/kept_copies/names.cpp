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

std::optional<fs::path> deck_of(const fs::path& copy, CopyKind kind) {
  // The stem is as long as it can be: a deck named like a copy has copies
  // named after it.
  static const std::regex kUnsaved(R"(^(.+) \(unsaved edits(?: ([0-9]+))?\)(\.[^./ ]+)?$)");
  static const std::regex kChanged(R"(^(.+) \(changed on disk(?: ([0-9]+))?\)(\.[^./ ]+)?$)");
  const std::string name = copy.filename().string();
  std::smatch parts;
  if (!std::regex_match(name, parts, kind == CopyKind::kChangedOnDisk ? kChanged : kUnsaved)) return std::nullopt;
  const std::string number = parts[2].str();
  if (number.size() > 3) return std::nullopt;
  const fs::path deck = copy.parent_path() / (parts[1].str() + parts[3].str());
  // Only a name copy_path gives (no "1", no leading zero) leads back.
  if (copy_path(deck, kind, number.empty() ? 1 : std::stoi(number)) != copy) return std::nullopt;
  return deck;
}

}  // namespace quillora::kept_copies
