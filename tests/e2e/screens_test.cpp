// Not part of the suite (disabled; scripts/panel-screenshots runs it):
// screenshots of the home page and of every panel of a document window,
// under a window manager as scripts/run starts the application, for a
// person to look at. QUILLORA_SHOTS names the folder they go to.
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "support/managed_app.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;

class Screens : public ManagedAppUnderXvfb {
 protected:
  void SetUp() override {
    ManagedAppUnderXvfb::SetUp();
    const char* folder = std::getenv("QUILLORA_SHOTS");
    shots_ = folder != nullptr && *folder != '\0' ? fs::path(folder) : home_.make_dir("shots");
    fs::create_directories(shots_);
  }

  // Takes the whole screen once it shows a drawn page (more than a handful
  // of colours below the menu bar) and two pictures in a row are the same
  // (the page has settled); true when it did within the limit.
  bool shot(const std::string& name) {
    const fs::path target = shots_ / (name + ".png");
    const fs::path scratch = home_.path("scratch.png");
    std::optional<std::string> previous;
    return eventually([&] {
      if (!x_tool("import", {"-window", "root", scratch.string()})) return false;
      auto now = base::read_file(scratch);
      if (!now) return false;
      const auto colours = x_tool("identify", {"-format", "%k", "-crop", "+0+80", scratch.string()});
      const bool drawn = colours && std::stoul("0" + *colours) > 16;
      const bool same = drawn && previous && *previous == *now;
      previous = std::move(*now);
      if (same) fs::copy_file(scratch, target, fs::copy_options::overwrite_existing);
      return same;
    });
  }

  fs::path shots_;
};

TEST_F(Screens, DISABLED_HomePage) {
  launch({}, "");
  ASSERT_TRUE(eventually([&] { return !windows_titled("Quillora").empty(); })) << "no window";
  ASSERT_TRUE(shot("home"));
}

TEST_F(Screens, DISABLED_EveryPanelOfADocumentWindow) {
  const fs::path welcome = home_.path("decks/welcome.vexa");
  fs::create_directories(welcome.parent_path());
  fs::copy_file(fs::path(QUILLORA_SOURCE_DIR) / "web/examples/welcome.vexa", welcome);
  launch({welcome}, "panels.html");
  auto found = report("panels.json", [](const base::json& r) { return r["shown"] == -1; });
  ASSERT_TRUE(found.has_value()) << "the page never found its panel bar";
  ASSERT_TRUE(shot("document"));
  next_step("shot-start");
  const base::json names = (*found)["names"];
  for (std::size_t index = 0; index < names.size(); ++index) {
    ASSERT_TRUE(report("panels.json", [&](const base::json& r) { return r["shown"] == static_cast<int>(index); }))
        << "panel " << names[index];
    std::string name = names[index].get<std::string>();
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
    ASSERT_TRUE(shot("panel-" + name)) << name;
    next_step("shot-" + std::to_string(index));
  }
}

// A turn of 20 chunks in the Agent panel, its agent built on the official
// protocol library: the turn's end shows after the whole reply.
TEST_F(Screens, DISABLED_AgentPanelTurn) {
  const fs::path welcome = home_.path("decks/welcome.vexa");
  fs::create_directories(welcome.parent_path());
  fs::copy_file(fs::path(QUILLORA_SOURCE_DIR) / "web/examples/welcome.vexa", welcome);
  const fs::path agent = fs::path(QUILLORA_STANDINS_DIR) / "acp-sdk-agent" / "agent.mjs";
  home_.write_file(pages_ / "agent-panel-setup.json",
                   base::json{{"program", "/usr/bin/node"}, {"args", {agent.string()}}, {"prompt", "chunks 20"}}.dump());
  launch({welcome}, "agent-panel.html", R"([{"dialog": "message", "answer": true}])", {{"SHELL", "/bin/bash"}});
  auto turn = result("agent-panel.json");
  ASSERT_TRUE(turn.has_value()) << "the turn never ended in the panel";
  const std::string log = (*turn)["log"];
  EXPECT_NE(log.find("18 19 \n[end_turn]"), std::string::npos) << log;
  ASSERT_TRUE(shot("agent-panel-turn"));
  next_step("shot-turn");
}

}  // namespace
}  // namespace quillora::e2e

#endif
