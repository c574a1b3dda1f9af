// The Agent panel's commands in the real application under Xvfb against an
// agent built on the official Agent Client Protocol library (installed by
// scripts/install-deps beside tests/standins/acp-sdk-agent/agent.mjs): a
// page that sees a turn's answer has seen every event of the turn, a
// permission ask is answered, a cancel ends a turn, an exit mid-turn
// reaches the page before the turn's rejection. The scripted stand-in
// sends what the library cannot: a line over the client's cap.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "support/app_fixture.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using base::json;

class CodingAgentLibrary : public AppUnderXvfb {};

// The longest line the client reads, line feed included.
constexpr std::size_t kClientLineCap = 33'554'432;
// Long enough that, were the answer to go its own way, events would still
// be on their way when it came (a few thousand did on 10,000).
constexpr int kLongTurn = 5'000;

TEST_F(CodingAgentLibrary, EveryEventOfATurnReachesThePageBeforeItsEnd) {
  const fs::path library_agent = fs::path(QUILLORA_STANDINS_DIR) / "acp-sdk-agent" / "agent.mjs";
  ASSERT_TRUE(fs::exists(library_agent.parent_path() / "node_modules" / "@agentclientprotocol" / "sdk"))
      << "the protocol library is not installed: run scripts/install-deps";
  const std::string scripted = std::string(QUILLORA_STANDINS_DIR) + "/acp-agent";
  const json setup = {
      {"library", {{"program", "/usr/bin/node"}, {"args", {library_agent.string()}}}},
      {"longLine",
       {{"program", "/usr/bin/node"},
        {"args", {scripted, "--turn", "long-line", std::to_string(kClientLineCap + 1)}}}},
      {"longTurn", kLongTurn},
  };
  home_.write_file(pages_ / "acp-library-setup.json", setup.dump());

  // Each custom agent is kept only once the person allows it.
  launch({deck("talk.vexa")}, "coding-agent-library.html",
         R"([{"dialog": "message", "answer": true}, {"dialog": "message", "answer": true}])",
         {{"SHELL", "/bin/bash"}});
  auto found = report("acp-library.json", [](const json& r) { return r.contains("done"); });
  ASSERT_TRUE(found.has_value()) << "the page never finished";
  const json& r = *found;

  ASSERT_TRUE(r["start"].contains("resolved")) << r["start"].dump() << r["save"].dump();
  EXPECT_EQ(r["start"]["resolved"]["agent"], "Library agent");

  json twenty = json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(std::to_string(i) + " ");
  ASSERT_EQ(r["turns"].size(), 5u);
  for (const json& turn : r["turns"]) {
    EXPECT_EQ(turn["answer"], json({{"stopReason", "end_turn"}}));
    EXPECT_EQ(turn["before"], twenty) << "the turn's answer came before all of its chunks";
  }
  EXPECT_EQ(r["longTurn"], json({{"answer", {{"stopReason", "end_turn"}}}, {"before", kLongTurn}, {"inOrder", true}}))
      << "the turn's answer came before all of its chunks";

  EXPECT_EQ(r["ask"]["kind"], "permission") << r.dump();
  EXPECT_EQ(r["ask"]["title"], "Read notes");
  EXPECT_EQ(r["allow"], json({{"resolved", nullptr}}));
  EXPECT_EQ(r["asked"], json({{"answer", {{"stopReason", "end_turn"}}}, {"before", {"permission", "answer selected yes"}}}));

  EXPECT_EQ(r["cancel"], json({{"resolved", nullptr}}));
  EXPECT_EQ(r["cancelled"], json({{"stopReason", "cancelled"}}));

  EXPECT_EQ(r["exited"]["answer"], "acp-exited:3");
  EXPECT_EQ(r["exited"]["before"], json::parse(R"([{"kind":"text","text":"leaving"},{"kind":"exit","code":3}])"))
      << "the rejection came before the exit event";

  // The cut is told apart from an agent's own end, and logged.
  ASSERT_TRUE(r["cutStart"].contains("resolved")) << r["cutStart"].dump();
  EXPECT_TRUE(r["cut"]["answer"].get<std::string>().starts_with("acp-exited")) << r["cut"].dump();
  ASSERT_EQ(r["cut"]["before"].size(), 1u) << r["cut"].dump();
  EXPECT_EQ(r["cut"]["before"][0]["kind"], "exit");
  EXPECT_EQ(r["cut"]["before"][0]["reason"], "acp-line-too-long");
  EXPECT_NE(diagnostics_log().find(R"("type":"agent-line-cut","limitBytes":)" + std::to_string(kClientLineCap)), std::string::npos)
      << diagnostics_log();
}

}  // namespace
}  // namespace quillora::e2e

#endif
