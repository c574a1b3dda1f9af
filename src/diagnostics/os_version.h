#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The operating system's product version for the build facts, read from
// the platform's own file once at start-up.
namespace quillora::diagnostics::os_version {

// The version in the text of that file; empty when it is not there.
std::string from_system_version_plist(std::string_view text);
std::string from_os_release(std::string_view text);

// Reads `source` (a plist or an os-release file, by its name); empty when
// the file cannot be read.
std::string read(const std::filesystem::path& source);

}  // namespace quillora::diagnostics::os_version
