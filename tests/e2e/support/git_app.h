#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "app_fixture.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {

// The application fixture for scenarios on a deck's repository: git runs
// with the test HOME's configuration and fixed dates, and the page moves on
// one step at a time when the test says so.
class GitAppUnderXvfb : public AppUnderXvfb {
 protected:
  std::string git(const std::filesystem::path& folder, std::vector<std::string> args) {
    base::Command command("git", std::move(args));
    command.env_base(home_.environment())
        .env_set("GIT_CONFIG_NOSYSTEM", "1")
        .env_set("GIT_AUTHOR_DATE", "2026-01-02T03:04:05 +0000")
        .env_set("GIT_COMMITTER_DATE", "2026-01-02T03:04:05 +0000");
    command.cwd = folder;
    auto ran = base::run(command);
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().text);
    return ran ? ran->out : std::string();
  }
};

}  // namespace quillora::e2e

#endif
