// A push of a 3 MB commit to git http-backend on loopback (Basic auth)
// through the network git run that feeds the stored GitHub login (a stand-in
// store, the real askpass helper and netcat), beside the same push with
// GIT_ASKPASS set to a script that prints the same answers. The two are
// interleaved so that the load of the machine weighs on both alike; each
// push gets a fresh commit made outside the timing. Counters: the medians,
// their ratio (target: 1.2) and the overhead in milliseconds.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/files.h"
#include "base/process.h"
#include "base/random.h"
#include "bench/compare.h"
#include "git/ops.h"
#include "support/git_http_backend.h"
#include "support/temp_home.h"

namespace {

namespace base = quillora::base;
namespace git = quillora::git;
namespace test = quillora::test;
namespace fs = std::filesystem;

constexpr std::size_t kCommitBytes = 3u << 20;

class Setup {
 public:
  Setup() : backend_(server_, {temp_.make_dir("served"), "ada:gho_Bench42", {}}) {
    environment_ = temp_.environment();
    environment_.set("GIT_CONFIG_NOSYSTEM", "1");
    temp_.write_file(temp_.home() / ".gitconfig",
                     "[user]\n\tname = Bench\n\temail = bench@example.invalid\n[init]\n\tdefaultBranch = main\n");
    temp_.write_file("standins/security", "#!/bin/sh\nprintf '%s\\n' '{\"login\":\"ada\",\"token\":\"gho_Bench42\"}'\n",
                     0755);
    temp_.write_file("answers", "#!/bin/sh\ncase \"$1\" in Username*) echo ada ;; Password*) echo gho_Bench42 ;; esac\n",
                     0755);
    for (const char* name : {"fed", "bare"}) {
      const std::string bare_repo = fmt::format("served/{}.git", name);
      run(temp_.root(), {"init", "-q", "--bare", bare_repo});
      run(temp_.root(), {"init", "-q", name});
      run(temp_.path(name), {"remote", "add", "origin", fmt::format("{}/{}.git", server_.base_url(), name)});
      commit(name);
      run(temp_.path(name), {"push", "-q", "-u", fmt::format("http://ada:gho_Bench42@127.0.0.1:{}/{}.git",
                                                              server_.port(), name), "main"});
      run(temp_.path(name), {"update-ref", "refs/remotes/origin/main", "HEAD"});
      run(temp_.path(name), {"branch", "-q", "--set-upstream-to=origin/main"});
    }
  }

  // A new commit holding 3 MB that no pack has seen.
  void commit(const char* name) {
    auto bytes = base::random_bytes(kCommitBytes);
    if (!bytes) throw std::runtime_error(bytes.error());
    std::string data(bytes->begin(), bytes->end());
    temp_.write_file(fs::path(name) / "slides.bin", data);
    run(temp_.path(name), {"add", "-A"});
    run(temp_.path(name), {"commit", "-q", "-m", "3 MB"});
  }

  bool fed_push() {
    git::Git with;
    with.context.environment = environment_;
    with.context.tools.security = temp_.path("standins/security").string();
    with.context.tools.nc = base::ToolPaths::platform().nc;
    git::remote::NetworkOptions network;
    network.github = git::remote::GitHubRemote{"http", "127.0.0.1", server_.port()};
    return git::ops::push_in_repo(with, temp_.path("fed"), network).has_value();
  }

  bool bare_push() {
    base::Command command("git", {"-c", "credential.helper=", "-c", "credential.interactive=true", "push"});
    command.env_base(environment_);
    command.env_set("GIT_ASKPASS", temp_.path("answers").string());
    command.env_set("GIT_TERMINAL_PROMPT", "0");
    command.env_set("LC_ALL", "C");
    command.cwd = temp_.path("bare");
    command.in = base::Stdio::null();
    command.group = base::ProcessGroup::kNewSession;
    auto ran = base::run(command);
    return ran && ran->status.success();
  }

 private:
  void run(const fs::path& cwd, std::vector<std::string> args) {
    base::Command command("git", std::move(args));
    command.env_base(environment_);
    command.cwd = cwd;
    auto ran = base::run(command);
    if (!ran || !ran->status.success()) throw std::runtime_error(ran ? ran->err : ran.error().text);
  }

  test::TempHome temp_;
  base::Environment environment_;
  test::LoopbackHttpServer server_;
  test::GitHttpBackend backend_;
};

void BM_FedPushBesideAskPassScript(benchmark::State& state) {
  Setup setup;
  std::vector<double> fed_ms, bare_ms;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    setup.commit("fed");
    setup.commit("bare");
    state.ResumeTiming();
    fed_ms.push_back(quillora::bench::time_ms([&] { return setup.fed_push(); }, ok));
    bare_ms.push_back(quillora::bench::time_ms([&] { return setup.bare_push(); }, ok));
  }
  if (!ok) state.SkipWithError("a push failed");
  const double fed = quillora::bench::median_ms(fed_ms);
  const double bare = quillora::bench::median_ms(bare_ms);
  state.counters["fed_ms"] = fed;
  state.counters["bare_ms"] = bare;
  state.counters["ratio"] = bare > 0 ? fed / bare : 0;
  state.counters["overhead_ms"] = fed - bare;
}
BENCHMARK(BM_FedPushBesideAskPassScript)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
