// The git subsystem's writes, each beside the same git command lines run
// bare and started the same way (a session of their own), interleaved so
// that the load of the machine weighs on both alike:
// - list_branches_in_repo over 200 branches;
// - commit_in_repo of 5 paths (add, commit --only, rev-parse);
// - clone_repo of a local 1,000-file repository, the deck search included.
// Target: within 1.1x each.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/files.h"
#include "base/process.h"
#include "bench/compare.h"
#include "git/branch.h"
#include "git/clone.h"
#include "git/ops.h"

namespace {

namespace fs = std::filesystem;
namespace git = quillora::git;
namespace base = quillora::base;

class Fixture {
 public:
  Fixture() : dir_(make_dir()), root_(fs::canonical(dir_.path())) {
    environment_ = base::Environment::process();
    environment_.set("HOME", root_.string())
        .set("GIT_CONFIG_NOSYSTEM", "1")
        .set("GIT_ALLOW_PROTOCOL", "file")
        .set("GIT_AUTHOR_NAME", "Bench")
        .set("GIT_AUTHOR_EMAIL", "bench@example.invalid")
        .set("GIT_COMMITTER_NAME", "Bench")
        .set("GIT_COMMITTER_EMAIL", "bench@example.invalid");
    write(root_ / ".gitconfig",
          fmt::format("[url \"file://{}/\"]\n\tinsteadOf = https://git.invalid/\n", (root_ / "remotes").string()));
    fs::create_directories(repo());
    run(repo(), {"init", "-q", "-b", "main"});
    for (int i = 0; i < 1000; ++i) write(repo() / fmt::format("d{}/deck{}.vexa", i % 20, i), "+++\n");
    run(repo(), {"add", "-A"});
    run(repo(), {"commit", "-q", "-m", "generated"});
    for (int i = 0; i < 200; ++i) run(repo(), {"branch", fmt::format("topic/{:03}", i)});
    fs::create_directories(root_ / "remotes");
    run(root_, {"clone", "-q", "--bare", repo().string(), (root_ / "remotes/deck.git").string()});
  }

  git::Git git() const {
    git::Git with;
    with.context.environment = environment_;
    return with;
  }
  const fs::path& root() const { return root_; }
  fs::path repo() const { return root_ / "repo"; }

  // A git line started as the subsystem starts its own.
  bool bare(const fs::path& cwd, std::vector<std::string> args) const {
    base::Command command("git", std::move(args));
    command.env_base(environment_);
    command.cwd = cwd;
    command.in = base::Stdio::null();
    command.out = base::Stdio::pipe();
    command.err = base::Stdio::pipe();
    command.group = base::ProcessGroup::kNewSession;
    auto ran = base::run(command);
    return ran && ran->status.success();
  }

  void write(const fs::path& path, std::string_view content) const {
    fs::create_directories(path.parent_path());
    if (auto written = base::write_atomic(path, content); !written) throw std::runtime_error(written.error());
  }

 private:
  static base::TempDir make_dir() {
    auto dir = base::TempDir::create("quillora-bench-git-write-");
    if (!dir) throw std::runtime_error(dir.error());
    return std::move(*dir);
  }
  void run(const fs::path& cwd, std::vector<std::string> args) const {
    if (!bare(cwd, std::move(args))) throw std::runtime_error("git failed while building the fixture");
  }

  base::TempDir dir_;
  fs::path root_;
  base::Environment environment_;
};

void BM_ListBranches(benchmark::State& state) {
  Fixture fixture;
  quillora::bench::compare(
      state, [&] { return git::branch::list_branches_in_repo(fixture.git(), fixture.repo()).has_value(); },
      [&] {
        return fixture.bare(fixture.repo(), {"for-each-ref", "--sort=-HEAD", "--sort=refname",
                                             "--format=%(HEAD)%09%(refname:short)", "refs/heads"});
      });
}
BENCHMARK(BM_ListBranches)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_CommitFivePaths(benchmark::State& state) {
  Fixture fixture;
  int round = 0;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(fmt::format("d{}/deck{}.vexa", i, i));
  auto edit = [&] {
    ++round;
    for (const auto& path : paths) fixture.write(fixture.repo() / path, fmt::format("+++\nround {}\n", round));
  };
  std::vector<std::string> add{"--literal-pathspecs", "add", "--"};
  add.insert(add.end(), paths.begin(), paths.end());
  std::vector<std::string> commit{"--literal-pathspecs", "commit", "--only", "-m", "bare", "--"};
  commit.insert(commit.end(), paths.begin(), paths.end());
  quillora::bench::compare(
      state,
      [&] {
        edit();
        return git::ops::commit_in_repo(fixture.git(), fixture.repo(), "ours", paths).has_value();
      },
      [&] {
        edit();
        return fixture.bare(fixture.repo(), add) && fixture.bare(fixture.repo(), commit) &&
               fixture.bare(fixture.repo(), {"rev-parse", "--short", "HEAD"});
      });
}
BENCHMARK(BM_CommitFivePaths)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_CloneThousandFiles(benchmark::State& state) {
  Fixture fixture;
  int round = 0;
  quillora::bench::compare(
      state,
      [&] {
        const fs::path parent = fixture.root() / fmt::format("ours{}", ++round);
        fs::create_directories(parent);
        return git::ops::clone_repo(fixture.git(), "https://git.invalid/deck.git", parent).has_value();
      },
      [&] {
        const fs::path target = fixture.root() / fmt::format("bare{}", round) / "deck";
        return fixture.bare(fixture.root(), {"ls-remote", "--get-url", "--", "https://git.invalid/deck.git"}) &&
               fixture.bare(fixture.root(), {"clone", "--", "https://git.invalid/deck.git", target.string()});
      });
}
BENCHMARK(BM_CloneThousandFiles)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
