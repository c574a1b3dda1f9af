/*
 * Checks how a window label is turned into the path of the document shown there. The lookup goes
 * from the application handle to its Desktop state and on to the session table, and gives nullopt
 * when a step on that way is missing. The first test adds these pieces one at a time and repeats
 * the lookup after each.
 */
#include "commands_git/window_document_path.h"

#include <gtest/gtest.h>

#include "app/desktop.h"
#include "framework/headless/harness.h"
#include "session/session.h"
#include "session/table.h"

namespace quillora::commands_git {
namespace {

// A table entry without a host behind it: only its path matters here.
session::Session entry(const char* path) {
  return session::Session(path, "http://127.0.0.1:41000/#vexa-session=", base::Child(), base::UniqueFd());
}

// No Desktop state is set up here, so a test can look up a label before that state exists.
framework::headless::Harness make_harness() {
  return framework::headless::Harness(framework::AppBuilder(framework::AppConfig{"com.example.test", "Test", "0", {}}));
}

TEST(WindowDocumentPath, ReadsTheWindowsSessionFromTheApplicationState) {
  auto harness = make_harness();
  const framework::AppHandle app = harness.app();
  EXPECT_EQ(window_document_path(app, "main"), std::nullopt) << "no application state yet";

  ASSERT_TRUE(app.emplace<app::Desktop>(std::unexpected(std::string("no launcher")), recent::RecentList{}, std::nullopt,
                                   std::nullopt, nullptr, nullptr));
  session::SessionTable& table = app.state<app::Desktop>().sessions;
  EXPECT_EQ(window_document_path(app, "main"), std::nullopt);

  table.insert("document-1", entry("/decks/talk.vexa"));
  EXPECT_EQ(window_document_path(app, "document-1"), std::filesystem::path("/decks/talk.vexa"));
  EXPECT_EQ(window_document_path(app, "main"), std::nullopt);
  // A mere prefix of a stored label must not match.
  EXPECT_EQ(window_document_path(app, "document-"), std::nullopt);

  // Inserting under a label in use replaces its session, and the next lookup has to give the new
  // path.
  table.insert("document-1", entry("/decks/other.vexa"));
  EXPECT_EQ(window_document_path(app, "document-1"), std::filesystem::path("/decks/other.vexa"));
  (void)table.take("document-1");
  EXPECT_EQ(window_document_path(app, "document-1"), std::nullopt);
}

TEST(WindowDocumentPath, NoApplicationGivesNothing) {
  EXPECT_EQ(window_document_path(framework::AppHandle(), "main"), std::nullopt);
}

}  // namespace
}  // namespace quillora::commands_git
