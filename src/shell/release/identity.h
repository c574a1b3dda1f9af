#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/tools.h"

// Earlier releases kept their data under another bundle identifier. At
// every start the places that exist only under the earlier one are copied
// to the current one; the earlier copies are never touched.
namespace quillora::shell::release::identity {

inline constexpr std::string_view kEarlierIdentifier = "org.quillora.desktop";
inline constexpr std::string_view kCurrentIdentifier = "com.quillora.desktop";

struct Pair {
  std::filesystem::path earlier;
  std::filesystem::path current;
};

// The four places under `library`: Application Support, Caches, WebKit and
// the preferences file.
std::vector<Pair> pairs(const std::filesystem::path& library, std::string_view earlier, std::string_view current);

struct Copied {
  std::filesystem::path place;
};
struct AlreadyPresent {
  std::filesystem::path place;
};
struct Failed {
  std::filesystem::path place;
  std::string error;
};
using Outcome = std::variant<Copied, AlreadyPresent, Failed>;

// Copies what needs copying and writes one line per failure to `errors`.
std::vector<Outcome> migrate(const base::Context& context, std::ostream& errors);
// The same for this process, failures to standard error.
void migrate();

}  // namespace quillora::shell::release::identity
