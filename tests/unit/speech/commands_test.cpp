// The speech commands over the headless application, behind the real
// dispatcher, with shell stand-ins as the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/desktop.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "framework/headless/harness.h"
#include "speech/register.h"
#include "speech_fixture.h"

namespace quillora::speech::testing {
namespace {

using framework::IpcAnswer;
using framework::headless::Harness;
using framework::headless::PendingCall;
using Json = nlohmann::ordered_json;

class SpeechCommands : public ::testing::Test {
 protected:
  SpeechCommands() : runtime_(std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 2})), harness_(builder()) {
    harness_.start();
    app().manage(app::AppRuntime{runtime_});
    app().manage(app::AppStop{stop_});
    // A short grace for engines deaf to the cancel; a reader bound long
    // enough that an engine's last output is read on a busy machine.
    app().manage(child::Timing{.pass = 25ms, .grace = 300ms, .reader_bound = 30s});
    auto config = app().config_dir();
    config_ = config ? *config : fs::path();
    std::filesystem::create_directories(config_);
    auto window = app().create_window({.label = "main", .url = framework::WindowUrl::embedded("index.html")});
    EXPECT_TRUE(window.has_value());
  }

  // The stop comes before the shutdown, so an operation still running on a worker is told to end
  // before the workers are taken away. QuitEndsAnOperationThatNeverAnswers relies on the same stop
  // reaching a hanging engine.
  ~SpeechCommands() override {
    stop_.request_stop();
    runtime_->shutdown();
  }

  framework::AppHandle app() const { return harness_.app(); }

  // The engine is the stand-in `name`; none when empty.
  void use_engine(const std::string& name) {
    // The launcher begins as an error, and an empty name leaves it so. The Desktop is then there,
    // but without anything to start.
    std::expected<session::Launcher, std::string> launcher = std::unexpected(std::string("no tool here"));
    if (!name.empty()) launcher = session::Launcher{"/bin/sh", "/nowhere/session-host.mjs", standin(name)};
    app().emplace<app::Desktop>(std::move(launcher), recent::RecentList{}, std::nullopt, std::nullopt, nullptr, nullptr);
  }

  // Sends the call and returns without waiting, so that a test can act, for instance cancel, while
  // the engine is still at work.
  PendingCall start(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return harness_.invoke("main", command, std::move(args));
  }

  // Runs the harness until this one answer is in. Another call left pending by start() may settle
  // during the same run, so a test that needs it pending must have an engine that holds it.
  IpcAnswer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    PendingCall pending = start(command, std::move(args));
    EXPECT_TRUE(harness_.run_until([&] { return pending.settled(); }, 30s)) << command << " never answered";
    return pending.answer();
  }

  bool until_settled(const PendingCall& pending, std::chrono::milliseconds limit = 30s) {
    return harness_.run_until([&] { return pending.settled(); }, limit);
  }

  bool recorded(const std::string& name) const { return fs::exists(config_ / name); }
  std::string record(const std::string& name) const { return home_.read_file(config_ / name); }
  void answer(const std::string& name, const std::string& content) const { home_.write_file(config_ / name, content); }

  // Both helpers build the whole answer, so one comparison checks the success flag and the value
  // together.
  static IpcAnswer ok(Json value) { return IpcAnswer{true, std::move(value)}; }
  static IpcAnswer rejected(Json value) { return IpcAnswer{false, std::move(value)}; }

  // The order of these members matters. builder() runs while harness_ is being made and uses home_
  // and runtime_, so both must stand above it; in turn harness_ is destroyed before either of
  // them.
  test::TempHome home_;
  std::stop_source stop_;
  std::shared_ptr<base::Runtime> runtime_;
  Harness harness_;
  fs::path config_;

 private:
  // The handler shares ownership of the bodies and the runtime, so the local pointer may go when
  // this returns. A failed registration is reported here as a test failure with its text.
  framework::AppBuilder builder() {
    auto bodies = std::make_shared<app::CommandBodies>();
    auto installed = register_commands(*bodies);
    EXPECT_TRUE(installed) << installed.error();
    framework::AppBuilder out(framework::AppConfig{"com.example.test", "Test", "1.0", home_.home()});
    out.invoke_handler(app::command_handler(bodies, runtime_));
    return out;
  }
};

