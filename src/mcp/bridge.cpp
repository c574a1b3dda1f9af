#include "mcp/bridge.h"

namespace quillora::mcp {

void McpBridge::set_dispatcher(Dispatcher dispatcher) {
  std::lock_guard lock(mutex_);
  dispatcher_ = std::move(dispatcher);
}

std::expected<void, std::string> McpBridge::start() { return {}; }

void McpBridge::shutdown() {}

void McpBridge::set_exposure(std::string_view, std::optional<Exposure>) {}

}  // namespace quillora::mcp
