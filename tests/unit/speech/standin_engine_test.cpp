// The stand-in command-line tool's speech engine (standin/cli), run by real
// Node and speaking through real espeak-ng. Durations vary between espeak-ng
// versions, so only the shapes are checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>

#include <chrono>
#include <string>
#include <thread>

#include "base/environment.h"
#include "base/process.h"
#include "base/tools.h"
#include "speech_fixture.h"

namespace quillora::speech::testing {
namespace {

const child::Options kPatient{};

// Looks in the environment of the test program itself, not in one made up for the test.
bool on_path(const std::string& program) {
  return base::find_program(program, base::Environment::process()).has_value();
}

// gtest makes a new fixture for each test, so every test starts with its own home, settings and
// cache path.
class StandinEngine : public ::testing::Test, public EngineFolders {
 protected:
  // A missing program fails the test instead of skipping it, and a fatal failure here keeps the
  // test body from running.
  void SetUp() override {
    ASSERT_TRUE(on_path("espeak-ng")) << "espeak-ng is not installed: run scripts/install-deps";
    ASSERT_TRUE(on_path("node")) << "node is not installed: run scripts/install-deps";
  }

  Engine tool() const {
    return Engine{"node", fs::path(QUILLORA_SOURCE_DIR) / "standin/cli/bin/quillora", config_, cache_};
  }

