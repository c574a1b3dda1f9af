#pragma once

#include <filesystem>
#include <optional>

#include "base/url.h"
#include "git/runner.h"

namespace quillora::git::remote {

// True when the user already gives git a password for `url` in a way of
// their own: GIT_ASKPASS or SSH_ASKPASS set and not empty, git's
// core.askPass setting, or one of their credential helpers answering for
// the URL (asked without any prompt). Git runs in `cwd` when given.
[[nodiscard]] bool existing_credential(const Git& git, const std::optional<std::filesystem::path>& cwd,
                                       const base::Url& url);

}  // namespace quillora::git::remote
