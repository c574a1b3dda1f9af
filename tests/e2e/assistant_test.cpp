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
#include "support/temp_home.h"
#include "support/xvfb.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Assistant : public ::testing::Test {
 protected:
  void SetUp() override {
    auto program = find_xvfb();
    if (!program) GTEST_SKIP() << "Xvfb is not installed";
    auto server = Xvfb::start(*program);
    ASSERT_TRUE(server.has_value()) << server.error();
    xvfb_.emplace(std::move(*server));
    pages_ = home_.make_dir("pages");
    for (const auto& page : fs::directory_iterator(QUILLORA_E2E_APP_PAGES)) {
      fs::copy_file(page.path(), pages_ / page.path().filename());
    }
    recorded_ = home_.make_dir("recorded");

    base::Command model_server("node", {fs::path(QUILLORA_STANDINS_DIR) / "model-server", "--record",
                                        recorded_.string()});
    model_server.err = base::Stdio::inherit();
    model_server.group = base::ProcessGroup::kNewGroup;
    auto started = base::spawn(model_server);
    ASSERT_TRUE(started.has_value()) << started.error().text;
    model_server_.emplace(std::move(*started));
    base::LineReader lines(model_server_->take_stdout(), 4096);
    auto base_url = lines.next();
    ASSERT_TRUE(base_url.has_value()) << "the model server printed no base URL";
    home_.write_file("pages/model-server.txt", *base_url);
  }

  void launch(const fs::path& deck, const std::string& start) {
    base::Command command(QUILLORA_E2E_APP, {deck.string()});
    command.env_base(base::Environment::process())
        .env_set("HOME", home_.home().string())
        .env_set("DISPLAY", xvfb_->display())
        .env_set("VEXA_STANDIN_PAGES", pages_.string())
        .env_set("VEXA_STANDIN_START", start)
        .env_remove("VEXA_REPO");
    command.out = base::Stdio::null();
    command.err = base::Stdio::inherit();
    command.group = base::ProcessGroup::kNewGroup;
    auto child = base::spawn(command);
    ASSERT_TRUE(child.has_value()) << child.error().text;
    app_.emplace(std::move(*child));
  }

  std::optional<base::json> result(const std::string& name, std::chrono::seconds limit = 90s) {
    fs::path file = pages_ / "results" / name;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = base::read_file(file); text && !text->empty()) {
        if (auto parsed = base::parse_strict(*text)) return *parsed;
      }
      if (app_ && app_->try_wait()) break;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  base::json recorded(int n) {
    auto text = base::read_file(recorded_ / ("request-" + std::to_string(n) + ".json"));
    EXPECT_TRUE(text.has_value()) << "request " << n << " was not recorded";
    return text ? base::json::parse(*text) : base::json();
  }

  test::TempHome home_;
  std::optional<Xvfb> xvfb_;
  fs::path pages_;
  fs::path recorded_;
  std::optional<base::Child> model_server_;
  std::optional<base::Child> app_;
};

TEST_F(Assistant, AsksTheLocalModelServerAboutTheDeck) {
  fs::path deck = home_.write_file("decks/talk.vexa", "# Opening\n\n---\n\n# Second page\n");
  launch(deck, "assistant.html");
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
  EXPECT_NE(largest["reply"].get<std::string>().find("with a document of 2097152 bytes"), std::string::npos);

  base::json with_document = recorded(1);
  EXPECT_TRUE(with_document.contains("tools"));
  EXPECT_NE(with_document.dump().find("Second page"), std::string::npos);
  base::json without_document = recorded(2);
  EXPECT_FALSE(without_document.contains("tools"));
  EXPECT_EQ(without_document.dump().find("Second page"), std::string::npos);
  EXPECT_EQ(without_document["messages"].size(), 4u);  // system, two of history, the prompt
}

}  // namespace
}  // namespace quillora::e2e

#endif
