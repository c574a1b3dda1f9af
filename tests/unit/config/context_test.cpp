/*
 * Pins what the configuration layer hands out: the built-in settings, the per-user folder paths,
 * the assembled context, the window icon and the verdicts of the version parser. The context test
 * starts from the assets embedded in the build and carries the finished context's config on into
 * the framework's configuration, so the identity values are checked at both ends. The version test
 * runs the parser on its own, then tries a package with a malformed version.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/context.h"
#include "config/csp.h"
#include "config/folders.h"
#include "config/install.h"

namespace quillora::config {
namespace {

TEST(BuiltInConfiguration, CarriesTheProductIdentityAndAllPageSwitchesOff) {
  const Configuration config = built_in_configuration();
  EXPECT_EQ(config.product_name, "Quillora");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.quillora.desktop");
  EXPECT_TRUE(config.windows.empty());
  // Compared with the function's result and not with a copied literal, so a change of policy needs
  // no edit here.
  EXPECT_EQ(config.csp, content_security_policy());
  EXPECT_FALSE(config.dev_csp);
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_FALSE(config.modify_asset_csp);
  EXPECT_FALSE(config.asset_protocol.enabled);
  EXPECT_TRUE(config.asset_protocol.scope.empty());
  EXPECT_EQ(config.ipc_pattern, IpcPattern::Direct);
  EXPECT_TRUE(config.capabilities.empty());
  EXPECT_FALSE(config.headers);
  EXPECT_FALSE(config.tray_icon);
  EXPECT_FALSE(config.app_directories);
  EXPECT_FALSE(config.private_macos_api);
  EXPECT_FALSE(config.global_api_object);
  EXPECT_EQ(config.web_root, "../dist");
  EXPECT_FALSE(config.dev_server);
  EXPECT_FALSE(config.before_commands);
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/256x256.png", "icons/icon.icns", "icons/icon.png"}));
  EXPECT_FALSE(config.file_associations);
  EXPECT_TRUE(config.plugins.empty());
}

TEST(PerUserFolders, AreNamedAfterTheIdentifierUnderLibrary) {
  // The home folder is an argument, so the expected paths do not depend on the machine that runs
  // the test.
  EXPECT_EQ(configuration_folder("/home/ann", "com.quillora.desktop"),
            "/home/ann/Library/Application Support/com.quillora.desktop");
  EXPECT_EQ(cache_folder("/home/ann", "com.quillora.desktop"), "/home/ann/Library/Caches/com.quillora.desktop");
}

TEST(BuildContext, AssemblesEveryMember) {
  const auto context = build_context(embedded_assets());
  // A failed build has to stop the test here, because every later line dereferences the result.
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->package_info.name, "Quillora");
  EXPECT_EQ(context->package_info.version, (SemanticVersion{0, 1, 0, "", ""}));
  EXPECT_EQ(context->package_info.authors, "");
  EXPECT_EQ(context->package_info.package_name, "quillora-desktop");
  EXPECT_FALSE(context->package_info.description.empty());
  EXPECT_EQ(context->package_info.description.find('\n'), std::string::npos);
  EXPECT_TRUE(context->plugin_scripts.empty());
  ASSERT_TRUE(context->capabilities);
  // An exact count: one allowed entry more or less fails the test, so this number has to move with
  // the capability set.
  EXPECT_EQ(context->capabilities->allowed().size(), 185u);
  EXPECT_TRUE(context->assets.find("/index.html"));

  const auto framework_config = app_config(context->config, "/home/ann");
  EXPECT_EQ(framework_config.identifier, "com.quillora.desktop");
  EXPECT_EQ(framework_config.product_name, "Quillora");
  EXPECT_EQ(framework_config.version, "0.1.0");
}

TEST(DefaultWindowIcon, IsA32By32RgbaBitmapWithVisibleAndTransparentPixels) {
  const WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // Four bytes per pixel: 32 * 32 * 4 = 4096. The assertion guards the indexing below.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  std::size_t opaque = 0;
  std::size_t clear = 0;
  for (std::size_t pixel = 0; pixel < 1024; ++pixel) {
    const auto alpha = icon.rgba[pixel * 4 + 3];
    // Each comparison adds 0 or 1. Pixels with partial alpha, such as smoothed edges, land in
    // neither count.
    opaque += alpha == 255;
    clear += alpha == 0;
  }
  // Rounded corners are transparent; the body is opaque.
  EXPECT_EQ(icon.rgba[3], 0);
  // The alpha byte of row 16, column 16: pixel 16 * 32 + 16 = 528, byte 528 * 4 + 3 = 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_GT(opaque, 700u);
  EXPECT_GT(clear, 0u);
}

TEST(SemanticVersion, ParsesValidVersionsAndRejectsTheRest) {
  struct Case {
    std::string text;
    std::optional<SemanticVersion> version;
  };
  // A hyphen after the plus sign belongs to the build part, so "1.2.3+sha-1" has no pre-release.
  // Leading zeros, empty identifiers, surrounding space and a number too large for 64 bits are
  // refused.
  const std::vector<Case> cases{
      {"0.1.0", SemanticVersion{0, 1, 0, "", ""}},
      {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
      {"1.2.3-beta.1+build.5", SemanticVersion{1, 2, 3, "beta.1", "build.5"}},
      {"1.2.3+sha-1", SemanticVersion{1, 2, 3, "", "sha-1"}},
      {"", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3+", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semantic_version(c.text);
    if (c.version) {
      // The message is evaluated only when the assertion fails, so error() is not called on a
      // parsed value.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.version) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
  EXPECT_FALSE(package_info("Quillora", "one"));
}

}  // namespace
}  // namespace quillora::config
