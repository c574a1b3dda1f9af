// The coding-agent panel's commands in the real application under Xvfb: the
// stand-in agent kept as the custom agent after a confirmed dialog, run in
// the deck's folder on the login PATH, then the preset "agy" found there.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "support/app_fixture.h"
#include "support/eventually.h"
#include "support/processes.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json;

// Drives the coding-agent panel end to end: a page in the launched application saves a custom
// agent, talks to it, switches to the preset and talks to that. The test lays out the home folder,
// the scripted dialog answer and the page's setup file first, then launches and waits for one JSON
// report. Each later check reads that report, the dialog log or the process table. The agent
// process describes itself in the report, so its folder, PATH, arguments and pid can be compared
// with what was set up.
class CodingAgent : public AppUnderXvfb {};

// Polls, because an agent may still be exiting when the page already has its answer.
bool process_ends(pid_t pid) {
  return test::eventually([pid] { return test::process_gone(pid); });
}

TEST_F(CodingAgent, ADocumentPageRunsTheCustomAgentAndThePreset) {
  const std::string script = std::string(QUILLORA_STANDINS_DIR) + "/acp-agent";
  fs::path bin = home_.make_dir("bin");
  // This link makes the preset count as installed: the report lists "antigravity" even before it
  // is chosen.
  fs::create_symlink(script, bin / "agy");
  // The folder is quoted literally, while "$PATH" expands when bash reads the profile, so the
  // folder comes first in the resulting PATH.
  home_.write_file("home/.bash_profile", "export PATH='" + bin.string() + "':\"$PATH\"\n");
  const json setup = {{"program", "/usr/bin/node"}, {"args", {script, "--turn", "normal"}}};
  // Must exist before the launch, since the page takes the custom command from it.
  home_.write_file(pages_ / "acp-setup.json", setup.dump());
  fs::path dialog_log = home_.path("dialogs.jsonl");
  fs::path talk = deck("talk.vexa");

  launch({talk}, "coding-agent.html", R"([{"dialog": "message", "answer": true}])",
         {{"SHELL", "/bin/bash"},
          {"VEXA_REPO", QUILLORA_SOURCE_DIR "/standin/cli"},
          {"QUILLORA_TEST_DIALOG_LOG", dialog_log.string()}});
  auto report = result("acp.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  const json& r = *report;

  // Compares the whole object, so an extra or missing key fails too.
  EXPECT_EQ(r["save"]["resolved"],
            json::parse(R"({"choice":"custom","installed":["antigravity"],"custom":)" +
                        json{{"program", "/usr/bin/node"}, {"args", {script, "--turn", "normal"}}}.dump() + "}"))
      << r.dump();
  // The user saw the command as it will run.
  std::ifstream log(dialog_log);
  std::string line;
  ASSERT_TRUE(std::getline(log, line)) << "no dialog was shown";
  json dialog = json::parse(line);
  EXPECT_EQ(dialog["kind"], "warning");
  EXPECT_EQ(dialog["okLabel"], "Allow");
  EXPECT_EQ(dialog["defaultButton"], "cancel") << "Enter must not allow a program";
  EXPECT_TRUE(dialog["parent"].is_string()) << "the dialog belongs to the deck's window: " << line;
  // Each argument has its own pair of curly quotes, so the boundaries between arguments stay
  // visible.
  EXPECT_NE(dialog["message"].get<std::string>().find("\u201C/usr/bin/node\u201D \u201C" + script +
                                                      "\u201D \u201C--turn\u201D \u201Cnormal\u201D"),
            std::string::npos)
      << line;

  const json& started = r["start"]["resolved"];
  ASSERT_TRUE(started.is_object()) << r.dump();
  EXPECT_EQ(started["agent"], "Stand-in agent");
  EXPECT_EQ(started["mcp"], true);

  const json& saw = r["agentSaw"];
  ASSERT_TRUE(saw.is_object()) << r.dump();
  EXPECT_EQ(saw["cwd"], talk.parent_path().string()) << "the deck's folder";
  EXPECT_TRUE(saw["path"].get<std::string>().starts_with(bin.string() + ":")) << "the login PATH: " << saw["path"];
  // Stops the test here on a wrong count, because the next lines index the first entry.
  ASSERT_EQ(saw["mcp"].size(), 1u);
  EXPECT_EQ(saw["mcp"][0]["name"], "quillora");
  EXPECT_EQ(saw["mcp"][0]["args"][1], "mcp");
  EXPECT_EQ(r["tool"]["kind"], "tool");
  EXPECT_EQ(r["ask"]["canAllow"], true) << r.dump();
  EXPECT_EQ(r["allow"], json({{"resolved", nullptr}}));
  // The nested braces build {"resolved":{"stopReason":"end_turn"}}.
  EXPECT_EQ(r["turn"], json({{"resolved", {{"stopReason", "end_turn"}}}}));
  EXPECT_EQ(r["kinds"], json::parse(R"(["text","tool","permission","text"])")) << "streamed in order";
  EXPECT_EQ(r["cancel"], json({{"resolved", nullptr}}));
  // A cancelled turn still resolves; only its stop reason differs.
  EXPECT_EQ(r["cancelled"], json({{"resolved", {{"stopReason", "cancelled"}}}}));

  EXPECT_EQ(r["choose"]["resolved"]["choice"], "antigravity") << r.dump();
  EXPECT_EQ(r["afterChoose"], json({{"rejected", "acp-closed"}})) << "a new choice ends the running agent";
  EXPECT_TRUE(process_ends(saw["pid"].get<pid_t>()));
  EXPECT_EQ(r["agents"]["resolved"]["installed"], json::array({"antigravity"}));

  EXPECT_EQ(r["presetStart"]["resolved"]["agent"], "Stand-in agent") << r.dump();
  const json& preset = r["presetSaw"];
  ASSERT_TRUE(preset.is_object()) << r.dump();
  // The preset brings its own arguments; none of the custom agent's "--turn normal" carries over.
  EXPECT_EQ(preset["argv"], json::array({"acp"}));
  EXPECT_EQ(r["presetTurn"], json({{"resolved", {{"stopReason", "end_turn"}}}}));
  EXPECT_EQ(r["stop"], json({{"resolved", nullptr}}));
  EXPECT_EQ(r["afterStop"], json({{"rejected", "acp-closed"}}));
  EXPECT_TRUE(process_ends(preset["pid"].get<pid_t>())) << "acp_stop leaves no agent running";
}

}  // namespace
}  // namespace quillora::e2e

#endif
