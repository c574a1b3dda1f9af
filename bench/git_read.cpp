// The git subsystem's reads on a generated repository of 10,000 files (25
// of them modified in the work tree, the last commit touching 25 files),
// each beside the same git command lines run bare, one after another, with
// nothing parsed. The subsystem's own cost (decoding, parsing, the path
// checks) should stay within 1.1x of git's started the same way; the bare
// runs with a plain start show what the new session per run costs.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <memory>
#include <thread>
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
    // Files written in the same second as the index are "racily clean": git
    // re-reads them on every status until the index is written later. Let
    // the clock move on and have git rewrite the index once, so every run
    // below does the same work.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    run({"update-index", "--refresh", "-q"}, std::nullopt, true);
    run({"status", "--porcelain"});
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

  // One git command line run bare: git's output read, nothing parsed; in a
  // session of its own when `new_session` is set, as the subsystem starts
  // git.
  std::string run(std::vector<std::string> args, const std::optional<fs::path>& cwd = std::nullopt,
                  bool may_fail = false, bool new_session = false) const {
    base::Command command("git", std::move(args));
    command.env_base(environment_);
    command.cwd = cwd.value_or(root_);
    if (new_session) command.group = base::ProcessGroup::kNewSession;
    auto ran = base::run(command);
    if (!ran || (!may_fail && !ran->status.success())) throw std::runtime_error("git failed in the bench fixture");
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

// Argument 1: each run in a new session, as the subsystem starts git; 0: a
// plain start, to show what the session itself costs.
void BM_StatusBare(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool session = state.range(0) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.run({"rev-parse", "--show-toplevel"}, f.document().parent_path(), false, session));
    benchmark::DoNotOptimize(f.run({"rev-parse", "--abbrev-ref", "HEAD"}, std::nullopt, false, session));
    benchmark::DoNotOptimize(f.run({"-c", "core.quotePath=false", "status", "--porcelain=v1", "-z", "-uall"},
                                   std::nullopt, false, session));
    benchmark::DoNotOptimize(f.run({"rev-list", "--left-right", "--count", "@{u}...HEAD"}, std::nullopt, false, session));
    benchmark::DoNotOptimize(f.run({"remote", "get-url", "origin"}, std::nullopt, false, session));
  }
}
BENCHMARK(BM_StatusBare)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LogInRepo(benchmark::State& state) {
  const Fixture& f = fixture();
  const git::Git git = f.git();
  for (auto _ : state) benchmark::DoNotOptimize(git::status::log_in_repo(git, f.root(), 30));
}
BENCHMARK(BM_LogInRepo)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LogBare(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool session = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.run({"log", "-n30", kLogFormat}, std::nullopt, false, session));
}
BENCHMARK(BM_LogBare)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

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
  const bool session = state.range(0) != 0;
  auto run = [&](std::vector<std::string> args) { return f.run(std::move(args), std::nullopt, false, session); };
  for (auto _ : state) {
    benchmark::DoNotOptimize(run({"show", "-s", "--format=%s", f.head()}));
    benchmark::DoNotOptimize(
        run({"-c", "core.quotePath=false", "diff-tree", "--no-commit-id", "--name-only", "-r", "--root", "-z", f.head()}));
    for (std::size_t i = 0; i < 20 && i < names.size(); ++i) {
      benchmark::DoNotOptimize(run({"show", fmt::format("{}^:{}", f.head(), names[i])}));
      benchmark::DoNotOptimize(run({"show", fmt::format("{}:{}", f.head(), names[i])}));
    }
  }
}
BENCHMARK(BM_CommitDiffBare)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
