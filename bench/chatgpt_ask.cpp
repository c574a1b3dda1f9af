// The ChatGPT account's ask against a loopback Responses server, beside
// bare curls posting the same bodies, in one run (target: ratio 1.1):
// one request with a 4 KB reply, and two requests reading a 1 MiB deck.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/process.h"
#include "bench/compare.h"
#include "chatgpt/ask.h"
#include "support/http_server.h"
#include "unit/chatgpt/memory_store.h"

namespace {

namespace base = quillora::base;
namespace chatgpt = quillora::chatgpt;
using quillora::test::HttpReply;
using quillora::test::HttpRequest;
using quillora::test::LoopbackHttpServer;
using nlohmann::json;

const chatgpt::crypto::StoredTokens kTokens{"bench-access", "bench-refresh", std::nullopt, "bench", std::nullopt,
                                             "gpt-5", std::nullopt};

// The ask reads the deck first when the prompt says so, then answers.
HttpReply responses(const HttpRequest& request) {
  const json body = json::parse(request.body);
  const bool read = body["input"].back().value("content", "") == "read";
  if (read && body["input"].size() == 1) {
    return HttpReply::json(
        json{{"output", {{{"type", "function_call"}, {"call_id", "c1"}, {"name", "vexa_get_document"}, {"arguments", "{}"}}}}}
            .dump());
  }
  return HttpReply::json(json{{"output_text", std::string(4096, 'r')}}.dump());
}

void ask_beside_bare_curls(benchmark::State& state, const std::string& prompt, std::size_t document_bytes) {
  LoopbackHttpServer server;
  server.on("POST", "/v1/responses", &responses);
  const chatgpt::ChatGptEndpoints endpoints(server.base_url() + "/a", server.base_url() + "/t",
                                            server.base_url() + "/r", server.base_url() + "/v1/responses");
  chatgpt::oauth::AccountContext account;
  account.context = base::Context::from_process();
  chatgpt::testing::MemoryStore store(kTokens);
  chatgpt::ChatGptAskRequest request;
  request.prompt = prompt;
  request.document_source = std::string(document_bytes, 'd');
  request.digest = "digest";
  request.ai_exposed = true;

  // The bodies the ask sends, for the bare side.
  if (!chatgpt::ask::ask_with(account, store, endpoints, request)) {
    state.SkipWithError("the ask failed");
    return;
  }
  std::vector<std::string> bodies;
  for (const auto& sent : server.requests()) bodies.push_back(sent.body);
  const std::string url = endpoints.responses_url;
  quillora::bench::compare(
      state, [&] { return chatgpt::ask::ask_with(account, store, endpoints, request).has_value(); },
      [&] {
        for (const auto& body : bodies) {
          base::Command command(account.context.tools.curl, {"-sS", "--data-binary", "@-", url});
          command.in = base::Stdio::from_bytes(body);
          command.err = base::Stdio::null();
          auto output = base::run(command);
          if (!output || !output->status.success()) return false;
        }
        return true;
      });
}

void BM_OneRequestWithA4KReply(benchmark::State& state) { ask_beside_bare_curls(state, "hello", 0); }
BENCHMARK(BM_OneRequestWithA4KReply)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_TwoRequestsReadingA1MiBDeck(benchmark::State& state) { ask_beside_bare_curls(state, "read", 1u << 20); }
BENCHMARK(BM_TwoRequestsReadingA1MiBDeck)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
