#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillora::acp::commands {

// The agent host: the agent folder and the agent sessions by window label.
// No agent session runs until the agent subsystem starts them, so stopping
// finds nothing yet.
class AcpHost {
 public:
  explicit AcpHost(std::optional<std::filesystem::path> agent_dir) : agent_dir_(std::move(agent_dir)) {}

  [[nodiscard]] const std::optional<std::filesystem::path>& agent_dir() const { return agent_dir_; }

  // Ends every agent session.
  void shutdown();
  // Ends the window's agent session, if any.
  void stop_window(std::string_view label);

 private:
  std::optional<std::filesystem::path> agent_dir_;
};

}  // namespace quillora::acp::commands
