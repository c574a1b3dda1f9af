// The git subsystem's reads on a generated repository of 10,000 files (25
// of them modified in the work tree, the last commit touching 25 files),
// each beside the same git command lines run bare, one after another, with
// nothing parsed. The subsystem's own cost (a new session per run, decoding,
// parsing, the path checks) should stay within 1.1x of git's.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "git/status.h"

namespace {

namespace fs = std::filesystem;
namespace git = quillora::git;
namespace base = quillora::base;

constexpr int kFiles = 10'000;
constexpr int kTouched = 25;
constexpr int kHistory = 30;
constexpr const char* kLogFormat = "--format=%H%x1f%h%x1f%s%x1f%an%x1f%cr";

class Fixture {
 public:
  Fixture() : dir_(make_dir()), root_(fs::canonical(dir_.path()) / "repo") {
    environment_ = base::Environment::process();
    environment_.set("HOME", dir_.path().string())
        .set("GIT_CONFIG_NOSYSTEM", "1")
        .set("GIT_AUTHOR_NAME", "Bench")
        .set("GIT_AUTHOR_EMAIL", "bench@example.invalid")
        .set("GIT_COMMITTER_NAME", "Bench")
        .set("GIT_COMMITTER_EMAIL", "bench@example.invalid");
    fs::create_directories(root_);
    run({"init", "-q", "-b", "main"});
    for (int i = 0; i < kFiles; ++i) write(i, "first");
    run({"add", "-A"});
    run({"commit", "-q", "-m", "generated"});
    run({"branch", "upstream"});
    run({"branch", "-q", "--set-upstream-to=upstream"});
    run({"remote", "add", "origin", "https://git.invalid/bench/deck.git"});
    for (int i = 0; i < kHistory; ++i) run({"commit", "-q", "--allow-empty", "-m", fmt::format("step {}", i)});
    for (int i = 0; i < kTouched; ++i) write(i * 397, "second");
    run({"commit", "-q", "-am", "touch 25 files"});
    for (int i = 0; i < kTouched; ++i) write(i * 211 + 5, "edited");
    head_ = run({"rev-parse", "HEAD"});
    head_.pop_back();
    files_ = run({"-c", "core.quotePath=false", "diff-tree", "--no-commit-id", "--name-only", "-r", "--root", "-z",
                  head_});
  }

  git::Git git() const { return git::Git{base::Context{base::ToolPaths{}, environment_, base::Clock::real()}, {}}; }
  const fs::path& root() const { return root_; }
  fs::path document() const { return root_ / "d07" / "deck-7.vexa"; }
  const std::string& head() const { return head_; }
  // The names the last commit changed, as diff-tree lists them.
  std::vector<std::string> touched() const {
    std::vector<std::string> names;
    for (std::size_t start = 0, end; (end = files_.find('\0', start)) != std::string::npos; start = end + 1) {
      names.push_back(files_.substr(start, end - start));
    }
    return names;
  }

  // One git command line run bare: git's output read, nothing parsed.
  std::string run(std::vector<std::string> args, const std::optional<fs::path>& cwd = std::nullopt) const {
    base::Command command("git", std::move(args));
    command.env_base(environment_);
    command.cwd = cwd.value_or(root_);
    auto ran = base::run(command);
    if (!ran || !ran->status.success()) throw std::runtime_error("git failed in the bench fixture");
    return std::move(ran->out);
  }

 private:
  static base::TempDir make_dir() {
    auto dir = base::TempDir::create("quillora-bench-git-");
    if (!dir) throw std::runtime_error(dir.error());
    return std::move(*dir);
  }
  void write(int index, const char* content) const {
    const fs::path file = root_ / fmt::format("d{:02}", index % 100) / fmt::format("deck-{}.vexa", index);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "+++\n[title: " << content << " " << index << "]\n";
  }

  base::TempDir dir_;
  fs::path root_;
  base::Environment environment_;
  std::string head_;
  std::string files_;
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

void BM_StatusCommand(benchmark::State& state) {
  const Fixture& f = fixture();
  const git::Git git = f.git();
  for (auto _ : state) {
    auto root = git::status::find_repo_root(git, f.document());
    auto status = git::status::status_in_repo(git, *root);
    if (!status || status->changes.size() != kTouched || !status->has_upstream || !status->has_origin) {
      state.SkipWithError("the status did not read the fixture");
      break;
    }
    status->current_document = git::status::document_in_repo(*root, f.document());
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_StatusCommand)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StatusBare(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.run({"rev-parse", "--show-toplevel"}, f.document().parent_path()));
    benchmark::DoNotOptimize(f.run({"rev-parse", "--abbrev-ref", "HEAD"}));
    benchmark::DoNotOptimize(f.run({"-c", "core.quotePath=false", "status", "--porcelain=v1", "-z", "-uall"}));
    benchmark::DoNotOptimize(f.run({"rev-list", "--left-right", "--count", "@{u}...HEAD"}));
    benchmark::DoNotOptimize(f.run({"remote", "get-url", "origin"}));
  }
}
BENCHMARK(BM_StatusBare)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LogInRepo(benchmark::State& state) {
  const Fixture& f = fixture();
  const git::Git git = f.git();
  for (auto _ : state) benchmark::DoNotOptimize(git::status::log_in_repo(git, f.root(), 30));
}
BENCHMARK(BM_LogInRepo)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LogBare(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.run({"log", "-n30", kLogFormat}));
}
BENCHMARK(BM_LogBare)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CommitDiffInRepo(benchmark::State& state) {
  const Fixture& f = fixture();
  const git::Git git = f.git();
  for (auto _ : state) {
    auto diff = git::status::commit_diff_in_repo(git, f.root(), f.head());
    if (!diff || diff->files.size() != 20) state.SkipWithError("the commit diff did not list 20 files");
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_CommitDiffInRepo)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CommitDiffBare(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto names = f.touched();
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.run({"show", "-s", "--format=%s", f.head()}));
    benchmark::DoNotOptimize(f.run({"-c", "core.quotePath=false", "diff-tree", "--no-commit-id", "--name-only", "-r",
                                    "--root", "-z", f.head()}));
    for (std::size_t i = 0; i < 20 && i < names.size(); ++i) {
      benchmark::DoNotOptimize(f.run({"show", fmt::format("{}^:{}", f.head(), names[i])}));
      benchmark::DoNotOptimize(f.run({"show", fmt::format("{}:{}", f.head(), names[i])}));
    }
  }
}
BENCHMARK(BM_CommitDiffBare)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
