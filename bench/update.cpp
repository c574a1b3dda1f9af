// The updater's check and bundle swap, each beside the bare commands it
// wraps: the check against the same five git command lines run one after
// another (a checkout whose origin on a local path is one commit ahead),
// and the swap of a 50 MB bundle against `cp -a`, `sync -f` and `mv`.
// Targets: the check within 1.1x, the swap within 1.2x.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "compare.h"
#include "updater/backend.h"
#include "updater_bundle/swap.h"

namespace {

namespace fs = std::filesystem;
namespace base = quillora::base;
namespace updater = quillora::updater;

// HOME in the scratch folder and GIT_CONFIG_NOSYSTEM keep the user's and the machine's git
// settings out of the run. With no settings to take a name from, commits need the author and
// committer given here.
base::Environment git_environment(const fs::path& home) {
  base::Environment environment = base::Environment::process();
  environment.set("HOME", home.string())
      .set("GIT_CONFIG_NOSYSTEM", "1")
      .set("GIT_AUTHOR_NAME", "Bench")
      .set("GIT_AUTHOR_EMAIL", "bench@example.invalid")
      .set("GIT_COMMITTER_NAME", "Bench")
      .set("GIT_COMMITTER_EMAIL", "bench@example.invalid");
  return environment;
}

bool run(const base::Environment& environment, const fs::path& cwd, std::vector<std::string> args,
         std::string* out = nullptr) {
  base::Command command("git", std::move(args));
  command.env_base(environment);
  command.cwd = cwd;
  command.group = base::ProcessGroup::kNewSession;
  auto ran = base::run(command);
  // The output is handed over whenever the process ran, even if it exited with an error, so
  // callers go by the returned bool.
  if (out != nullptr && ran) *out = ran->out;
  return ran && ran->status.success();
}

base::TempDir scratch() {
  auto dir = base::TempDir::create("quillora-bench-update-");
  if (!dir) throw std::runtime_error(dir.error());
  return std::move(*dir);
}

void BM_Check(benchmark::State& state) {
  base::TempDir dir = scratch();
  const fs::path root = dir.path();
  const base::Environment environment = git_environment(root);
  const fs::path origin = root / "origin.git";
  const fs::path checkout = root / "checkout";
  fs::create_directories(origin);
  fs::create_directories(checkout);
  // Commits "one" and "two" are both pushed, and the checkout is then reset to "one". That leaves
  // origin/main exactly one commit ahead.
  bool ok = run(environment, origin, {"init", "-q", "--bare", "-b", "main"}) &&
            run(environment, checkout, {"init", "-q", "-b", "main"}) &&
            run(environment, checkout, {"commit", "-q", "--allow-empty", "-m", "one"}) &&
            run(environment, checkout, {"remote", "add", "origin", origin.string()}) &&
            run(environment, checkout, {"commit", "-q", "--allow-empty", "-m", "two"}) &&
            run(environment, checkout, {"push", "-q", "origin", "main"});
  std::string running;
  // The hash of "one" has to be read before the reset. Afterwards HEAD is "one" itself, a root
  // commit, and HEAD~1 names nothing.
  ok = ok && run(environment, checkout, {"rev-parse", "HEAD~1"}, &running) &&
       run(environment, checkout, {"reset", "-q", "--hard", "HEAD~1"});
  if (!ok) {
    state.SkipWithError("the fixture could not be made");
    return;
  }
  while (!running.empty() && running.back() == '\n') running.pop_back();
  base::Context context;
  // The updater gets the same environment as the bare commands, so both sides run git under the
  // same settings.
  context.environment = environment;
  updater::LocalCheckoutUpdater check(updater::LocalCheckoutUpdater::Inputs{
      updater::BuildInfo{"0.1.0", running, "2026-01-02"}, root / "Quillora.app", checkout, std::nullopt, context, {}});
  // Comparing with 1 also proves on each pass that the check found the one commit the fixture left
  // on the origin.
  quillora::bench::compare(
      state, [&] { return check.check().commits_behind == 1u; },
      [&] {
        std::string newest;
        bool fine = run(environment, checkout, {"remote", "get-url", "origin"}) &&
                    run(environment, checkout, {"fetch", "--quiet", "origin", "main"}) &&
                    run(environment, checkout, {"rev-parse", "origin/main"}, &newest);
        // The call stands before "&& fine" so that git is started even when an earlier command
        // failed. The rev-list below is written the same way.
        fine = run(environment, checkout, {"rev-parse", "HEAD"}) && fine;
        while (!newest.empty() && newest.back() == '\n') newest.pop_back();
        // The range counts commits reachable from newest but not from running, here 1. Only the
        // exit status is used, not the printed count.
        return run(environment, checkout, {"rev-list", "--count", fmt::format("{}..{}", running, newest)}) && fine;
      });
}
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Swap50MB(benchmark::State& state) {
  base::TempDir dir = scratch();
  const fs::path root = dir.path();
  const fs::path source = root / "build" / "Quillora.app";
  fs::create_directories(source / "Contents/MacOS");
  fs::create_directories(source / "Contents/Resources");
  {
    // The braces close the executable's stream, so all of its bytes are written out before the
    // first copy.
    std::ofstream executable(source / "Contents/MacOS/quillora-desktop", std::ios::binary);
    executable << std::string(40 * 1000 * 1000, 'x');
    // 100 files of 100,000 bytes add 10 MB to the 40 MB executable, which makes the 50 MB bundle.
    for (int i = 0; i < 100; ++i) {
      std::ofstream(source / fmt::format("Contents/Resources/file-{}.txt", i), std::ios::binary)
          << std::string(100 * 1000, 'y');
    }
  }
  // Each side has a parent folder of its own, so neither meets the other's bundle or staging copy.
  const fs::path ours = root / "ours" / "Quillora.app";
  const fs::path bare = root / "bare" / "Quillora.app";
  // Only the parents are made. The first bare pass therefore finds no old bundle, and later passes
  // replace the one before.
  fs::create_directories(ours.parent_path());
  fs::create_directories(bare.parent_path());
  auto sh = [](const std::string& script) {
    auto ran = base::run(base::Command("/bin/sh", {"-c", script}));
    return ran && ran->status.success();
  };
  quillora::bench::compare(
      state, [&] { return quillora::updater_bundle::atomic_replace_bundle(source, ours).has_value(); },
      [&] {
        // The staging copy lies beside its destination, so mv is a rename within one file system
        // and not a second copy.
        const std::string staging = base::shell_quote((bare.parent_path() / ".staging").string());
        // The old bundle is removed only after the copy is complete and synced. It must be gone
        // before mv, which would otherwise put the staging folder inside it. The mv also frees the
        // staging name, without which the next cp would copy into the leftover folder.
        return sh(fmt::format("cp -a {} {} && sync -f {} && rm -rf {} && mv {} {}", base::shell_quote(source.string()),
                              staging, staging, base::shell_quote(bare.string()), staging,
                              base::shell_quote(bare.string())));
      });
}
BENCHMARK(BM_Swap50MB)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
