#pragma once

// Repositories made with the real git in a test's temporary folder: a
// private HOME with its own global settings, no system settings, a fixed
// author and a fixed date, so every run sees the same history.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/files.h"
#include "base/process.h"
#include "git/runner.h"
#include "support/standin.h"
#include "support/temp_home.h"

namespace quillora::git::testing_support {

namespace fs = std::filesystem;

inline constexpr const char* kFixedDate = "2026-01-02T03:04:05 +0000";

class GitFixture {
 public:
  GitFixture() {
    environment = temp.environment();
    environment.set("GIT_CONFIG_NOSYSTEM", "1")
        .set("GIT_AUTHOR_DATE", kFixedDate)
        .set("GIT_COMMITTER_DATE", kFixedDate);
    temp.write_file(temp.home() / ".gitconfig",
                    "[user]\n\tname = Ada Author\n\temail = ada@example.invalid\n"
                    "[init]\n\tdefaultBranch = main\n"
                    "[commit]\n\tgpgsign = false\n"
                    "[advice]\n\tdetachedHead = false\n");
  }

  // What the code under test receives: the real git on this environment.
  Git git() const {
    Git git;
    git.context.environment = environment;
    return git;
  }
  // The same with `program` in place of git.
  Git git_with(const fs::path& program) const {
    Git git = this->git();
    git.context.tools.git = program.string();
    return git;
  }
  // One of the stand-ins shipped with the tests.
  static fs::path standin(const char* name) { return fs::path(QUILLORA_STANDINS_DIR) / name; }

  fs::path path(const fs::path& relative) const { return temp.path(relative); }

  // Runs the real git in `folder` and gives its output; a failure throws, so
  // a broken fixture fails the test that needed it.
  std::string run(const fs::path& folder, std::vector<std::string> args) const {
    base::Command command("git", args);
    command.env_base(environment);
    command.cwd = path(folder);
    auto ran = base::run(command);
    if (!ran) throw std::runtime_error("git cannot start: " + ran.error().text);
    if (!ran->status.success()) {
      throw std::runtime_error(fmt::format("git {} failed: {}{}", fmt::join(args, " "), ran->err, ran->out));
    }
    return ran->out;
  }

  // A new repository at `relative` on branch "main", without commits.
  fs::path init(const fs::path& relative = "repo") const {
    fs::create_directories(path(relative));
    run(relative, {"init", "-q"});
    return fs::canonical(path(relative));
  }

  fs::path write(const fs::path& repo, const fs::path& file, std::string_view content) const {
    return temp.write_file(repo / file, content);
  }

  // Stages everything and commits it.
  void commit_all(const fs::path& repo, const std::string& message) const {
    run(repo, {"add", "-A"});
    run(repo, {"commit", "-q", "--allow-empty", "-m", message});
  }

  std::string head(const fs::path& repo) const {
    std::string sha = run(repo, {"rev-parse", "HEAD"});
    while (!sha.empty() && sha.back() == '\n') sha.pop_back();
    return sha;
  }

  test::TempHome temp;
  base::Environment environment;
};

}  // namespace quillora::git::testing_support
