#pragma once

// One running coding agent serving one window: started as a child process
// in a group of its own, greeted with the protocol handshake, then given
// prompt turns one at a time. The agent is ended when the last share of
// the session goes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "acp/protocol.h"
#include "acp/wire.h"
#include "base/guarded.h"

namespace quillora::acp::session {

// Which program to start, how and where.
struct Launch {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path folder;
  // PATH for the agent; the rest of the environment is inherited.
  std::optional<std::string> path;
};

// The longest prompt text sent, in bytes.
inline constexpr std::size_t kMaxPromptBytes = 262'144;

class AcpSession {
 public:
  // Starts the agent and runs the handshake; blocks until it is done. A stop
  // requested meanwhile ends the half-built agent with "acp-closed".
  static std::expected<std::shared_ptr<AcpSession>, std::string> start(
      std::uint32_t id, const Launch& launch, const std::optional<protocol::McpServer>& server,
      std::string_view client_version, wire::Timeouts timeouts, wire::Sink sink, std::stop_token stop = {});

  // Ends the agent: stop, reap, join the reader.
  ~AcpSession();
  AcpSession(const AcpSession&) = delete;
  AcpSession& operator=(const AcpSession&) = delete;

  // Runs one turn; its stop reason, or an error text. Blocks until the turn ends.
  std::expected<std::string, std::string> prompt(std::string_view text);
  // Answers the open asks "cancelled", sends "session/cancel" and starts
  // the watchdog of the turn in flight. Returns at once.
  void cancel();
  // Answers the ask of `ticket`: allowed, or refused. "acp-closed" when no
  // such ask is open.
  std::expected<void, std::string> answer(std::uint32_t ticket, bool allow);

  [[nodiscard]] std::uint32_t id() const { return id_; }
  [[nodiscard]] const std::string& agent() const { return agent_; }
  [[nodiscard]] wire::Inner& inner() const { return *inner_; }

 private:
  AcpSession(std::uint32_t id, std::shared_ptr<wire::Inner> inner, std::thread reader);
  std::expected<void, std::string> handshake(const Launch& launch, const std::optional<protocol::McpServer>& server,
                                             std::string_view client_version);

  std::string agent_;
  std::shared_ptr<wire::Inner> inner_;
  base::Guarded<std::optional<std::thread>> reader_;
  std::uint32_t id_;
};

}  // namespace quillora::acp::session
