// Speech in the real application: a scenario page runs every speech command
// against the stand-in engine, which speaks through real espeak-ng.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "support/app_fixture.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {

namespace fs = std::filesystem;

using Speech = AppUnderXvfb;

TEST_F(Speech, RunsEveryCommandThroughTheEngine) {
  launch({deck("talk.vexa")}, "speech.html");
  // The long synthesis is cancelled while espeak-ng works on it.
  ASSERT_TRUE(result("speech-long.json").has_value()) << "the page never started it";
  ASSERT_TRUE(wait_for([&] { return running_below_app("espeak-ng"); })) << "the engine never ran espeak-ng";
  next_step("cancel");
  auto report = result("speech.json");
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  const auto& r = *report;
  SCOPED_TRACE(r.dump().substr(0, 2000));

  EXPECT_TRUE(r["settings"]["resolved"]["voices"].is_array());
  EXPECT_EQ(r["configure"]["resolved"], (base::json{{"rate", 190}, {"voice", "en-us"}}));
  EXPECT_GT(r["test"]["resolved"]["durationMs"].get<long>(), 0);
  const auto& measured = r["measure"]["resolved"];
  ASSERT_EQ(measured["pages"].size(), 2u);
  EXPECT_GT(measured["pages"][0]["durationMs"].get<long>(), 0);
  EXPECT_GT(measured["totalMs"].get<long>(), measured["pages"][0]["durationMs"].get<long>());
  EXPECT_TRUE(r["synthesize"]["resolved"]["parts"][0]["audio"].get<std::string>().starts_with("data:audio/wav"));
  EXPECT_EQ(r["cachedBefore"]["resolved"], (base::json{{"parts", {true, true}}}));
  EXPECT_GT(r["cacheSize"]["resolved"]["bytes"].get<long>(), 0);
  EXPECT_EQ(r["clear"]["resolved"], (base::json{{"removed", 2}}));
  EXPECT_EQ(r["cachedAfter"]["resolved"], (base::json{{"parts", {false, false}}}));

  EXPECT_EQ(r["cancel"], (base::json{{"resolved", nullptr}}));
  EXPECT_EQ(r["long"], (base::json{{"rejected", {{"code", "cancelled"}}}}));
  // What the test proves: the cancel ends the long synthesis at once, not
  // when its twenty thousand words are spoken.
  EXPECT_LT(r["cancelMs"].get<long>(), 3000);
  ASSERT_TRUE(r["badText"]["rejected"].is_string()) << "a text that is not a string is the framework's refusal";

  EXPECT_TRUE(fs::is_directory(home_.home() / "Library/Caches/com.quillora.desktop/speech-v1"));
}

}  // namespace
}  // namespace quillora::e2e

#endif
