/*
 * Lets a test call the export command as a window of the application would. A call goes through
 * the harness to the dispatcher, and settles turns the application's loop until the answer is in.
 * The constructor starts the harness first, then manages the state the application is to hold, and
 * opens the window "main" last. begin queues the dialog's answer before it calls, while frame
 * sends picture bytes as the payload with the export id and page number in headers. Effects show
 * in the answers, in the folders under tmp_ and in files of config_.
 */
#pragma once

// The headless application with `speech_media_export` behind the real
// dispatcher, its own export table, a fake encoder on a private PATH,
// TMPDIR in the test's folder and a shell stand-in as the speech engine.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "framework/headless/harness.h"
#include "speech/media.h"
#include "speech/register.h"
#include "speech_fixture.h"

namespace quillora::speech::testing {

using framework::IpcAnswer;
using framework::headless::Harness;
using framework::headless::PendingCall;
using Json = nlohmann::ordered_json;

// The PNG signature. The explicit length matches its eight characters and leaves out the literal's
// terminator.
inline const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);

// No real picture: the signature followed by `tail`, so the body is 8 + tail.size() bytes long.
inline framework::Bytes png(const std::string& tail = "") {
  std::string bytes = kPng + tail;
  return framework::Bytes(bytes.begin(), bytes.end());
}

class MediaApp : public ::testing::Test {
 protected:
  MediaApp()
      : runtime_(std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 2})), harness_(builder()) {
    base::ignore_sigpipe();
    harness_.start();
    bin_ = home_.make_dir("bin");
    tmp_ = home_.make_dir("tmp");
    // Mode 0755 makes the script executable. It succeeds at once and writes no output.
    home_.write_file("bin/ffmpeg", "#!/bin/sh\nexit 0\n", 0755);
    base::Context context;
    context.environment = base::Environment({{"PATH", bin_.string()}, {"TMPDIR", tmp_.string()}});
    // With no folders listed here and a PATH of bin_ alone, the context names no place but bin_
    // for an encoder.
    context.tools.ffmpeg_folders = {};
    app().manage(std::move(context));
    app().manage(app::AppRuntime{runtime_});
    app().manage(app::AppStop{stop_});
    // A short grace for engines deaf to the cancel; a reader bound long
    // enough that an engine's last output is read on a busy machine.
    app().manage(child::Timing{.pass = 25ms, .grace = 300ms, .reader_bound = 30s});
    app().emplace<media::Stages>();
    app().emplace<app::Desktop>(session::Launcher{"/bin/sh", "/nowhere/session-host.mjs", standin("speech-encoder")},
                           recent::RecentList{}, std::nullopt, std::nullopt, nullptr, nullptr);
    config_ = *app().config_dir();
    fs::create_directories(config_);
    open("main");
  }

  // The stop is requested before the runtime shuts down, and both happen while harness_ still
  // lives, since members are destroyed only after this body.
  ~MediaApp() override {
    stop_.request_stop();
    runtime_->shutdown();
  }

  framework::AppHandle app() const { return harness_.app(); }
  framework::headless::HeadlessBackend& backend() const { return harness_.backend(); }
  media::Stages& table() const { return app().state<media::Stages>(); }

  // The assertion returns from this method alone. When the constructor calls it, a failure is
  // recorded there and gtest then leaves the test body out.
  void open(const std::string& label) {
    auto window = app().create_window({.label = label, .url = framework::WindowUrl::embedded("index.html")});
    ASSERT_TRUE(window.has_value()) << window.error();
  }

  PendingCall start(const std::string& label, framework::Payload payload, framework::Headers headers = {}) {
    return harness_.invoke(label, "speech_media_export", std::move(payload), std::move(headers));
  }

  // Returns a value, so only EXPECT can be used here: the answer is read even after the wait has
  // run out.
  IpcAnswer call(const std::string& label, framework::Payload payload, framework::Headers headers = {}) {
    PendingCall pending = start(label, std::move(payload), std::move(headers));
    EXPECT_TRUE(settles(pending)) << "speech_media_export never answered";
    return pending.answer();
  }

  bool settles(const PendingCall& pending, std::chrono::milliseconds limit = 30s) {
    return harness_.run_until([&] { return pending.settled(); }, limit);
  }

  static nlohmann::json begin_body(const std::string& id, const std::string& format = "mp4",
                                   const std::string& name = "decks/intro.vexa") {
    return {{"operation", "begin"}, {"id", id}, {"name", name}, {"format", format}};
  }
  // The braces make "pages" an array of two objects, each with one "text" key.
  static nlohmann::json finish_body(const std::string& id, double speed = 1) {
    return {{"operation", "finish"}, {"id", id}, {"pages", {{{"text", "one"}}, {{"text", "two"}}}}, {"speed", speed}};
  }
  static nlohmann::json cancel_body(const std::string& id) { return {{"operation", "cancel"}, {"id", id}}; }

  // Begins an export in `label` whose dialog answers `destination`.
  IpcAnswer begin(const std::string& label, const std::string& id, const fs::path& destination,
                  const std::string& format = "mp4") {
    backend().queue_path_answer(destination);
    return call(label, begin_body(id, format));
  }

  // `number` is a string, so a test can also send one that is malformed.
  IpcAnswer frame(const std::string& label, const std::string& id, const std::string& number,
                  const std::string& tail = "") {
    return call(label, png(tail), framework::Headers{{"x-vexa-export", id}, {"x-vexa-frame", number}});
  }

  // The export folders now in TMPDIR.
  std::vector<fs::path> folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp_)) found.push_back(entry.path());
    return found;
  }

  void engine_asks(const std::string& flag) const { home_.write_file(config_ / flag, "1"); }
  bool engine_recorded(const std::string& name) const { return fs::exists(config_ / name); }

  static IpcAnswer ok(Json value) { return IpcAnswer{true, std::move(value)}; }
  static IpcAnswer rejected(const char* code_value) { return IpcAnswer{false, code(code_value)}; }

  // The order of these members matters: builder() reads home_ and runtime_ while harness_ is being
  // initialised, so both must come before it. On the way out harness_ goes first and home_ last,
  // so the folders outlive the application.
  test::TempHome home_;
  std::stop_source stop_;
  std::shared_ptr<base::Runtime> runtime_;
  Harness harness_;
  fs::path bin_;
  fs::path tmp_;
  fs::path config_;

 private:
  // Runs inside the constructor's initialiser list, before bin_, tmp_ and config_ are constructed,
  // so it must not use them.
  framework::AppBuilder builder() {
    auto bodies = std::make_shared<app::CommandBodies>();
    auto installed = register_commands(*bodies);
    EXPECT_TRUE(installed) << installed.error();
    framework::AppBuilder out(framework::AppConfig{"com.example.test", "Test", "1.0", home_.home()});
    out.invoke_handler(app::command_handler(bodies, runtime_));
    return out;
  }
};

}  // namespace quillora::speech::testing
