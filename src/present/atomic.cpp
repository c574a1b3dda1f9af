#include "present/atomic.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"

namespace quillora::present {
namespace fs = std::filesystem;

fs::path temp_path(const fs::path& target, std::string_view tag) {
  return target.parent_path() / fmt::format(".{}.{}.part", base::decode_lossy(target.filename().native()), tag);
}

std::expected<void, std::string> write_atomic(const fs::path& target, std::string_view bytes, std::string_view tag) {
  base::AtomicWriteOptions options;
  options.sibling_name = temp_path(target, tag).filename().string();
  // The tag keeps concurrent writers apart; what sits at this name can only
  // be left over from an interrupted write with the same tag.
  options.replace_existing_sibling = true;
  auto written = base::write_atomic(target, bytes, options);
  if (!written) return std::unexpected(base::decode_lossy(written.error()));
  return {};
}

std::string vexa_file_name(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::string text = base::decode_lossy(name);

  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    base::Utf8Step step = base::decode_utf8_step(text, at);
    if (!base::is_control(step.scalar) && step.scalar != U':') kept.append(text, at, step.length);
    at += step.length;
  }
  std::string_view rest = base::trim(kept);
  while (rest.starts_with('.')) rest.remove_prefix(1);
  if (rest.ends_with(".vexa") || rest.ends_with(".VEXA")) rest.remove_suffix(5);
  rest = base::trim(rest);
  if (rest.empty()) return "main.vexa";
  return fmt::format("{}.vexa", rest);
}

}  // namespace quillora::present
