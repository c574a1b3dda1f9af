#pragma once

// An MCP server driven over its standard streams, as an agent application
// drives it: newline-delimited JSON-RPC.
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/patience.h"

namespace quillora::e2e {

// Newline-delimited JSON-RPC over a child's standard streams.
class StdioPeer {
 public:
  explicit StdioPeer(base::Child child)
      : child_(std::move(child)), in_(child_.take_stdin()), out_(child_.take_stdout()) {}

  std::optional<base::json> call(int id, std::string method, base::json params = base::json::object()) {
    std::string line =
        base::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", params}}.dump() + "\n";
    if (!base::write_all(in_.get(), line)) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto feed = pending_.find('\n'); feed != std::string::npos) {
        auto parsed = base::parse_strict(pending_.substr(0, feed));
        pending_.erase(0, feed + 1);
        if (parsed && (*parsed)["id"] == id) return *parsed;
        continue;
      }
      pollfd watch{out_.get(), POLLIN, 0};
      if (::poll(&watch, 1, 200) <= 0) continue;
      char buffer[65536];
      ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  // The text of a tools/call result, and whether it is an error.
  std::pair<std::string, bool> tool(int id, std::string name, base::json arguments = base::json::object()) {
    auto reply = call(id, "tools/call", {{"name", std::move(name)}, {"arguments", std::move(arguments)}});
    if (!reply || !(*reply)["result"].is_object()) return {reply ? reply->dump() : "no reply", true};
    const auto& result = (*reply)["result"];
    return {result["content"][0]["text"].get<std::string>(), result.value("isError", false)};
  }

  // Closes its input and waits for it to end.
  std::optional<base::ExitStatus> finish() {
    in_.reset();
    return child_.wait_for(test::kPatience);
  }

 private:
  base::Child child_;
  base::UniqueFd in_;
  base::UniqueFd out_;
  std::string pending_;
};

}  // namespace quillora::e2e

#endif
