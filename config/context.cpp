/*
 * Assembles the context in one pass, with the configuration first because the package information
 * and the IPC pattern are taken from it. The first step that fails returns its own error text, and
 * the partly filled context is discarded.
 */
#include "config/context.h"

namespace quillora::config {

std::expected<ApplicationContext, std::string> build_context(AssetTable assets) {
  ApplicationContext context;
  context.config = built_in_configuration();
  context.assets = assets;
  context.default_icon = default_window_icon();
  auto info = package_info(context.config.product_name, context.config.version);
  if (!info) {
    return std::unexpected(info.error());
  }
  context.package_info = std::move(*info);
  context.ipc_pattern = context.config.ipc_pattern;
  auto table = CapabilityTable::built_in();
  if (!table) {
    return std::unexpected(table.error());
  }
  context.capabilities = std::make_shared<const CapabilityTable>(std::move(*table));
  return context;
}

}  // namespace quillora::config
