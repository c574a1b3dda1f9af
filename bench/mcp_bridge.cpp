// One request over the agent bridge's socket, beside a bare echo over a
// socketpair: raw, and with a parse and dump of each line (the least any
// JSON line server does). The bridge answers "tools/list" itself; a
// forwarded request with a 1 KiB parameter is answered at once by a second
// thread through complete_request, as the page's answer arrives.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "mcp/bridge.h"
#include "mcp/transport.h"

namespace {

using quillora::base::json;
namespace mcp = quillora::mcp;

const std::string kToolsList = R"({"id":1,"method":"tools/list"})";

const std::string& forwarded_line() {
  static const std::string line =
      json{{"id", 2}, {"method", "vexa_get_document"}, {"params", {{"pad", std::string(1024, 'p')}}}}.dump();
  return line;
}

// Sends one line and reads one line back.
void round_trip(int fd, const std::string& line, mcp::transport::LineReader& reader, std::string& reply) {
  if (!mcp::transport::send_all(fd, line + "\n")) std::abort();
  if (reader.read_line(reply, 1 << 24) != mcp::transport::LineReader::Status::kLine) std::abort();
}

// The baseline: a thread echoing lines over a socketpair.
void echo(benchmark::State& state, const std::string& line, bool parse) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  quillora::base::UniqueFd near(fds[0]);
  quillora::base::UniqueFd far(fds[1]);
  std::thread server([fd = far.get(), parse] {
    mcp::transport::LineReader reader(fd);
    std::string got;
    while (reader.read_line(got, 1 << 24) == mcp::transport::LineReader::Status::kLine) {
      std::string out = parse ? nlohmann::json::parse(got).dump() : got;
      if (!mcp::transport::send_all(fd, out + "\n")) break;
    }
  });
  mcp::transport::LineReader reader(near.get());
  std::string reply;
  for (auto _ : state) round_trip(near.get(), line, reader, reply);
  ::shutdown(near.get(), SHUT_WR);
  server.join();
}

void BM_EchoRaw(benchmark::State& state) { echo(state, state.range(0) == 0 ? kToolsList : forwarded_line(), false); }
void BM_EchoParsed(benchmark::State& state) { echo(state, state.range(0) == 0 ? kToolsList : forwarded_line(), true); }

// The page: answers each forwarded request from a thread of its own.
class Page {
 public:
  explicit Page(std::shared_ptr<mcp::McpBridge> bridge) : bridge_(std::move(bridge)), thread_([this] { run(); }) {}
  ~Page() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  void post(std::string id) {
    {
      std::lock_guard lock(mutex_);
      ids_.push_back(std::move(id));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    const json answer = {{"ok", true}, {"source", "[title: Talk]"}};
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return done_ || !ids_.empty(); });
      if (ids_.empty()) return;
      std::string id = std::move(ids_.front());
      ids_.pop_front();
      lock.unlock();
      bridge_->complete_request(id, answer);
      lock.lock();
    }
  }

  std::shared_ptr<mcp::McpBridge> bridge_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> ids_;
  bool done_ = false;
  std::thread thread_;
};

void through_bridge(benchmark::State& state, const std::string& line) {
  auto folder = quillora::base::TempDir::create("quillora-bench-");
  if (!folder) std::abort();
  auto bridge = std::make_shared<mcp::McpBridge>(folder->path() / "mcp");
  auto page = std::make_unique<Page>(bridge);
  bridge->set_dispatcher([&page](std::string_view, std::string_view name, const json& detail) {
    if (name == "vexa-host-mcp-request") page->post(detail["requestId"].get<std::string>());
  });
  if (!bridge->start()) std::abort();
  mcp::ExposedDocument shared;
  shared.document = "talk.vexa";
  bridge->set_exposure("document-1", shared);
  auto socket = mcp::transport::connect_to(folder->path() / "mcp" / "app.sock");
  if (!socket) std::abort();
  mcp::transport::LineReader reader(socket->get());
  std::string reply;
  round_trip(socket->get(), json{{"token", bridge->token()}, {"clientName", "bench"}}.dump(), reader, reply);
  bridge->approve_client(json::parse(reply)["connectionId"].get<std::string>(), true, false);

  for (auto _ : state) round_trip(socket->get(), line, reader, reply);
  if (reply.find("\"ok\":true") == std::string::npos) state.SkipWithError(reply.c_str());
  bridge->shutdown();
  bridge->set_dispatcher(nullptr);
  socket->reset();
  page.reset();
}

void BM_BridgeToolsList(benchmark::State& state) { through_bridge(state, kToolsList); }
void BM_BridgeForwarded1KiB(benchmark::State& state) { through_bridge(state, forwarded_line()); }

// Arg 0: the tools/list line; 1: the forwarded line with its 1 KiB parameter.
BENCHMARK(BM_EchoRaw)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_EchoParsed)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BridgeToolsList)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BridgeForwarded1KiB)->UseRealTime()->Repetitions(5);

}  // namespace
