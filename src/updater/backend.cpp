#include "updater/backend.h"

namespace quillora::updater {

std::shared_ptr<UpdaterBackend> LocalCheckoutUpdater::from_environment(std::filesystem::path checkout,
                                                                       std::optional<std::filesystem::path> node) {
  return std::make_shared<LocalCheckoutUpdater>(std::move(checkout), std::move(node));
}

}  // namespace quillora::updater