  // tool() names the same config_ and cache_ every time, which is how settings and cached speech
  // carry over from one ask to the next within a test.
  Outcome ask(nlohmann::json request) { return run(tool(), request, nullptr, kPatient); }
};

TEST_F(StandinEngine, KeepsItsSettings) {
  auto initial = ask({{"operation", "settings"}});
  ASSERT_TRUE(initial.has_value()) << initial.error().dump();
  // Indexing a missing key of a non-const object adds a null, so a missing field fails the check
  // instead of crashing the test.
  EXPECT_TRUE((*initial)["voice"].is_string());
  EXPECT_TRUE((*initial)["rate"].is_number());
  ASSERT_TRUE((*initial)["voices"].is_array());
  EXPECT_FALSE((*initial)["voices"].empty());

  auto stored = ask({{"operation", "configure"}, {"settings", {{"voice", "de"}, {"rate", 200}}}});
  ASSERT_TRUE(stored.has_value()) << stored.error().dump();
  // Ordered JSON also compares the order of keys, so the reply must give the voice before the rate
  // and contain nothing else.
  EXPECT_EQ(*stored, (nlohmann::ordered_json{{"voice", "de"}, {"rate", 200}}));
  // Asking again shows that the values were stored and not merely echoed by configure.
  auto again = ask({{"operation", "settings"}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["voice"], "de");
  EXPECT_EQ((*again)["rate"], 200);

  // Its own failures are a message, never a bare code.
  auto refused = ask({{"operation", "configure"}, {"settings", {{"rate", 5}}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error()["message"].is_string()) << refused.error().dump();
  EXPECT_FALSE(refused.error().contains("code"));
}

TEST_F(StandinEngine, MeasuresSynthesisesAndCaches) {
  nlohmann::json pages = {{{"text", "Hello there."}}, {{"text", "The second page says a little more."}}};
  auto measured = ask({{"operation", "measure"}, {"pages", pages}});
  ASSERT_TRUE(measured.has_value()) << measured.error().dump();
  ASSERT_EQ((*measured)["pages"].size(), 2u);
  auto first = (*measured)["pages"][0]["durationMs"].get<long>();
  auto second = (*measured)["pages"][1]["durationMs"].get<long>();
  EXPECT_GT(first, 0);
  // The second text is clearly longer, so its speech must last longer whatever the version; exact
  // lengths are not compared.
  EXPECT_GT(second, first);
  EXPECT_EQ((*measured)["totalMs"].get<long>(), first + second);

  // Measuring has already spoken both pages and kept the audio, so the first part is found. The
  // text that was never spoken is not.
  auto cached = ask({{"operation", "cached"}, {"parts", {pages[0], {{"text", "never spoken"}}}}});
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(*cached, (nlohmann::ordered_json{{"parts", {true, false}}}));

  auto spoken = ask({{"operation", "synthesize"}, {"parts", {pages[0]}}});
  ASSERT_TRUE(spoken.has_value());
  const auto& part = (*spoken)["parts"][0];
  // The synthesised part must report the same length as the measurement of the same text did.
  EXPECT_EQ(part["durationMs"].get<long>(), first);
  EXPECT_TRUE(part["key"].is_string());
  EXPECT_TRUE(part["audio"].get<std::string>().starts_with("data:audio/wav;base64,UklGR"));

  auto size = ask({{"operation", "cache-size"}});
  ASSERT_TRUE(size.has_value());
  // One file for each measured page: neither asking what is cached nor synthesising a page already
  // there has added another.
  EXPECT_EQ((*size)["files"], 2);
  EXPECT_GT((*size)["bytes"].get<long>(), 0);
  // The answer counts the removed files, the same two as above.
  EXPECT_EQ(ask({{"operation", "clear-cache"}}), (nlohmann::ordered_json{{"removed", 2}}));
  EXPECT_EQ(ask({{"operation", "cache-size"}}), (nlohmann::ordered_json{{"bytes", 0}, {"files", 0}}));
}

// The length the export answers is that of the file it wrote, as ffprobe
// measures it: a video shows each page for whole frames and may run past
// the narration.
TEST_F(StandinEngine, EncodeMediaAnswersTheLengthOfTheFileItWrote) {
  ASSERT_TRUE(on_path("ffmpeg") && on_path("ffprobe")) << "ffmpeg is not installed: run scripts/install-deps";
  const auto ffmpeg = base::find_program("ffmpeg", base::Environment::process());
  ASSERT_TRUE(ffmpeg.has_value());
  const nlohmann::json pages = {{{"text", "The first page of the rehearsal."}}, {{"text", "Two."}}};
  for (const char* format : {"mp4", "m4a"}) {
    SCOPED_TRACE(format);
    const fs::path folder = home_.make_dir(std::string("export-") + format);
    // Only a video needs a picture for each page; the audio export goes without them.
    if (std::string_view(format) == "mp4") {
      for (const char* page : {"page-0.png", "page-1.png"}) {
        // ffmpeg draws one white frame of 64 by 48 from its built-in colour source, so the test
        // needs no picture files of its own. With -nostdin it leaves the test program's input
        // alone.
        auto drawn = base::run(base::Command(*ffmpeg, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                       "color=c=white:s=64x48", "-frames:v", "1",
                                                       (folder / page).string()}));
        ASSERT_TRUE(drawn.has_value() && drawn->status.success()) << (drawn ? drawn->err : drawn.error().text);
      }
    }
    auto encoded = ask({{"operation", "encode-media"}, {"folder", folder.string()}, {"encoder", ffmpeg->string()},
                        {"format", format}, {"speed", 1}, {"pages", pages}});
    ASSERT_TRUE(encoded.has_value()) << encoded.error().dump();

    // The tool writes its result into the same folder the pages were read from, named after the
    // format.
    const fs::path output = folder / (std::string("output.") + format);
    // csv=p=0 drops the section name from the output, leaving a bare number of seconds that stod
    // can read.
    auto probed = base::run(base::Command("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                      "csv=p=0", output.string()}));
    ASSERT_TRUE(probed.has_value() && probed->status.success()) << (probed ? probed->err : probed.error().text);
    // Seconds become whole milliseconds by rounding, because a product such as 2.345 * 1000 may
    // fall just under 2345 and would be cut to 2344.
    const long measured = std::lround(std::stod(probed->out) * 1000);
    // One millisecond of difference is allowed for rounding on either side.
    EXPECT_NEAR((*encoded)["durationMs"].get<long>(), measured, 1) << "ffprobe measures " << probed->out;
    EXPECT_EQ((*encoded)["pages"], 2);
  }
}

TEST_F(StandinEngine, TestSpeaksWithoutCaching) {
  auto tested = ask({{"operation", "test"}, {"text", "Testing"}, {"settings", {{"rate", 300}}}});
  ASSERT_TRUE(tested.has_value()) << tested.error().dump();
  EXPECT_GT((*tested)["durationMs"].get<long>(), 0);
  EXPECT_TRUE((*tested)["audio"].get<std::string>().starts_with("data:audio/wav;base64,"));
  // The fixture only names the cache path and does not create it, so its absence shows that this
  // operation never wrote there.
  EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(StandinEngine, ALineFeedEndsTheToolAndItsSpeech) {
  // Starts the tool directly instead of through run, so the test itself holds its input and
  // decides when the line feed is sent.
  base::Command command = base::Command::from_argv(command_line(tool()));
  command.in = base::Stdio::pipe();
  // Discarded output cannot fill a pipe that nobody reads and so block the tool.
  command.out = base::Stdio::null();
  command.err = base::Stdio::null();
  // In a group of its own the child's pid is also the group's id, so the helpers below can find
  // the espeak-ng it starts.
  command.group = base::ProcessGroup::kNewGroup;
  auto child = base::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  // Must stay open until the end of the test: closing it would end the tool's input, and the line
  // feed would no longer be what is tested.
  base::UniqueFd in = child->take_stdin();
  std::string words;
  // 4000 words keep espeak-ng busy long enough to be interrupted.
  for (int n = 0; n < 4000; ++n) words += "word ";
  // dump escapes line feeds inside strings, so the one added here ends the request and the next
  // one sent can only be the cancel.
  std::string line = nlohmann::json{{"operation", "measure"}, {"pages", {{{"text", words}}}}}.dump() + "\n";
  ASSERT_EQ(::write(in.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));

  // Wait until espeak-ng runs in the tool's group.
  (void)test::eventually([&] { return test::running_members(child->pid()).size() >= 2; });
  // Two members are the tool itself and the espeak-ng it started.
  ASSERT_GE(test::running_members(child->pid()).size(), 2u) << "espeak-ng never started";

  ASSERT_EQ(::write(in.get(), "\n", 1), 1);
  auto ended = child->wait_for(3s);
  ASSERT_TRUE(ended.has_value()) << "the tool did not end on the line feed";
  EXPECT_TRUE(test::group_ends(child->pid(), 2s)) << "espeak-ng outlived the cancel";
}

// A folder that does not exist gives an empty list. Errors go into `ignored` and end the walk
// instead of throwing, because the engine may be adding and removing files meanwhile.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
    names.push_back(it->path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// However an exchange ends while the engine speaks (the application's
// cancel line feed, the end of its input, or the engine killed outright),
// nothing stays in the speech cache or in a temporary folder: the engine
// removes its own files when it can, and the private temporary folder the
// application gives it takes the rest with it.
TEST_F(StandinEngine, NoWayOfEndingLeavesFilesBehind) {
  enum class End { kLineFeed, kEndOfInput, kKill };
  const fs::path exported = home_.make_dir("export");
  const fs::path engine_home = home_.make_dir("engine-home");
  std::string words;
  // 100000 bytes of text, so that speech is still under way when the ending comes.
  for (int n = 0; n < 20000; ++n) words += "word ";
  int round = 0;
  for (const char* operation : {"test", "measure", "synthesize", "encode-media"}) {
    for (End end : {End::kLineFeed, End::kEndOfInput, End::kKill}) {
      SCOPED_TRACE(::testing::Message() << operation << " ended by " << static_cast<int>(end));
      // A text of its own each round, so nothing comes from the cache.
      const nlohmann::json page = {{"text", std::to_string(++round) + " " + words}};
      nlohmann::json request = {{"operation", operation}};
      if (request["operation"] == "test") request["text"] = page["text"];
      if (request["operation"] == "measure") request["pages"] = {page};
      if (request["operation"] == "synthesize") request["parts"] = {page};
      if (request["operation"] == "encode-media") {
        request.update({{"folder", exported.string()}, {"encoder", "/bin/true"}, {"format", "m4a"}, {"speed", 1},
                        {"pages", {page}}});
      }

      // The test takes the place of the exchange here: it gets the command and the private
      // temporary folder, and has to drop that folder itself at the end.
      auto spawn = prepare(tool());
      ASSERT_TRUE(spawn.has_value()) << spawn.error();
      // The path is copied because the object that owns the folder is moved away below.
      const fs::path scratch = spawn->scratch.path();
      spawn->command.in = base::Stdio::pipe();
      spawn->command.out = base::Stdio::null();
      spawn->command.err = base::Stdio::null();
      spawn->command.group = base::ProcessGroup::kNewGroup;
      // As on a machine without a sound server: no runtime folder, and a
      // home whose sound library has never made one elsewhere.
      spawn->command.env_set("HOME", engine_home.string());
      spawn->command.env_remove("XDG_RUNTIME_DIR");
      spawn->command.env_remove("PULSE_RUNTIME_PATH");
      auto child = base::spawn(spawn->command);
      ASSERT_TRUE(child.has_value()) << child.error().text;
      base::UniqueFd in = child->take_stdin();
      const std::string line = request.dump() + "\n";
      ASSERT_EQ(::write(in.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));

      // Speaking: espeak-ng runs in the engine's group, writing in the
      // engine's private temporary folder.
      (void)test::eventually(
          [&] { return test::running_members(child->pid()).size() >= 2 && !names_in(scratch).empty(); });
      // Checked separately so that a failure tells which of the two conditions was not met.
      ASSERT_GE(test::running_members(child->pid()).size(), 2u) << "espeak-ng never started";
      ASSERT_FALSE(names_in(scratch).empty()) << "the engine wrote outside its temporary folder";

      switch (end) {
        case End::kLineFeed:
          ASSERT_EQ(::write(in.get(), "\n", 1), 1);
          break;
        case End::kEndOfInput:
          // Closes the write end without sending a line feed, so the engine sees only the end of
          // its input.
          in.reset();
          break;
        case End::kKill:
          // The signal goes to the engine alone and not to its group, so espeak-ng can live on
          // after it. The input is still open, which makes the kill the only cause of the end.
          ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
          break;
      }
      ASSERT_TRUE(child->wait_for(30s).has_value()) << "the engine did not end";
      // A killed engine cannot remove anything, so its files are checked only after the other two
      // endings, and before the temporary folder is dropped.
      if (end == End::kKill) {
        child->kill_group(SIGKILL);  // what the exchange does with a dead engine's group
      } else {
        EXPECT_TRUE(test::group_ends(child->pid(), 30s)) << "espeak-ng outlived the cancel";
        EXPECT_THAT(names_in(scratch), ::testing::IsEmpty()) << "the engine left its files";
      }
      // The whole group must be gone before the folder is removed, or a surviving espeak-ng could
      // still write into it.
      ASSERT_TRUE(test::group_ends(child->pid(), 30s));
      { const base::TempDir over = std::move(spawn->scratch); }  // the exchange is over

      EXPECT_THAT(names_in(cache_), ::testing::IsEmpty());
      // The parent may hold the cache folder or nothing at all; a partial file written beside the
      // cache would show up here.
      EXPECT_THAT(names_in(cache_.parent_path()), ::testing::AnyOf(::testing::IsEmpty(),
                                                                  ::testing::ElementsAre("speech-v1")));
      // Only encode-media is given this folder; for the other operations it must simply stay
      // empty.
      EXPECT_THAT(names_in(exported), ::testing::IsEmpty());
    }
  }
}

}  // namespace
}  // namespace quillora::speech::testing
