#pragma once

// Real bridges on real Unix sockets in a short temporary folder, a client
// that speaks the line protocol, and a dispatcher that records what the
// bridge sends to pages.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "mcp/bridge.h"
#include "mcp/transport.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace quillora::mcp::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How long a test waits for something that must happen: far beyond what any
// step takes, so that only a real fault reaches it on a loaded machine.
inline constexpr std::chrono::milliseconds kEventLimit = 30s;

// The bridge's answer to a hello it cannot read.
inline const base::json kUsage = {{"ok", false}, {"reason", "usage"}};

// Short waits for everything a test does not wait out on purpose.
inline BridgeTimes short_times() { return BridgeTimes{.accept_retry = 5ms, .hello = 2s, .request = 2s, .speech = 2s}; }

inline ExposedDocument shared(std::string document, std::string title = "Untitled") {
  ExposedDocument out;
  out.document = std::move(document);
  out.title = std::move(title);
  return out;
}

struct Event {
  std::string label;
  std::string name;
  base::json detail;
};

// Records every event the bridge sends; optionally answers forwarded
// requests from a thread of its own, as the page does on the main thread.
class Pages {
 public:
  using Answer = std::function<std::optional<base::json>(const base::json& request)>;

  ~Pages() {
    for (auto& thread : answering_) thread.join();
  }

  Dispatcher dispatcher(std::shared_ptr<McpBridge> bridge = nullptr) {
    return [this, weak = std::weak_ptr<McpBridge>(bridge)](std::string_view label, std::string_view name,
                                                           const base::json& detail) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(label), std::string(name), detail});
        changed_.notify_all();
        answer = answer_;
      }
      auto bridge = weak.lock();
      if (!bridge || !answer || name != "vexa-host-mcp-request") return;
      // Outside the lock: the answer may change the bridge, which
      // broadcasts through this dispatcher again.
      auto reply = answer(detail);
      if (!reply) return;
      std::lock_guard lock(mutex_);
      answering_.emplace_back([bridge, id = detail["requestId"].get<std::string>(), reply = std::move(*reply)] {
        bridge->complete_request(id, reply);
      });
    };
  }

  void answer_with(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

  std::vector<Event> events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& event : events_) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }

  // The last client list broadcast.
  base::json last_clients() const {
    auto all = events("vexa-host-agent-state");
    return all.empty() ? base::json() : all.back().detail["clients"];
  }

  // Waits until `done` holds over the events seen so far. `done` reads the
  // events itself, so it runs without the lock; the count of events taken
  // before it says whether one came meanwhile, whose notice would
  // otherwise be missed.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      const std::size_t seen = events_.size();
      lock.unlock();
      if (done()) return true;
      lock.lock();
      if (!changed_.wait_until(lock, deadline, [&] { return events_.size() != seen; })) return false;
    }
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  Answer answer_;
  std::vector<std::thread> answering_;
};

// One peer of the socket.
class Client {
 public:
  explicit Client(const fs::path& socket) {
    auto connected = transport::connect_to(socket);
    EXPECT_TRUE(connected.has_value()) << "connect: " << (connected ? 0 : connected.error());
    if (connected) fd_ = std::move(*connected);
  }

  bool connected() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  bool send(std::string_view bytes) { return transport::send_all(fd_.get(), bytes); }
  bool send_line(const base::json& value) { return send(value.dump() + "\n"); }

  // The next line the bridge wrote; none at the end of the stream or after
  // `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = kEventLimit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto feed = pending_.find('\n'); feed != std::string::npos) {
        std::string out = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd watch{fd_.get(), POLLIN, 0};
      if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::optional<base::json> reply(std::chrono::milliseconds limit = kEventLimit) {
    auto text = line(limit);
    if (!text) return std::nullopt;
    auto parsed = base::parse_strict(*text);
    EXPECT_TRUE(parsed.has_value()) << *text;
    return parsed ? std::optional<base::json>(*parsed) : std::nullopt;
  }

  // True once the bridge closed its end (reading nothing more).
  bool closed(std::chrono::milliseconds limit = kEventLimit) {
    while (line(limit)) {
    }
    return ended_;
  }

  // Sends the hello and returns the reply.
  std::optional<base::json> hello(std::string_view token, std::optional<std::string> name = "Test agent") {
    base::json message = {{"token", token}};
    if (name) message["clientName"] = *name;
    send_line(message);
    return reply();
  }

  std::optional<base::json> request(const base::json& message, std::chrono::milliseconds limit = kEventLimit) {
    send_line(message);
    return reply(limit);
  }

  void close() { fd_.reset(); }

 private:
  base::UniqueFd fd_;
  std::string pending_;
  bool ended_ = false;
};

// A started bridge in "<short temp root>/mcp", its recorded pages and the
// lines it warned.
class BridgeTest : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.root() / "mcp"; }
  fs::path socket_path() const { return folder() / "app.sock"; }

  BridgeOptions options() {
    BridgeOptions options;
    options.times = times_;
    options.clock = clock_;
    options.warn = [this](std::string_view line) {
      std::lock_guard lock(warned_mutex_);
      warned_.emplace_back(line);
    };
    return options;
  }

  std::shared_ptr<McpBridge> make_bridge(std::optional<fs::path> folder) {
    auto bridge = std::make_shared<McpBridge>(std::move(folder), options());
    bridge->set_dispatcher(pages_.dispatcher(bridge));
    return bridge;
  }

  std::shared_ptr<McpBridge> start_bridge() {
    auto bridge = make_bridge(folder());
    auto started = bridge->start();
    EXPECT_TRUE(started.has_value()) << started.error();
    bridges_.push_back(bridge);
    return bridge;
  }

  std::vector<std::string> warned() {
    std::lock_guard lock(warned_mutex_);
    return warned_;
  }

  // A connected client that passed the hello, approved or not.
  std::unique_ptr<Client> connect(McpBridge& bridge, std::string name = "Test agent", bool approve = true) {
    auto client = std::make_unique<Client>(socket_path());
    auto hello = client->hello(bridge.token(), name);
    EXPECT_TRUE(hello && (*hello)["ok"] == true) << (hello ? hello->dump() : "no reply");
    if (approve && hello && (*hello)["approved"] == false) {
      bridge.approve_client((*hello)["connectionId"].get<std::string>(), true, false);
    }
    return client;
  }

  // Lets every thread of every bridge end before the folder goes.
  void TearDown() override {
    for (auto& bridge : bridges_) bridge->shutdown();
    for (auto& bridge : bridges_) {
      (void)quillora::test::eventually([&] { return bridge.use_count() == 1; }, kEventLimit);
      EXPECT_EQ(bridge.use_count(), 1) << "a bridge thread outlived its test";
    }
  }

  test::TempHome home_;
  BridgeTimes times_ = short_times();
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  Pages pages_;
  std::mutex warned_mutex_;
  std::vector<std::string> warned_;
  std::vector<std::shared_ptr<McpBridge>> bridges_;
};

}  // namespace quillora::mcp::testing
