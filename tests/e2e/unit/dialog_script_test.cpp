/*
 * Exercises scripted answers that stand in for real GTK dialogs. parse_dialog_answers turns JSON
 * text into a list of ScriptedAnswer, DialogScript hands those out one by one through next, and
 * from_environment builds a script from an environment variable. The order of the next calls
 * matters, because the script keeps its position in the list and appends each request to a log
 * that is read back at the end.
 */
#include "framework/gtk/dialog_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/test_seam.h"
#include "support/temp_home.h"

namespace quillora::framework::gtk {
namespace {

using nlohmann::json;

// A message answer fills the boolean and leaves the path unset; a file answer fills the path and
// leaves the boolean false. A null answer parses well and yields neither, which is how a script
// spells a cancelled dialog.
TEST(DialogAnswers, ReadsEveryKindInOrder) {
  const auto answers = parse_dialog_answers(R"([
    {"dialog": "message", "answer": true},
    {"dialog": "open", "answer": "/tmp/a.vexa"},
    {"dialog": "folder", "answer": null},
    {"dialog": "save", "answer": "/tmp/b.pdf"}
  ])");
  ASSERT_TRUE(answers) << answers.error();
  ASSERT_EQ(answers->size(), 4u);
  EXPECT_EQ((*answers)[0], (ScriptedAnswer{DialogKind::Message, true, std::nullopt}));
  EXPECT_EQ((*answers)[1], (ScriptedAnswer{DialogKind::Open, false, "/tmp/a.vexa"}));
  EXPECT_EQ((*answers)[2], (ScriptedAnswer{DialogKind::Folder, false, std::nullopt}));
  EXPECT_EQ((*answers)[3], (ScriptedAnswer{DialogKind::Save, false, "/tmp/b.pdf"}));
}

TEST(DialogAnswers, MistakesAreReportedWithTheirPlace) {
  struct Case {
    const char* text;
    // A fragment the error has to contain, not the whole text, so the wording around it may
    // change.
    const char* says;
  };
  // Positions in the errors count from zero: in the fourth case the first entry is valid, so the
  // unknown kind "print" is reported at [1].
  const std::vector<Case> cases{
      {"{", "QUILLORA_TEST_DIALOG_ANSWERS: "},
      {R"({"dialog": "open"})", "not an array"},
      {R"([1])", "[0]: not an object"},
      {R"([{"dialog": "message", "answer": true}, {"dialog": "print", "answer": 1}])", "[1]: \"dialog\""},
      {R"([{"dialog": "open"}])", "[0]: no \"answer\""},
      {R"([{"dialog": "message", "answer": "yes"}])", "[0]: a message answer"},
      {R"([{"dialog": "save", "answer": 3}])", "[0]: a file answer"},
      {R"([{"dialog": "save", "answer": ""}])", "[0]: empty path"},
  };
  for (const auto& c : cases) {
    const auto answers = parse_dialog_answers(c.text);
    ASSERT_FALSE(answers) << c.text;
    EXPECT_NE(answers.error().find(c.says), std::string::npos) << answers.error();
  }
}

TEST(DialogScript, AnswersInOrderAndCancelsWhatWasNotScripted) {
  test::TempHome home;
  const auto log = home.root() / "dialogs.jsonl";
  // The list holds save first, then message. The message dialog asked first below therefore meets
  // the wrong kind and must not use up either entry.
  DialogScript script({{DialogKind::Save, false, "/tmp/out.pdf"}, {DialogKind::Message, true, std::nullopt}}, log);

  FileDialog save;
  save.file_name = "deck.pdf";
  save.filters.push_back({"PDF", {"pdf"}});
  save.parent = "main";
  MessageDialog message;
  message.title = "Quillora";
  message.message = "Replace?";
  message.buttons = MessageButtons::YesNo;

  // A dialog of another kind than the next answer is cancelled, and the
  // answer waits for its own dialog.
  EXPECT_EQ(script.next(DialogKind::Message, describe_dialog(message)), std::nullopt);
  // Succeeds only if the mismatch above left the save answer at the head of the list.
  const auto saved = script.next(DialogKind::Save, describe_dialog(DialogKind::Save, save));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->path, "/tmp/out.pdf");
  const auto confirmed = script.next(DialogKind::Message, describe_dialog(message));
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(confirmed->confirmed);
  // Past the end of the list every dialog is cancelled.
  EXPECT_EQ(script.next(DialogKind::Open, describe_dialog(DialogKind::Open, FileDialog{})), std::nullopt);

  // The log holds one JSON object per line; json::parse throws on a line that is not complete
  // JSON, which fails the test too.
  std::vector<json> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 4u) << "every dialog asked is logged, answered or not";
  EXPECT_EQ(lines[0].at("dialog"), "message");
  EXPECT_EQ(lines[0].at("buttons"), "yes-no");
  // Fields the dialog left unset are logged as null instead of being omitted. Key order does not
  // matter in this comparison, and the nested braces of "filters" build an array holding one
  // object.
  EXPECT_EQ(lines[1], (json{{"dialog", "save"},
                            {"title", nullptr},
                            {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}},
                            {"directory", nullptr},
                            {"fileName", "deck.pdf"},
                            {"parent", "main"},
                            {"defaultExtension", nullptr}}));
  EXPECT_EQ(lines[3].at("dialog"), "open");
}

TEST(DialogScript, ComesFromTheEnvironmentOnlyWhenNamedInATestBuild) {
  // The result has three outcomes: an error, success with a null pointer when nothing is scripted,
  // and success with a script. Hence both the result and the pointer inside it are checked.
  const auto none = DialogScript::from_environment(base::Environment{});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);

  if (!base::test_seams_built()) {
    // The build users run: answers named in the environment are ignored.
    const auto ignored =
        DialogScript::from_environment(base::Environment{}.with(std::string(kDialogAnswersVariable), "[]"));
    ASSERT_TRUE(ignored);
    EXPECT_EQ(*ignored, nullptr);
    return;
  }

  // With the seams built in, text that does not parse is an error and is not treated as if no
  // script were named.
  const auto broken =
      DialogScript::from_environment(base::Environment{}.with(std::string(kDialogAnswersVariable), "[{"));
  EXPECT_FALSE(broken);

  // An empty list still gives a script, unlike a missing variable: it cancels the dialogs it is
  // asked about, where a null pointer means there is no script at all.
  const auto empty =
      DialogScript::from_environment(base::Environment{}.with(std::string(kDialogAnswersVariable), "[]"));
  ASSERT_TRUE(empty);
  ASSERT_NE(*empty, nullptr);
  EXPECT_EQ((*empty)->next(DialogKind::Message, json::object()), std::nullopt);
}

}  // namespace
}  // namespace quillora::framework::gtk
