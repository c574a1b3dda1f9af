// The updater in a process of its own, for tests that must kill it or give
// it a controlling terminal.
//
//   updater_probe swap <source> <target> <step> <ready-file>
//     Swaps <source> into <target>. At <step> (copied, before-exchange,
//     after-exchange, removing-old) it writes <ready-file> and waits to be
//     killed.
//   updater_probe check <checkout> <running-commit> <result-file>
//     Checks <checkout> for a build of <running-commit> with this process's
//     environment and writes the status as JSON to <result-file>.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "base/tools.h"
#include "updater/backend.h"
#include "updater_bundle/swap.h"

namespace {

using namespace quillora;

std::string_view step_name(updater_bundle::SwapStep step) {
  switch (step) {
    case updater_bundle::SwapStep::kCopied: return "copied";
    case updater_bundle::SwapStep::kBeforeExchange: return "before-exchange";
    case updater_bundle::SwapStep::kAfterExchange: return "after-exchange";
    case updater_bundle::SwapStep::kRemovingOld: return "removing-old";
    case updater_bundle::SwapStep::kBeforeFinalRename: return "before-final-rename";
    case updater_bundle::SwapStep::kBeforeRollback: return "before-rollback";
  }
  return "?";
}

int swap(const std::string& source, const std::string& target, const std::string& stop_at, const std::string& ready) {
  updater_bundle::SwapOptions options;
  options.step_hook = [&](updater_bundle::SwapStep step) {
    if (step_name(step) != stop_at) return;
    std::ofstream(ready) << "ready\n";
    while (true) ::pause();
  };
  auto swapped = updater_bundle::atomic_replace_bundle(source, target, options);
  if (!swapped) {
    std::fprintf(stderr, "%s\n", swapped.error().c_str());
    return 1;
  }
  return 0;
}

int check(const std::string& checkout, const std::string& commit, const std::string& result) {
  updater::LocalCheckoutUpdater updater(updater::LocalCheckoutUpdater::Inputs{
      updater::BuildInfo{"0.1.0", commit, "2026-01-02"}, "/nonexistent/Quillora.app", checkout, std::nullopt,
      base::Context::from_process(), {}});
  std::ofstream(result) << to_json(updater.check()).dump();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "swap") return swap(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 5 && std::string_view(argv[1]) == "check") return check(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: updater_probe swap|check ...\n");
  return 2;
}
