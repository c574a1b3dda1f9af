/*
 * Fills in the product identity, the content security policy, the web root and the bundle icons,
 * and leaves every other field at the default its declaration gives.
 */
#include "config/configuration.h"

#include "config/csp.h"

namespace quillora::config {

Configuration built_in_configuration() {
  Configuration config;
  config.product_name = "Quillora";
  config.version = "0.1.0";
  config.identifier = "com.quillora.desktop";
  config.csp = std::string(content_security_policy());
  config.web_root = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png", "icons/icon.icns",
                         "icons/icon.png"};
  return config;
}

}  // namespace quillora::config
