// The backend's pure translations: menu shortcuts to GTK key bindings, the
// desktop theme, monitor names and dropped URIs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/accelerator.h"
#include "framework/gtk/file_drops.h"
#include "framework/gtk/menu_bar.h"
#include "framework/gtk/monitors.h"
#include "framework/gtk/theme.h"
#include "framework/gtk/window_icon.h"

namespace quillora::framework::gtk {
namespace {

// Feeds literal inputs to the GTK backend's conversion functions and compares the results with
// hand-written values, so no test here opens a window or reads the desktop's settings. The
// shortcut tests go through two steps, from a predefined item to its text and from that text to a
// key with modifiers. The theme, monitor and dropped-file tests check which inputs are accepted
// and what a rejected or missing one falls back to. The icon test reads raw bytes back from the
// finished pixbuf, because layout and ownership matter there. The tests share no state beyond
// these modifier constants and the helper below.
constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;
constexpr auto kAlt = GDK_MOD1_MASK;
constexpr auto kSuper = GDK_SUPER_MASK;

// OR-ing two of the C enum's masks yields a plain integer, so the parameter is an int and is cast
// back here; 0 stands for a key without modifiers.
Accelerator keys(guint key, int modifiers) { return Accelerator{key, GdkModifierType(modifiers)}; }

TEST(Accelerator, MenuTextsBindTheirKeys) {
  struct Case {
    const char* text;
    std::optional<Accelerator> expected;
  };
  // CmdOrCtrl becomes Control while a bare Cmd becomes Super, so "Ctrl+Cmd+M" needs both masks.
  // Letters are expected as lower-case key values even with Shift: "CmdOrCtrl+Shift+S" gives
  // GDK_KEY_s plus the Shift mask, not GDK_KEY_S. Punctuation may be written as itself or by name,
  // and modifiers may come in different orders.
  const std::vector<Case> cases{
      {"CmdOrCtrl+,", keys(GDK_KEY_comma, kCtrl)},
      {"CmdOrCtrl+N", keys(GDK_KEY_n, kCtrl)},
      {"CmdOrCtrl+Shift+S", keys(GDK_KEY_s, kCtrl | kShift)},
      {"Alt+CmdOrCtrl+R", keys(GDK_KEY_r, kCtrl | kAlt)},
      {"Ctrl+Cmd+M", keys(GDK_KEY_m, kCtrl | kSuper)},
      {"Shift+CmdOrCtrl+Period", keys(GDK_KEY_period, kCtrl | kShift)},
      {"Shift+CmdOrCtrl+Comma", keys(GDK_KEY_comma, kCtrl | kShift)},
      {"Alt+CmdOrCtrl+0", keys(GDK_KEY_0, kCtrl | kAlt)},
      {"CmdOrCtrl+Minus", keys(GDK_KEY_minus, kCtrl)},
      {"CmdOrCtrl+Slash", keys(GDK_KEY_slash, kCtrl)},
      {"F11", keys(GDK_KEY_F11, 0)},
      // Texts that do not parse leave the item without a shortcut.
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"Hyper+X", std::nullopt},
      {"CmdOrCtrl+NoSuchKey", std::nullopt},
      {"CmdOrCtrl+A+B", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(accelerator_for(c.text), c.expected) << c.text;
}

TEST(Accelerator, StandardShortcutsOfPredefinedItems) {
  // Minimize and Show Memos do not collide; Zoom and Show All have none.
  const auto minimize = accelerator_for(*standard_accelerator(PredefinedItem::Minimize));
  EXPECT_EQ(minimize, keys(GDK_KEY_m, kCtrl));
  // Both shortcuts use the M key; the Super mask alone tells them apart.
  EXPECT_NE(minimize, accelerator_for("Ctrl+Cmd+M"));
  EXPECT_EQ(standard_accelerator(PredefinedItem::Zoom), std::nullopt);
  EXPECT_EQ(standard_accelerator(PredefinedItem::ShowAll), std::nullopt);
  EXPECT_EQ(standard_accelerator(PredefinedItem::About), std::nullopt);
  EXPECT_EQ(standard_accelerator(PredefinedItem::Hide), std::nullopt);
  EXPECT_EQ(accelerator_for(*standard_accelerator(PredefinedItem::Quit)), keys(GDK_KEY_q, kCtrl));
  EXPECT_EQ(accelerator_for(*standard_accelerator(PredefinedItem::Redo)), keys(GDK_KEY_z, kCtrl | kShift));
  EXPECT_EQ(accelerator_for(*standard_accelerator(PredefinedItem::Fullscreen)), keys(GDK_KEY_f, kCtrl | kSuper));

  // Editing keys stay with the web view, so a page's editor sees them.
  for (const auto kind : {PredefinedItem::Undo, PredefinedItem::Redo, PredefinedItem::Cut, PredefinedItem::Copy,
                          PredefinedItem::Paste, PredefinedItem::SelectAll}) {
    EXPECT_TRUE(shortcut_left_to_web_view(kind)) << int(kind);
    // Leaving the key to the web view does not remove the shortcut's text, so both functions must
    // answer for these items.
    EXPECT_TRUE(standard_accelerator(kind)) << int(kind);
  }
  for (const auto kind : {PredefinedItem::Quit, PredefinedItem::CloseWindow, PredefinedItem::Minimize}) {
    EXPECT_FALSE(shortcut_left_to_web_view(kind)) << int(kind);
  }
}

TEST(Theme, DarkWhenPreferredOrNamedSo) {
  struct Case {
    bool prefer_dark;
    const char* name;
    Theme theme;
  };
  // The preference wins over a light name. Otherwise the name counts as dark through a "-dark" or
  // ":dark" ending in either case shown; "Darkly" merely begins with the word and stays light.
  const std::vector<Case> cases{
      {false, "Adwaita", Theme::Light},  {true, "Adwaita", Theme::Dark},   {false, "Adwaita-dark", Theme::Dark},
      {false, "Yaru-Dark", Theme::Dark}, {false, "Foo:dark", Theme::Dark}, {false, "Darkly", Theme::Light},
      {false, "", Theme::Light},
  };
  for (const auto& c : cases) EXPECT_EQ(theme_from_settings(c.prefer_dark, c.name), c.theme) << c.name;
}

TEST(Monitors, NamesAndBuiltInPanels) {
  EXPECT_EQ(monitor_name("HDMI-1", "Acme", 0), "HDMI-1");
  // An empty connector falls through to the second argument, and with neither one present the
  // zero-based index is shown counting from one, so 1 gives "Monitor 2".
  EXPECT_EQ(monitor_name("", "Acme", 0), "Acme");
  EXPECT_EQ(monitor_name(nullptr, nullptr, 1), "Monitor 2");
  for (const char* panel : {"eDP-1", "LVDS1", "DSI-1"}) EXPECT_TRUE(is_builtin_connector(panel)) << panel;
  // "DP-2" guards against a loose match, since "eDP-1" contains "DP" too.
  for (const char* other : {"HDMI-1", "DP-2", "screen", ""}) EXPECT_FALSE(is_builtin_connector(other)) << other;
}

TEST(FileDrops, OnlyLocalFilesBecomePaths) {
  // Six URIs give three paths in their original order: the web address, the remote host and the
  // plain text are dropped, "localhost" counts as this machine, and "%20" is decoded to a space.
  const auto paths =
      paths_from_uris({"file:///home/a/deck.vexa", "https://example.com/x.vexa", "file:///tmp/with%20space.md",
                       "file://remotehost/share/x", "not a uri", "file://localhost/tmp/b.pdf"});
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/home/a/deck.vexa", "/tmp/with space.md", "/tmp/b.pdf"}));
}

TEST(WindowIcon, PixelsAreCopiedInRgbaOrder) {
  std::vector<std::uint8_t> pixels{255, 0, 0,   255, 0, 255, 0, 128,  // top row: red, half-clear green
                                   0,   0, 255, 255, 1, 2,   3, 0};   // bottom row
  auto pixbuf = icon_pixbuf(IconPixels{2, 2, pixels});
  pixels.assign(pixels.size(), 0);  // the pixbuf must not share the caller's bytes
  ASSERT_TRUE(pixbuf);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 2);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 2);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf.get());
  // Rows may be padded, so the second row begins at the stride and not necessarily at byte 8 (2
  // pixels of 4 bytes).
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  EXPECT_EQ((std::vector<int>{data[4], data[5], data[6], data[7]}), (std::vector<int>{0, 255, 0, 128}));
  // This is the bottom right pixel. Its alpha is 0, yet 1, 2, 3 must survive, so the colours are
  // not multiplied by alpha.
  EXPECT_EQ((std::vector<int>{data[stride + 4], data[stride + 5], data[stride + 6]}), (std::vector<int>{1, 2, 3}));

  // A size that does not match the bytes gives no icon rather than a read
  // past the end.
  const std::vector<std::uint8_t> short_bytes(15);
  // A 2 by 2 image needs 2 * 2 * 4 = 16 bytes, one more than given.
  EXPECT_FALSE(icon_pixbuf(IconPixels{2, 2, short_bytes}));
  // Zero bytes do match a 0 by 0 size, so the empty image has to be refused for its dimensions.
  EXPECT_FALSE(icon_pixbuf(IconPixels{0, 0, {}}));
}

}  // namespace
}  // namespace quillora::framework::gtk
