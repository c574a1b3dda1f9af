// The Assistant against the stand-in model server: the real application
// under Xvfb runs real curl on loopback, driven by a scenario page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/process_io.h"
#include "support/app_fixture.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the application beside a model server of its own. SetUp starts the server, waits for the
// base URL it prints and leaves that in the pages folder, so it is there before a test launches
// its page. The page reports what each question came to, and the test compares this with the
// requests recorded by the server, which show what was really sent.
class Assistant : public AppUnderXvfb {
 protected:
  void SetUp() override {
    AppUnderXvfb::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before a server is started for nothing.
    if (IsSkipped() || HasFatalFailure()) return;
    recorded_ = home_.make_dir("recorded");

    base::Command model_server("node", {fs::path(QUILLORA_STANDINS_DIR) / "model-server", "--record",
                                        recorded_.string()});
    model_server.err = base::Stdio::inherit();
    model_server.group = base::ProcessGroup::kNewGroup;
    auto started = base::spawn(model_server);
    ASSERT_TRUE(started.has_value()) << started.error().text;
    model_server_.emplace(std::move(*started));
    // The reader takes over the server's output and goes when SetUp returns; only the first line
    // is wanted.
    base::LineReader lines(model_server_->take_stdout(), 4096);
    auto base_url = lines.next();
    ASSERT_TRUE(base_url.has_value()) << "the model server printed no base URL";
    home_.write_file("pages/model-server.txt", *base_url);
  }

  // A missing request fails the test but returns null, so the caller's remaining checks still run.
  base::json recorded(int n) {
    auto text = base::read_file(recorded_ / ("request-" + std::to_string(n) + ".json"));
    EXPECT_TRUE(text.has_value()) << "request " << n << " was not recorded";
    return text ? base::json::parse(*text) : base::json();
  }

  fs::path recorded_;
  std::optional<base::Child> model_server_;
};

TEST_F(Assistant, AsksTheLocalModelServerAboutTheDeck) {
  fs::path deck = home_.write_file("decks/talk.vexa", "# Opening\n\n---\n\n# Second page\n");
  launch({deck}, "assistant.html");
  auto report = result("assistant.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";

  EXPECT_EQ((*report)["models"]["resolved"], base::json::array({"stand-in-large", "stand-in-small"}))
      << report->dump();
  const auto& shared = (*report)["shared"]["resolved"];
  ASSERT_TRUE(shared.is_object()) << report->dump();
  EXPECT_EQ(shared["reply"], "");
  EXPECT_EQ(shared["proposal"]["edits"][0]["old"], (*report)["firstLine"]);
  EXPECT_EQ(shared["proposal"]["edits"][0]["new"], "# Better");

  const auto& kept = (*report)["private"]["resolved"];
  ASSERT_TRUE(kept.is_object()) << report->dump();
  EXPECT_TRUE(kept["proposal"].is_null());
  EXPECT_NE(kept["reply"].get<std::string>().find("without the document"), std::string::npos);
  EXPECT_EQ((*report)["elsewhere"]["rejected"], "local-model-url");
  const auto& largest = (*report)["largest"]["resolved"];
  ASSERT_TRUE(largest.is_object()) << report->dump().substr(0, 400);
  // The size is 2 × 1024 × 1024 bytes: the reply has to name the full length, so a shortened
  // document would fail.
  EXPECT_NE(largest["reply"].get<std::string>().find("with a document of 2097152 bytes"), std::string::npos);

  base::json with_document = recorded(1);
  EXPECT_TRUE(with_document.contains("tools"));
  // "Second page" occurs in the deck's text, so finding it in a request shows that the document
  // went along, and its absence from request 2 that it stayed behind.
  EXPECT_NE(with_document.dump().find("Second page"), std::string::npos);
  base::json without_document = recorded(2);
  EXPECT_FALSE(without_document.contains("tools"));
  EXPECT_EQ(without_document.dump().find("Second page"), std::string::npos);
  EXPECT_EQ(without_document["messages"].size(), 4u);  // system, two of history, the prompt
}

}  // namespace
}  // namespace quillora::e2e

#endif