// The reply is the same for each case, so what tells the commands apart is the request the engine
// recorded. The expected texts have sorted members, whatever order the page used: "text" before
// "settings" in speech_test goes out as operation, settings, text.
TEST_F(SpeechCommands, EachCommandSendsItsOperationWithThePagesArguments) {
  use_engine("speech-scripted");
  answer("reply", R"({"result":{"b":1,"a":2}})");
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* request;
  };
  // Null is treated differently by member: a null "pages" is passed on as null, while a null
  // "requestId" counts as no id, and the synthesis runs without one.
  for (const Case& c : {
           Case{"speech_clear_cache", {}, R"({"operation":"clear-cache"})"},
           Case{"speech_cache_size", {}, R"({"operation":"cache-size"})"},
           Case{"speech_test", {{"text", "Hi"}, {"settings", {{"rate", 200}}}},
                R"({"operation":"test","settings":{"rate":200},"text":"Hi"})"},
           Case{"speech_cached", {{"parts", {{{"text", "a"}}}}}, R"({"operation":"cached","parts":[{"text":"a"}]})"},
           Case{"speech_measure", {{"pages", nullptr}}, R"({"operation":"measure","pages":null})"},
           Case{"speech_synthesize", {{"parts", 1}, {"requestId", nullptr}}, R"({"operation":"synthesize","parts":1})"},
           Case{"speech_configure", {{"settings", "x"}}, R"({"operation":"configure","settings":"x"})"},
           Case{"speech_settings", {}, R"({"operation":"settings"})"},
       }) {
    SCOPED_TRACE(c.command);
    // A case written with {} holds JSON null, not an empty object, so it is replaced before the
    // call.
    EXPECT_EQ(call(c.command, c.args.is_null() ? nlohmann::json::object() : c.args), ok(Json{{"b", 1}, {"a", 2}}));
    EXPECT_EQ(record("request"), std::string(c.request) + "\n");
  }
  // The page's request id never reaches the engine.
  EXPECT_EQ(call("speech_measure", {{"pages", 2}, {"requestId", kId}}), ok(Json{{"b", 1}, {"a", 2}}));
  EXPECT_EQ(record("request"), "{\"operation\":\"measure\",\"pages\":2}\n");
}

// The calls cover a wrong type, a missing argument, a non-string id, a missing id, and an id under
// the name "request_id", which is not taken for "requestId". The wording is left open: only a
// plain string is asked for, unlike the object that an engine's error may be.
TEST_F(SpeechCommands, ArgumentErrorsAreTheFrameworksTexts) {
  use_engine("speech-scripted");
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"speech_test", {{"text", 5}, {"settings", nullptr}}},
           {"speech_measure", nlohmann::json::object()},
           {"speech_synthesize", {{"parts", 1}, {"requestId", 5}}},
           {"speech_cancel", nlohmann::json::object()},
           {"speech_cancel", {{"request_id", kId}}},
       }) {
    SCOPED_TRACE(command + " " + args.dump());
    IpcAnswer answered = call(command, args);
    EXPECT_FALSE(answered.ok);
    EXPECT_TRUE(answered.value.is_string()) << answered.value.dump();
  }
  EXPECT_FALSE(recorded("pid")) << "no engine may start for a call with bad arguments";
}

// The value under "error" becomes the rejection without its wrapper, and members beyond the
// message, here "voice", stay in it.
TEST_F(SpeechCommands, EngineErrorsArePassedOnAsTheyCame) {
  use_engine("speech-scripted");
  answer("reply", R"({"error":{"message":"no such voice","voice":"xx"}})");
  EXPECT_EQ(call("speech_configure", {{"settings", {{"voice", "xx"}}}}),
            rejected(Json{{"message", "no such voice"}, {"voice", "xx"}}));
}

TEST_F(SpeechCommands, ACancelDuringASynthesisAnswersAtOnceAndTheSynthesisRejects) {
  use_engine("speech-ignores-cancel");
  const std::string id = "11111111-2222-3333-4444-555555555555";
  PendingCall synthesis = start("speech_synthesize", {{"parts", {{{"text", "long"}}}}, {"requestId", id}});
  // Waiting for the recorded request makes sure that the cancel meets a running engine. Sent too
  // early, it could be taken as a cancel that came first, which is another case.
  ASSERT_TRUE(appears(config_ / "request"));
  EXPECT_EQ(call("speech_cancel", {{"requestId", id}}), ok(nullptr));
  // This holds because the engine ignores the cancel: the synthesis stays open until the 300 ms
  // grace is over, while the cancel itself has already answered.
  EXPECT_FALSE(synthesis.settled());
  ASSERT_TRUE(until_settled(synthesis, 30s));
  EXPECT_EQ(synthesis.answer(), rejected(code("cancelled")));
  EXPECT_TRUE(reaped(std::stoi(record("pid"))));
}

