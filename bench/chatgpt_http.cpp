// The assistant's account plumbing against the bare tools it wraps, in one
// run, each pair interleaved so that the load of the machine weighs on both
// sides alike; the counters give the medians and their ratio.
// - http_post of a 1 MiB body to a loopback server beside a bare
//   `curl -sS --data-binary @- URL` of the same body (target: ratio 1.05);
// - KeychainStore::load through quillora-security beside a bare
//   `secret-tool lookup` of the same item (target: ratio 1.2). This pair
//   needs a Secret Service: run the program under
//   `dbus-run-session -- tests/support/with-private-keyring`, else it is
//   skipped. QUILLORA_BENCH_ADAPTER names another adapter program to time
//   (an older build, for before-and-after figures).

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/environment.h"
#include "base/process.h"
#include "bench/compare.h"
#include "chatgpt/crypto/keychain_store.h"
#include "chatgpt/http.h"
#include "support/http_server.h"

namespace {

namespace base = quillora::base;
namespace chatgpt = quillora::chatgpt;

using quillora::bench::compare;

void BM_HttpPostBesideBareCurl(benchmark::State& state) {
  // The server keeps every request it saw; the iteration count keeps that
  // to some hundred megabytes.
  quillora::test::LoopbackHttpServer server;
  server.on("POST", "/v1/responses", quillora::test::HttpReply::json(R"({"ok":true})"));
  const std::string url = server.base_url() + "/v1/responses";
  const std::string body(1u << 20, 'b');
  const auto context = base::Context::from_process();
  compare(
      state,
      [&] {
        auto response = chatgpt::http::http_post(context, url, "application/json", "token", body);
        return response && response->status == 200;
      },
      [&] {
        base::Command command("curl", {"-sS", "--data-binary", "@-", url});
        command.in = base::Stdio::from_bytes(body);
        auto output = base::run(command);
        return output && output->status.success();
      });
}
BENCHMARK(BM_HttpPostBesideBareCurl)->Iterations(80)->Unit(benchmark::kMillisecond);

void BM_KeychainLoadBesideSecretTool(benchmark::State& state) {
  if (!base::Environment::process().get_non_empty("DBUS_SESSION_BUS_ADDRESS")) {
    state.SkipWithError("no session bus: run under dbus-run-session -- tests/support/with-private-keyring");
    return;
  }
  auto context = base::Context::from_process();
  context.tools.security_on_path =
      base::Environment::process().get_non_empty("QUILLORA_BENCH_ADAPTER").value_or(QUILLORA_SECURITY_ADAPTER);
  chatgpt::crypto::KeychainStore store(context);
  // About the size of a real sign-in: JWT access and ID tokens.
  const chatgpt::crypto::StoredTokens tokens{std::string(2000, 'a'), std::string(100, 'r'), std::string(1500, 'i'),
                                             "client", "ada@example.com", "gpt-5", 1'700'000'000};
  if (!store.save(tokens)) {
    state.SkipWithError("save failed");
    return;
  }
  compare(
      state,
      [&] {
        auto loaded = store.load();
        return loaded && loaded->has_value();
      },
      [&] {
        base::Command command("secret-tool", {"lookup", "service", std::string(chatgpt::crypto::kKeychainService),
                                              "account", std::string(chatgpt::crypto::kKeychainAccount)});
        auto output = base::run(command);
        return output && output->status.success();
      });
}
BENCHMARK(BM_KeychainLoadBesideSecretTool)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
