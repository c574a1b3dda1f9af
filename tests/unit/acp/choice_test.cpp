// The agent choice commands: listing, choosing, saving a custom agent after
// the user's confirmation, forgetting it; changes that race each other or a
// start.

#include <gtest/gtest.h>

#include "acp/commands_choice.h"
#include "acp_app.h"
#include "app/app_state.h"

namespace quillora::acp::testing {
namespace {

using agents::Choice;
using agents::CustomAgent;
using agents::Stored;
using test::group_gone;

// Sends commands through the real dispatcher from one open window, "main". call() returns only
// after the command has answered, so the answer to a dialog has to be queued before the call that
// raises it.
class AgentChoice : public ::testing::Test {
 protected:
  AgentChoice() { app_.open("main"); }

  // Keeps the order in which the dialogs were shown and skips those that are not message dialogs,
  // so a test can count them and pick one by index.
  std::vector<framework::MessageDialog> dialogs() {
    std::vector<framework::MessageDialog> shown;
    for (const auto& dialog : app_.backend().dialogs_shown()) {
      if (dialog.message) shown.push_back(*dialog.message);
    }
    return shown;
  }

  IpcAnswer save_custom(const std::string& program, std::vector<std::string> args) {
    return app_.call("main", "acp_save_custom", {{"program", program}, {"args", std::move(args)}});
  }

  // What "agent.json" holds now.
  Stored on_disk() const { return agents::load(app_.agent_dir()); }

  AcpApp app_;
};

TEST_F(AgentChoice, ListingShowsTheChoiceThePresetAndTheCustomAgent) {
  // The dumped text is compared, so the order of the members counts as well as their values.
  EXPECT_EQ(app_.call("main", "acp_agents").value.dump(), R"({"choice":"off","installed":[],"custom":null})");

  // The check above needs a login PATH without "agy", so the installed case gets a second
  // application with a home of its own.
  AcpApp with_agy;
  with_agy.install_agy();
  with_agy.open("main");
  EXPECT_EQ(with_agy.call("main", "acp_agents").value.dump(),
            R"({"choice":"off","installed":["antigravity"],"custom":null})");
}

TEST_F(AgentChoice, SavingACustomAgentAsksTheUserFirst) {
  // Refused before any dialog.
  EXPECT_EQ(save_custom("node", {}), AcpApp::error("acp-custom-program"));
  // No answer is queued for this call or the one before it: the program and the arguments are
  // checked first, and the user is not asked about something that would be refused anyway.
  EXPECT_EQ(save_custom(kNode, std::vector<std::string>(33, "a")), AcpApp::error("acp-custom-args"));
  EXPECT_TRUE(dialogs().empty());

  // Declined: nothing changes.
  app_.backend().queue_message_answer(false);
  EXPECT_EQ(save_custom(kNode, {"a"}), AcpApp::error("acp-declined"));
  // Memory and disk are checked separately, since the host's state alone would not show a file
  // written before the user answered.
  EXPECT_EQ(app_.host().stored(), Stored{});
  EXPECT_FALSE(std::filesystem::exists(app_.agent_dir() / "agent.json"));

  // Allowed: trimmed, kept, saved.
  app_.backend().queue_message_answer(true);
  // An ASCII space, an ideographic space (U+3000) and a tab surround the path. Trimming has to
  // come before the check, which refuses a path that does not start with a slash or that contains
  // a tab. The empty argument stays, because it is part of the command line.
  auto saved = save_custom(" \u3000/usr/bin/node\t", {"--acp", ""});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value.dump(),
            R"({"choice":"custom","installed":[],"custom":{"program":"/usr/bin/node","args":["--acp",""]}})");
  const Stored expected{Choice::kCustom, CustomAgent{kNode, {"--acp", ""}}};
  EXPECT_EQ(app_.host().stored(), expected);
  EXPECT_EQ(on_disk(), expected);