TEST_F(SpeechCommands, ASecondRunningIdIsRefusedAndTheFirstGoesOn) {
  // The engine ends by itself once told; a busy machine may take a while to
  // run it, and a kill before then would hide whether it was told.
  app().state<child::Timing>().grace = 30s;
  use_engine("speech-obeys-cancel");
  const std::string id = "22222222-2222-3333-4444-555555555555";
  PendingCall first = start("speech_measure", {{"pages", 1}, {"requestId", id}});
  ASSERT_TRUE(appears(config_ / "request"));
  // The refusal must leave the first job registered under the id, or the cancel below would not
  // reach it and the first call would not end as cancelled.
  EXPECT_EQ(call("speech_measure", {{"pages", 2}, {"requestId", id}}), rejected(code("settings")));
  EXPECT_FALSE(first.settled());
  EXPECT_EQ(call("speech_cancel", {{"requestId", id}}), ok(nullptr));
  ASSERT_TRUE(until_settled(first));
  EXPECT_EQ(first.answer(), rejected(code("cancelled")));
  EXPECT_TRUE(recorded("ended"));
}

// A cancel for an id that no job holds is accepted and remembered. The first measurement with that
// id uses it up and is rejected without an engine; the second, with the same id, runs and answers
// true.
TEST_F(SpeechCommands, ACancelThatComesFirstConsumesTheMeasurement) {
  use_engine("speech-scripted");
  answer("reply", R"({"result":true})");
  const std::string id = "33333333-2222-3333-4444-555555555555";
  EXPECT_EQ(call("speech_cancel", {{"requestId", id}}), ok(nullptr));
  EXPECT_EQ(call("speech_measure", {{"pages", 1}, {"requestId", id}}), rejected(code("cancelled")));
  EXPECT_FALSE(recorded("pid"));
  EXPECT_EQ(call("speech_measure", {{"pages", 1}, {"requestId", id}}), ok(true));
}

// An id of the wrong type fails as an argument error with a plain text. A string of the wrong form
// gets further, to a check that answers with the code "settings".
TEST_F(SpeechCommands, MalformedIdsAreSettingsAndStartNothing) {
  use_engine("speech-scripted");
  EXPECT_EQ(call("speech_synthesize", {{"parts", 1}, {"requestId", "not-an-id"}}), rejected(code("settings")));
  EXPECT_EQ(call("speech_cancel", {{"requestId", "not-an-id"}}), rejected(code("settings")));
  EXPECT_FALSE(recorded("pid"));
}

TEST_F(SpeechCommands, PagesOver3MiBAreRefusedAndTheIdIsFreeAtOnce) {
  use_engine("speech-scripted");
  answer("reply", R"({"result":"small"})");
  const std::string id = "44444444-2222-3333-4444-555555555555";
  // The text alone is kRequestLimit bytes long, so the JSON around it is enough to take the
  // request over the limit.
  nlohmann::json pages = nlohmann::json::array({{{"text", std::string(kRequestLimit, 'w')}}});
  EXPECT_EQ(call("speech_measure", {{"pages", pages}, {"requestId", id}}), rejected(code("limit")));
  EXPECT_FALSE(recorded("pid"));
  // Were the refused job still registered, this call would be rejected with "settings" as a second
  // running id.
  EXPECT_EQ(call("speech_measure", {{"pages", 1}, {"requestId", id}}), ok("small"));
}

// The launcher's own text, "no tool here", does not reach the page; each operation answers with
// the code "internal" instead.
TEST_F(SpeechCommands, WithoutALauncherEveryOperationIsInternal) {
  use_engine("");
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"speech_clear_cache", nlohmann::json::object()},
           {"speech_cache_size", nlohmann::json::object()},
           {"speech_test", {{"text", "t"}, {"settings", nullptr}}},
           {"speech_cached", {{"parts", 1}}},
           {"speech_measure", {{"pages", 1}, {"requestId", "55555555-2222-3333-4444-555555555555"}}},
           {"speech_synthesize", {{"parts", 1}}},
           {"speech_configure", {{"settings", 1}}},
           {"speech_settings", nlohmann::json::object()},
       }) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, args), rejected(code("internal")));
  }
  // The registered job was ended with the failure.
  EXPECT_EQ(jobs::table().size(), 0u);
}

// speech_settings is sent without a request id, so speech_cancel has nothing to name it by and the
// application's stop has to end it.
TEST_F(SpeechCommands, QuitEndsAnOperationThatNeverAnswers) {
  use_engine("speech-ignores-cancel");
  PendingCall hanging = start("speech_settings");
  ASSERT_TRUE(appears(config_ / "request"));
  auto stopped_at = std::chrono::steady_clock::now();
  // This is the source whose AppStop the constructor handed to the application. The engine is
  // deaf, so the 300 ms grace has to pass first; the 3 s allowed below leave room for that on a
  // slow machine.
  stop_.request_stop();
  ASSERT_TRUE(until_settled(hanging, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 3s);
  EXPECT_EQ(hanging.answer(), rejected(code("cancelled")));
  EXPECT_TRUE(reaped(std::stoi(record("pid"))));
}

}  // namespace
}  // namespace quillora::speech::testing
