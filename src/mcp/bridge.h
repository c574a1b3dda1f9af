#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quillora::mcp {

// How the bridge reaches pages: a window label (empty for every window but
// presenter consoles), an event name and its detail.
using Dispatcher = std::function<void(std::string_view label, std::string_view name, const base::json& detail)>;

// A document a window shares with outside agents.
struct Exposure {
  std::string document;
  std::string title = "Untitled";
  std::uint32_t page_count = 1;
  std::string digest;
  bool dirty = false;
};

// The agent bridge through which outside agents reach shared documents. The
// shell creates it at set-up, hands it the dispatcher, starts it, drops a
// window's exposure when the window goes and shuts it down at exit. Until
// the bridge's socket is built it listens nowhere and shares nothing.
class McpBridge {
 public:
  explicit McpBridge(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

  [[nodiscard]] const std::optional<std::filesystem::path>& folder() const { return folder_; }

  void set_dispatcher(Dispatcher dispatcher);
  // Without a folder: nothing to do.
  std::expected<void, std::string> start();
  void shutdown();
  // Shares the window's document with outside agents, or stops sharing it
  // (none).
  void set_exposure(std::string_view label, std::optional<Exposure> exposure);

 private:
  std::optional<std::filesystem::path> folder_;
  std::mutex mutex_;
  Dispatcher dispatcher_;
};

}  // namespace quillora::mcp
