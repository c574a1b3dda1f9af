// The local model ask with a 2 MiB shared deck to a loopback server, beside
// a bare /usr/bin/curl with the same arguments and the same body, in one
// run (target: ratio 1.1).

#include <string>

#include <benchmark/benchmark.h>

#include "base/process.h"
#include "bench/compare.h"
#include "local_model/ask.h"
#include "local_model/client.h"
#include "support/http_server.h"

namespace {

namespace base = quillora::base;
namespace local_model = quillora::local_model;

void BM_AskBesideBareCurl(benchmark::State& state) {
  quillora::test::LoopbackHttpServer server;
  server.on("POST", "/v1/chat/completions",
            quillora::test::HttpReply::json(R"({"choices":[{"message":{"content":"Fine."}}]})"));
  quillora::chatgpt::ChatGptAskRequest request;
  request.prompt = "Summarise";
  request.document_source = std::string(local_model::kMaxDocumentBytes, 'd');
  request.digest = "digest";
  request.ai_exposed = true;
  request.model = "bench";
  const auto context = base::Context::from_process();
  const std::string url = server.base_url() + "/v1/chat/completions";
  const std::string body = local_model::chat_payload(request)->dump();
  quillora::bench::compare(
      state, [&] { return local_model::ask(context, server.base_url(), request).has_value(); },
      [&] {
        base::Command command(context.tools.curl, local_model::curl_arguments(url, true));
        command.in = base::Stdio::from_bytes(body);
        command.err = base::Stdio::null();
        auto output = base::run(command);
        return output && output->status.success();
      });
}
BENCHMARK(BM_AskBesideBareCurl)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
