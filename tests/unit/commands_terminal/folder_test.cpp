/*
 * Checks which windows may have a terminal and in which folder it starts, by opening a window,
 * giving it a session where needed and asking folder() directly. Each refused window is then also
 * sent through the terminal commands, which must give the same not-available answer.
 */
#include "commands_terminal/folder.h"

#include <gtest/gtest.h>

#include "unit/commands_terminal/terminal_app.h"

namespace quillora::commands_terminal {
namespace {

using framework::WindowUrl;
using testing::TerminalApp;

class FolderTest : public TerminalApp {};

TEST_F(FolderTest, HomeForTheEmbeddedPageTheDocumentsFolderForASession) {
  auto main = open("main");
  EXPECT_EQ(folder(app(), main), shell_.home.home());

  auto deck = shell_.home.make_dir("talks") / "deck.vexa";
  // The fragment differs from that of the session's URL and is ignored, while the query counts:
  // deck=2 is refused in the next test.
  auto document = open("document-1", WindowUrl::external("http://127.0.0.1:41000/?deck=1#elsewhere"));
  give_document("document-1", deck);
  EXPECT_EQ(folder(app(), document), deck.parent_path());
}

TEST_F(FolderTest, RefusesWhatMayNotHaveATerminal) {
  auto deck = shell_.home.path("deck.vexa");
  struct Case {
    const char* name;
    std::string label;
    WindowUrl url;
    std::function<void(TerminalApp&)> arrange;
  };
  const Case cases[] = {
      {"presenter console", "presenter-main", WindowUrl::embedded("index.html"), {}},
      {"foreign page", "main", WindowUrl::external("http://example.com/"), {}},
      {"document window on the wrong page", "document-1", WindowUrl::external("http://127.0.0.1:41000/?deck=2"),
       [&](TerminalApp& t) { t.give_document("document-1", deck); }},
      {"document window back on the start page", "document-1", WindowUrl::embedded("index.html"),
       [&](TerminalApp& t) { t.give_document("document-1", deck); }},
      {"ended session host", "document-1", WindowUrl::external(testing::kSessionPage),
       [&](TerminalApp& t) {
         // A default-constructed child is a host that no longer runs. Document and page match, so
         // the child alone causes the refusal.
         t.desktop().sessions.insert("document-1",
                                     session::Session(deck, testing::kSessionPage, base::Child(), base::UniqueFd()));
       }},
      {"quitting", "main", WindowUrl::embedded("index.html"), [](TerminalApp& t) { t.desktop().begin_quit(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = open(c.label, c.url);
    if (c.arrange) c.arrange(*this);
    auto answer = folder(app(), window);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "not-available");
    // Every terminal command passes the refusal on.
    std::string channel = harness_.create_channel(c.label);
    // No terminal exists and the sizes are valid, so getting not-available instead of closed shows
    // that the window is checked before the id is looked up.
    for (auto [command, args] : std::initializer_list<std::pair<const char*, nlohmann::json>>{
             {"terminal_spawn", {{"columns", 80}, {"rows", 24}, {"events", channel}}},
             {"terminal_write", {{"id", 0}, {"bytes", {65}}}},
             {"terminal_resize", {{"id", 0}, {"columns", 80}, {"rows", 24}}},
             {"terminal_kill", {{"id", 0}}},
             {"terminal_agent_clis", nlohmann::json::object()},
             {"terminal_launch_agent", {{"id", 0}, {"preset", "claude"}}},
         }) {
      EXPECT_EQ(call(c.label, command, args), error("not-available")) << command;
    }
    // The cases share labels and one application, so the window, its session and the quitting flag
    // are reset. A leftover session or flag would decide the next case.
    ASSERT_TRUE(window.destroy());
    harness_.pump();
    (void)desktop().sessions.take(c.label);
    desktop().quitting = false;
  }
}

}  // namespace
}  // namespace quillora::commands_terminal
