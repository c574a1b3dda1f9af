#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "git/runner.h"

// Changes to a repository that the page asks for.
namespace quillora::git::ops {

// Checks a repository URL the user typed and gives it trimmed. Only
// https://, ssh:// and git@host:path forms with a plausible host pass, and
// nothing that git could take for an option or that holds white space or
// control characters.
[[nodiscard]] std::expected<std::string, std::string> validate_remote_url(std::string_view url);

// Points the remote "origin" of `root` at the validated `url`, adding it when
// it does not exist yet; answers the validated URL. A refused URL never
// reaches git.
[[nodiscard]] std::expected<std::string, std::string> set_origin_remote(const Git& git,
                                                                        const std::filesystem::path& root,
                                                                        std::string_view url);

}  // namespace quillora::git::ops
