// A new deck's window while its session host is still starting: it shows
// the start screen, drawn, before the host has answered, and the deck once
// the host is up. The host is held by a Node wrapper until the test lets it
// go.
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "support/app_fixture.h"

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using StartScreen = AppUnderXvfb;

TEST_F(StartScreen, ANewDeckWindowShowsTheStartScreenBeforeItsHostAnswers) {
  const fs::path talk = deck("talk.vexa");
  const fs::path held = talk.parent_path() / "held.vexa";
  const fs::path gate = home_.path("host-gate");
  const auto node = x_tool("/bin/sh", {"-c", "command -v node"});
  ASSERT_TRUE(node.has_value()) << "no node on PATH";
  // Every host runs through this; the new deck's waits for the gate.
  const fs::path wrapper = home_.write_file(
      "node-held",
      "#!/bin/sh\nfor arg; do case \"$arg\" in */held.vexa) while [ ! -e '" + gate.string() +
          "' ]; do sleep 0.05; done;; esac; done\nexec '" + std::string(base::trim(*node)) + "' \"$@\"\n",
      0755);
  const base::json answers = base::json::array({{{"dialog", "save"}, {"answer", held.string()}}});
  launch({talk}, "new-deck.html", answers.dump(), {{"VEXA_NODE", wrapper.string()}});
  ASSERT_TRUE(result("talk.vexa.json").has_value()) << "the first deck never showed";

  // The window of the new deck is on screen while its host is held...
  std::string id;
  ASSERT_TRUE(wait_for([&] {
    const auto info = x_tool("xwininfo", {"-name", "held.vexa"});
    if (!info || info->find("IsViewable") == std::string::npos) return false;
    const auto at = info->find("Window id: ");
    id = info->substr(at + 11, info->find(' ', at + 11) - (at + 11));
    return true;
  })) << "no window for the new deck while its host starts";
  // ...and shows something drawn there: more than the one colour of an
  // empty view, in its middle where the start screen draws its mark.
  const fs::path shot = home_.path("start-screen.png");
  std::string colours;
  ASSERT_TRUE(wait_for([&] {
    if (!x_tool("import", {"-window", id, shot.string()})) return false;
    colours = x_tool("identify", {"-format", "%k", "-crop", "240x240+600+330", shot.string()}).value_or("0");
    return std::stoul("0" + colours) > 1;
  })) << "the window is blank; colours in its middle: " << colours;
  EXPECT_FALSE(fs::exists(pages_ / "results" / "held.vexa.json")) << "the host answered before the check";

  home_.write_file(gate, "go");
  const auto shown = report("held.vexa.json", [](const base::json& r) { return r["state"] == "shown"; });
  ASSERT_TRUE(shown.has_value()) << "the new deck never showed once its host was up";
  const auto created = report("talk.vexa.json", [](const base::json& r) { return r.contains("created") || r.contains("failed"); });
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ((*created)["created"], true) << created->dump();
  // The start screen's window became the deck's: no second window for it.
  const auto tree = x_tool("xwininfo", {"-root", "-tree"}).value_or("");
  std::size_t windows = 0;
  for (auto at = tree.find("\"held.vexa\""); at != std::string::npos; at = tree.find("\"held.vexa\"", at + 1)) ++windows;
  EXPECT_EQ(windows, 1u) << tree;
}

}  // namespace
}  // namespace quillora::e2e

#endif