  auto shown = dialogs();
  // One dialog was declined and one allowed; the two calls refused earlier added none. Index 1 is
  // therefore the allowed one.
  ASSERT_EQ(shown.size(), 2u);
  const auto& dialog = shown[1];
  EXPECT_EQ(dialog.kind, framework::MessageKind::Warning);
  EXPECT_EQ(dialog.title, "Start this program as an ACP agent?");
  // Each word stands in its own curly quotes, so the empty argument shows as an empty pair instead
  // of vanishing from the line.
  EXPECT_EQ(dialog.message,
            "Quillora will start this program in the document\u2019s folder when you talk to it in Agent:\n\n"
            "\u201C/usr/bin/node\u201D \u201C--acp\u201D \u201C\u201D\n\nOnly allow a program you trust.");
  EXPECT_EQ(dialog.ok_label, "Allow");
  EXPECT_EQ(dialog.cancel_label, "Cancel");
  // Enter declines, and the dialog stands over the window that asked.
  for (const auto& each : shown) {
    EXPECT_EQ(each.default_button, framework::MessageDefault::Negative);
    EXPECT_EQ(each.parent, "main");
  }
}

// The command takes its language from the application's MenuState, so setting it there before the
// call is enough. The dialog is declined because only its text matters here.
TEST_F(AgentChoice, TheDialogSpeaksTheMenusLanguage) {
  *app_.app().state<app::MenuState>().language.lock() = app::MenuLanguage::Japanese;
  app_.backend().queue_message_answer(false);
  EXPECT_EQ(save_custom(kNode, {"x"}), AcpApp::error("acp-declined"));
  auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "このプログラムを ACP エージェントとして起動しますか？");
  // Only the sentences are translated; the command line between them keeps the same curly quotes
  // as in English.
  EXPECT_EQ(shown[0].message,
            "Agent で話しかけると、Quillora は書類のフォルダでこのプログラムを起動します。\n\n"
            "\u201C/usr/bin/node\u201D \u201Cx\u201D\n\n信頼できるプログラムだけを許可してください。");
  EXPECT_EQ(shown[0].ok_label, "許可");
  EXPECT_EQ(shown[0].cancel_label, "キャンセル");
}

// What the user confirms must read as what will run: a line break or a
// right-to-left override in an argument would let one argument pose as
// another.
TEST_F(AgentChoice, TheDialogShowsControlsAsEscapesAndKeepsTheArgumentsRaw) {
  // Shown as it is, this one argument would look like two, because it contains a closing and an
  // opening quote. U+202E would also turn the letters after it round on screen, so that "exe.txt"
  // reads as "txt.exe".
  const std::string sneaky = "--safe\n\u201D \u201C--yolo\u202Eexe.txt";
  app_.backend().queue_message_answer(true);
  ASSERT_TRUE(save_custom(kNode, {sneaky, "\u2066\u0085\u2029"}).ok);
  auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].message.find("\u201C--safe\\u{000A}\\u{201D} \\u{201C}--yolo\\u{202E}exe.txt\u201D "
                                  "\u201C\\u{2066}\\u{0085}\\u{2029}\u201D"),
            std::string::npos)
      << shown[0].message;
  EXPECT_EQ(shown[0].message.find("\u202E"), std::string::npos) << "no raw override";
  // The escapes are for reading only. What is saved is what was passed in, since the program must
  // receive exactly those arguments.
  EXPECT_EQ(on_disk().custom->args, (std::vector<std::string>{sneaky, "\u2066\u0085\u2029"}));
}

TEST_F(AgentChoice, ChoosingAndForgetting) {
  // With no custom agent kept there is nothing to choose. The refusal comes before any save, so
  // not even a file with the old choice appears.
  EXPECT_EQ(app_.call("main", "acp_choose", {{"choice", "custom"}}), AcpApp::error("acp-not-configured"));
  EXPECT_FALSE(std::filesystem::exists(app_.agent_dir() / "agent.json"));

  // The preset may be chosen before it is installed; starting says so.
  auto chosen = app_.call("main", "acp_choose", {{"choice", "antigravity"}});
  EXPECT_EQ(chosen.value.dump(), R"({"choice":"antigravity","installed":[],"custom":null})");
  EXPECT_EQ(on_disk().choice, Choice::kAntigravity);
  EXPECT_EQ(app_.start("main").answer, AcpApp::error("acp-not-installed"));

  app_.backend().queue_message_answer(true);
  ASSERT_TRUE(save_custom(kNode, {}).ok);
  // Choosing another agent keeps the custom one for later.
  EXPECT_EQ(app_.call("main", "acp_choose", {{"choice", "off"}}).value.dump(),
            R"({"choice":"off","installed":[],"custom":{"program":"/usr/bin/node","args":[]}})");
  // Succeeds with no dialog answer queued: the program was confirmed when it was saved, and
  // choosing it again does not ask again.
  EXPECT_TRUE(app_.call("main", "acp_choose", {{"choice", "custom"}}).ok);
  // Forgetting the agent in use also turns the choice to off, as "custom" with no agent behind it
  // could not be started.
  EXPECT_EQ(app_.call("main", "acp_forget_custom").value.dump(), R"({"choice":"off","installed":[],"custom":null})");
  EXPECT_EQ(on_disk(), Stored{});
  // The word is not one of the known choices. Only the failure is checked, not its text.
  EXPECT_EQ(app_.call("main", "acp_choose", {{"choice", "claude"}}).ok, false);
}

