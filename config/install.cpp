/*
 * Turns the configuration and context into the values and callbacks the framework takes. The
 * callbacks own their policy text and share ownership of the capability table, so neither depends
 * on the context object after installation. The embedded files are held only as a view, and their
 * entries must outlive the handler.
 */
#include "config/install.h"

#include "config/serve.h"

namespace quillora::config {

framework::AppConfig app_config(const Configuration& config, std::optional<std::filesystem::path> home) {
  return framework::AppConfig{
      .identifier = config.identifier,
      .product_name = config.product_name,
      .version = config.version,
      .home = std::move(home),
  };
}

framework::IpcGuard make_ipc_guard(std::shared_ptr<const CapabilityTable> table, std::size_t remembered) {
  // The verdict store sits behind a shared pointer, so copies of this callable use the same
  // remembered verdicts.
  return [table = std::move(table), verdicts = std::make_shared<Verdicts>(remembered)](
             const framework::IpcCheck& check) -> std::expected<void, std::string> {
    // The inner lambda captures by reference, which is sound only while this call is running.
    const bool allowed = verdicts->allowed(check, [&] {
      return table->check(check.command, check.window_label, check.webview_label, check.origin).has_value();
    });
    // The table refuses with this one text, whichever list refused.
    if (!allowed) return std::unexpected(acl_refusal(check.command));
    return {};
  };
}

framework::AssetHandler make_asset_handler(AssetTable assets, std::string policy) {
  return [assets, policy = std::move(policy)](const framework::AssetRequest& request) {
    return serve_asset(assets, request.url, policy);
  };
}

void install(framework::AppBuilder& builder, const ApplicationContext& context) {
  builder.ipc_guard(make_ipc_guard(context.capabilities));
  builder.asset_handler(make_asset_handler(context.assets, context.config.csp));
}

}  // namespace quillora::config
