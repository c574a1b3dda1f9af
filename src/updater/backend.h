#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace quillora {

// The updater as the rest of the application holds it.
class UpdaterBackend {
 public:
  virtual ~UpdaterBackend() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
};

}  // namespace quillora

namespace quillora::updater {

// Updates the application from a local source checkout.
class LocalCheckoutUpdater final : public UpdaterBackend {
 public:
  static std::shared_ptr<UpdaterBackend> from_environment(std::filesystem::path checkout,
                                                          std::optional<std::filesystem::path> node);

  LocalCheckoutUpdater(std::filesystem::path checkout, std::optional<std::filesystem::path> node)
      : checkout_(std::move(checkout)), node_(std::move(node)) {}

  [[nodiscard]] std::string_view name() const override { return "local-checkout"; }
  [[nodiscard]] const std::filesystem::path& checkout() const { return checkout_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& node() const { return node_; }

 private:
  std::filesystem::path checkout_;
  std::optional<std::filesystem::path> node_;
};

}  // namespace quillora::updater