TEST_F(AgentChoice, EveryCommandThatSavesFailsWhenTheFolderIsAFile) {
  // Only the parent is created, so that a regular file can take the agent folder's own name and
  // block each save.
  std::filesystem::create_directories(app_.agent_dir().parent_path());
  { std::ofstream(app_.agent_dir()) << "not a folder"; }
  EXPECT_EQ(app_.call("main", "acp_choose", {{"choice", "antigravity"}}), AcpApp::error("acp-save-failed"));
  EXPECT_EQ(app_.call("main", "acp_forget_custom"), AcpApp::error("acp-save-failed"));
  app_.backend().queue_message_answer(true);
  EXPECT_EQ(save_custom(kNode, {}), AcpApp::error("acp-save-failed"));
  // A change that could not be saved must not take effect in memory either, or the running
  // application and its next start would disagree about the agent.
  EXPECT_EQ(app_.host().stored(), Stored{}) << "memory unchanged";
}

TEST_F(AgentChoice, EveryChangeEndsEverySessionEvenWhenNothingChanged) {
  app_.open("document-1");
  app_.choose_standin();
  auto first = app_.start("main");
  auto second = app_.start("document-1");
  ASSERT_TRUE(first.answer.ok && second.answer.ok);
  // "custom" is already the choice here, so the stored value stays the same and the sessions of
  // both windows must end even so.
  EXPECT_EQ(app_.call("main", "acp_choose", {{"choice", "custom"}}).value["choice"], "custom");
  auto pids = app_.pids();
  // Both agents append to one log, each with its own "pid" line, so two sessions give two pids.
  // Each pid is then used as a process group, which makes helpers that an agent left running count
  // too.
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(group_gone(pids[0]));
  EXPECT_TRUE(group_gone(pids[1]));
  EXPECT_EQ(app_.call("main", "acp_cancel", {{"id", first.id}}), AcpApp::error("acp-closed"));
}

// A start that read the old choice and is still greeting its agent when
// the choice changes must not run the old choice afterwards.
TEST_F(AgentChoice, AStartOvertakenByAChangeIsClosed) {
  // Greets far longer than the change takes to come on a busy machine.
  app_.choose_standin({"--init-delay", "5000"});
  // start() would wait for the answer, so the channel and the call are made by hand here and the
  // call stays pending while the choice changes.
  std::string channel = app_.harness().create_channel("main");
  PendingCall start = app_.start_call("main", "acp_start", {{"events", channel}});
  // Once the agent has logged the greeting, the start has already acted on the old choice but has
  // not answered. Changing the choice earlier could let the start read "off" and fail with
  // "acp-not-configured", which is not the race meant here.
  ASSERT_TRUE(app_.logged("initialize"));
  EXPECT_TRUE(app_.call("main", "acp_choose", {{"choice", "off"}}).ok);
  EXPECT_EQ(app_.settle(start), AcpApp::error("acp-closed"));
  // Answering the call is not enough: the agent that was still greeting must be gone as well.
  EXPECT_TRUE(group_gone(app_.pids().at(0)));
}

TEST_F(AgentChoice, ConcurrentChangesLeaveFileAndMemoryAlike) {
  app_.backend().queue_message_answer(true);
  // A custom agent has to be kept before the rounds begin, because choosing "custom" without one
  // is refused and each call below must succeed.
  ASSERT_TRUE(save_custom(kNode, {"kept"}).ok);
  for (int round = 0; round < 8; ++round) {
    // Each round has six calls under way, five choices and one save, and waits for none until all
    // are started. With the default of four workers they can overlap.
    std::vector<PendingCall> calls;
    for (const char* choice : {"antigravity", "off", "custom", "antigravity", "off"}) {
      calls.push_back(app_.start_call("main", "acp_choose", {{"choice", choice}}));
    }
    // One answer is enough for a round, since of its six calls only the save asks the user.
    app_.backend().queue_message_answer(true);
    const std::string saved = "saved-" + std::to_string(round);
    calls.push_back(app_.start_call("main", "acp_save_custom", {{"program", kNode}, {"args", json::array({saved})}}));
    for (auto& call : calls) EXPECT_TRUE(app_.settle(call).ok);
    // The calls may finish in any order, so no particular choice is expected at the end, only that
    // file and memory hold the same one.
    EXPECT_EQ(on_disk(), app_.host().stored()) << "round " << round;
    // No change undid the custom agent that was saved beside it.
    ASSERT_TRUE(app_.host().stored().custom.has_value()) << "round " << round;
    // A choice must change the choice alone. If it wrote back a copy of the state read before the
    // save, round 3 could end with "saved-2" instead of "saved-3".
    EXPECT_EQ(app_.host().stored().custom->args, std::vector<std::string>{saved}) << "round " << round;
  }
}

