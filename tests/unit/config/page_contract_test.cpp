#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/environment.h"
#include "base/process.h"
#include "base/tools.h"

// The page's side of the contract with the native side, run with Node on
// the interface's own modules over a small in-memory DOM
// (tests/unit/config/page). Node runs the page code here the way a web view
// would; it stands in for no program the application starts. The runner,
// page/page_contract.mjs, finds each scenario in the file of the part of the
// page it covers, named above its group.
namespace quillora::config {
namespace {

const char* const kScenarios[] = {
    // startup.mjs
    "desktop-starting keeps only the boot mark",
    "start=home shows the chooser and reports ready two frames later",
    "host events reach their handlers",
    "the recovery prompt appears after 30 s in the saved language",
    "an early error shows the prompt in the browser language",
    // document_view.mjs
    "a session page shows its document and reports ready",
    "docked panels open under the panel bar wherever it ends",
    "the end of a task nobody watched is said until the person comes back to the window",
    // saving.mjs
    "the deck is written only when edited and never over a change it did not see",
    "a line that says a save writes the kept edits goes once it no longer holds",
    "a save that runs long says so, naming the deck, and so does the hand-over",
    // hand_over.mjs
    "a save that fails at the hand-over keeps the window and asks",
    "a page answers pagehide at once, with nothing to save or with the text it saves",
    "a page answers pagehide while its deck is still being read",
    "a page answers pagehide after its deck could not be read",
    // source_editing.mjs
    "typing in Source marks the edit at once and draws the deck after a pause",
    "a large deck is edited in Source a run of pages at a time, and nothing else changes",
    "a deck read a run of pages at a time reads as the whole text does",
    // error_texts.mjs
    "refusals become HostRefusal errors",
    "error codes become sentences that say what to do",
    "file errors become sentences naming the file or folder",
    // assistant.mjs
    "the toolbar and the Assistant show one Share with AI state",
    "the model server's address is kept for every deck",
    "the Assistant names the switch that keeps the deck from it, and speaks only of the provider asked",
    // speech.mjs
    "measuring speaks page by page and says the time left",
    // git_panel.mjs
    "a clone shows that it runs and its error beside the Clone field",
    "a running git action shows Stop, which stops the window's git",
    "the Git panel counts the window's unsaved edits, and a refusal goes once the repository changed",
    "Commit all with edits not saved says to save first, and commits once they are saved",
    // terminal_output.mjs
    "terminal output waits while the emulator is behind and goes on once it caught up",
    // presenting.mjs
    "a console on the slide's display is asked for in front of it, and the question says so",
    "Escape in the presenter console ends the presentation",
};

class PageContractTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PageContractTest, Holds) {
  const auto node = base::find_program("node", base::Environment::process());
  if (!node) {
    GTEST_SKIP() << "node is not installed";
  }
  const std::string source = QUILLORA_SOURCE_DIR;
  base::Command command(node->string(),
                        {source + "/tests/unit/config/page/page_contract.mjs", source + "/web", GetParam()});
  base::RunOptions options;
  options.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto output = base::run(command, options);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_FALSE(output->timed_out);
  EXPECT_TRUE(output->status.success()) << output->out << output->err;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PageContractTest, ::testing::ValuesIn(kScenarios));

}  // namespace
}  // namespace quillora::config
