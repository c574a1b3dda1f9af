#pragma once

#include "config/context.h"
#include "config/verdicts.h"
#include "framework/core/app.h"

#include <filesystem>
#include <memory>
#include <optional>

// Hands the application context to the framework: identity, the capability
// check before every command, and the answering of the embedded address.
namespace quillora::config {

// The framework's view of the configuration record.
framework::AppConfig app_config(const Configuration& config, std::optional<std::filesystem::path> home);

// Refuses a call that the table does not allow for its window and origin
// with "Command {} not allowed by ACL"; the origin is the one the backend
// decided, never anything the page said. The verdicts of up to `remembered`
// shapes of call are kept.
framework::IpcGuard make_ipc_guard(std::shared_ptr<const CapabilityTable> table,
                                   std::size_t remembered = kRememberedVerdicts);

// Answers the web views' requests to the embedded address from `assets`,
// attaching `policy` to HTML pages.
framework::AssetHandler make_asset_handler(AssetTable assets, std::string policy);

// Installs the capability check and the asset handler of `context`.
void install(framework::AppBuilder& builder, const ApplicationContext& context);

}  // namespace quillora::config