TEST(AgentConfirmText, QuotesEachWordAndEscapesOnlyWhatMisleads) {
  struct Case {
    const char* name;
    agents::CustomAgent agent;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain words, spaces and an empty argument",
       {"/bin/a b", {"", "é\t", "\u200F\u200E\u061C"}},
       "\u201C/bin/a b\u201D \u201C\u201D \u201Cé\\u{0009}\u201D \u201C\\u{200F}\\u{200E}\\u{061C}\u201D"},
      {"controls and bidi", {"/x\u007F\u009F", {"\u202A\u202D"}},
       "\u201C/x\\u{007F}\\u{009F}\u201D \u201C\\u{202A}\\u{202D}\u201D"},
      {"the enclosing quotes inside an argument", {"p", {"--flag\u201D \u201Crm", "-rf", "x"}},
       "\u201Cp\u201D \u201C--flag\\u{201D} \\u{201C}rm\u201D \u201C-rf\u201D \u201Cx\u201D"},
      {"look-alikes of the quotes", {"p", {"\u201F\u2033\u2036\u301D\u301E\uFF02"}},
       "\u201Cp\u201D \u201C\\u{201F}\\u{2033}\\u{2036}\\u{301D}\\u{301E}\\u{FF02}\u201D"},
      {"ornaments and other double quotes", {"p", {"\u275D--yolo\u275E \u201E\u02EE\U0001F676\U0001F677"}},
       "\u201Cp\u201D \u201C\\u{275D}--yolo\\u{275E} \\u{201E}\\u{02EE}\\u{1F676}\\u{1F677}\u201D"},
      {"an escape spelled out", {"p", {"a\\u{000A}b"}}, "\u201Cp\u201D \u201Ca\\u{005C}u{000A}b\u201D"},
      {"invisible characters", {"p\u200B", {"\u00AD\u2060\uFEFF"}},
       "\u201Cp\\u{200B}\u201D \u201C\\u{00AD}\\u{2060}\\u{FEFF}\u201D"},
      {"apostrophes and single quotes alone stay; a straight double quote does not",
       {"p", {"--msg=\"it's\"", "\u2018x\u2019"}},
       "\u201Cp\u201D \u201C--msg=\\u{0022}it's\\u{0022}\u201D \u201C\u2018x\u2019\u201D"},
      {"a straight double quote that splits one argument in two", {"p", {"a\" \"b"}},
       "\u201Cp\u201D \u201Ca\\u{0022} \\u{0022}b\u201D"},
      {"more look-alikes of the double quote",
       {"p", {"\u301F\u05F4\u02BA\u02DD\u3003\u2E42\u00A8\u2034"}},
       "\u201Cp\u201D \u201C\\u{301F}\\u{05F4}\\u{02BA}\\u{02DD}\\u{3003}\\u{2E42}\\u{00A8}\\u{2034}\u201D"},
      {"other quotation marks", {"p", {"\u00AB\u00BB\u300C\u300D\uFF62"}},
       "\u201Cp\u201D \u201C\\u{00AB}\\u{00BB}\\u{300C}\\u{300D}\\u{FF62}\u201D"},
      {"two single quotes side by side, or one beside a double quote", {"p", {"a'' \u2019\u2019b", "x'\""}},
       "\u201Cp\u201D \u201Ca\\u{0027}\\u{0027} \\u{2019}\\u{2019}b\u201D \u201Cx\\u{0027}\\u{0022}\u201D"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::shown_command(c.agent), c.shown) << c.name;
}

// Command lines that differ only in where their arguments split, or in an
// argument that imitates an escape, never read the same.
TEST(AgentConfirmText, DifferentCommandLinesNeverReadTheSame) {
  const std::vector<std::pair<agents::CustomAgent, agents::CustomAgent>> pairs = {
      {{"p", {"--flag\u201D \u201Crm", "-rf", "x"}}, {"p", {"--flag", "rm", "-rf", "x"}}},
      {{"p\u201D \u201Cq", {}}, {"p", {"q"}}},
      {{"p", {"a\\u{000A}b"}}, {"p", {"a\nb"}}},
      {{"p", {"a\\u{005C}"}}, {"p", {"a\\\\"}}},
  };
  for (const auto& [one, other] : pairs) {
    EXPECT_NE(commands::shown_command(one), commands::shown_command(other)) << commands::shown_command(one);
  }
}

}  // namespace
}  // namespace quillora::acp::testing
