/*
 * Checks how a rehearsal export starts, from the file name offered in the save dialog and the
 * search for the encoder to the entry and private folder that a begin leaves behind. The first
 * three tests call the media functions directly. The others send requests through the fixture,
 * whose headless backend answers dialogs from a queue and records those shown. A begin that is
 * refused, dismissed or cancelled must leave no entry in table() and no folder of its own. Where
 * timing matters, a test holds the dialogs and queues answers before starting the call, then
 * releases them and waits for it to settle.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "media_fixture.h"

namespace quillora::speech::testing {
namespace {

using media::Format;

const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";

TEST(MediaNames, SuggestTheLastComponentWithTheExtension) {
  // The cut counts characters, not bytes: of 200 two-byte letters 160 stay, which is 320 bytes,
  // and the extension is added after the cut. A limit of 160 bytes would leave only 80 letters.
  std::string long_name;
  for (int n = 0; n < 200; ++n) long_name += "\xc3\xa9";  // "é", two bytes each
  std::string cut;
  for (int n = 0; n < 160; ++n) cut += "\xc3\xa9";
  struct Case {
    std::string name;
    Format format;
    std::string suggested;
  };
  // A trailing slash or "." is skipped to reach the component before it, but ".." is not resolved:
  // "a/.." falls back to "rehearsal" instead of naming a parent. An extension already in the name
  // stays, so the format's own is appended to "intro.vexa". The escaped bytes around "Opening" are
  // the Unicode spaces U+2003 and U+3000, which are trimmed like ASCII ones.
  for (const Case& c : std::vector<Case>{
           {"decks/intro", Format::Mp4, "intro.mp4"},
           {"decks/intro/", Format::Mp4, "intro.mp4"},
           {"decks/intro.vexa", Format::M4a, "intro.vexa.m4a"},
           {"a/.", Format::Mp4, "a.mp4"},
           {"..", Format::Mp4, "rehearsal.mp4"},
           {"a/..", Format::Mp4, "rehearsal.mp4"},
           {"/", Format::Mp4, "rehearsal.mp4"},
           {"", Format::M4a, "rehearsal.m4a"},
           {"   ", Format::Mp4, "rehearsal.mp4"},
           {"talks/\xe2\x80\x83 Opening \xe3\x80\x80", Format::Mp4, "Opening.mp4"},
           {long_name, Format::Mp4, cut + ".mp4"},
       }) {
    EXPECT_EQ(media::suggested_file_name(c.name, c.format), c.suggested) << c.name;
  }
}

TEST(MediaNames, DialogAnswersThatAreUrlsNameLocalFilesOnly) {
  struct Case {
    std::string answer;
    std::optional<fs::path> destination;
  };
  // A file URL counts as local when its host is empty or "localhost" in any letter case, and its
  // escapes are decoded, so %20 becomes a space. An encoded %00 is refused, since a NUL byte would
  // end the path early in a system call. A relative path is refused too.
  for (const Case& c : std::vector<Case>{
           {"/home/me/talk.mp4", fs::path("/home/me/talk.mp4")},
           {"file:///home/me/my%20talk.mp4", fs::path("/home/me/my talk.mp4")},
           {"file://localhost/home/me/talk.mp4", fs::path("/home/me/talk.mp4")},
           {"FILE://LOCALHOST/t.mp4", fs::path("/t.mp4")},
           {"file://server/share/talk.mp4", std::nullopt},
           {"https://example.com/talk.mp4", std::nullopt},
           {"talk.mp4", std::nullopt},
           {"file:///a%00b.mp4", std::nullopt},
       }) {
    EXPECT_EQ(media::destination_of(c.answer), c.destination) << c.answer;
  }
}

TEST(MediaEncoder, TakesTheFirstExecutableRegularFile) {
  test::TempHome home;
  auto folder = [&](const std::string& name) { return home.make_dir(name); };
  auto program = [&](const std::string& name, mode_t mode) { home.write_file(name + "/ffmpeg", "#!/bin/sh\n", mode); };
  folder("plain");
  program("plain", 0644);
  folder("other-only");
  // Only others may execute this one. An access check for an ordinary owner would say no, yet the
  // search accepts the file, so a single execute bit is enough.
  program("other-only", 0001);
  folder("good");
  program("good", 0755);
  folder("link");
  fs::create_symlink(home.path("good/ffmpeg"), home.path("link/ffmpeg"));
  folder("dangling");
  fs::create_symlink(home.path("missing/ffmpeg"), home.path("dangling/ffmpeg"));
  folder("directory");
  home.make_dir("directory/ffmpeg");

  // Builds a context from the given PATH and fixed folders alone, so an ffmpeg installed on the
  // machine cannot change the result.
  auto search = [&](const std::string& path, std::vector<std::string> fixed = {}) {
    base::Context context;
    context.environment = base::Environment({{"PATH", path}});
    context.tools.ffmpeg_folders = std::move(fixed);
    return media::encoder(context);
  };
  const std::string root = home.root().string();
  // Passed over in turn: a relative folder, a file without an execute bit, a link that leads
  // nowhere and a directory named ffmpeg. That leaves other-only.
  EXPECT_EQ(search("plain:" + root + "/plain:" + root + "/dangling:" + root + "/directory:" + root + "/other-only"),
            home.path("other-only/ffmpeg"));
  // The link is followed to judge the file, but the answer is the link's own path, not its target.
  EXPECT_EQ(search(root + "/link:" + root + "/good"), home.path("link/ffmpeg"));
  EXPECT_EQ(search("", {"relative", root + "/plain", root + "/good"}), home.path("good/ffmpeg"));
  EXPECT_EQ(search(root + "/plain", {root + "/dangling"}), std::nullopt);
  base::Context unset;
  unset.tools.ffmpeg_folders = {root + "/good"};
  EXPECT_EQ(media::encoder(unset), home.path("good/ffmpeg"));
}

using MediaBegin = MediaApp;

TEST_F(MediaBegin, TheSaveDialogStartsInTheFolderOfTheWindowsDocument) {
  home_.make_dir("out");
  // The session goes in directly, with an empty child and descriptor, because only the document's
  // path matters here. The folder /decks/talks is never created by the test.
  app().state<app::Desktop>().sessions.insert(
      "main", session::Session("/decks/talks/intro.vexa", "http://127.0.0.1:1/", base::Child(), base::UniqueFd()));
  EXPECT_EQ(begin("main", kA, home_.path("out/talk.mp4")), ok(true));
  auto shown = backend().dialogs_shown();
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_TRUE(shown[0].file.has_value());
  EXPECT_EQ(shown[0].file->directory, std::optional<fs::path>("/decks/talks"));
}

TEST_F(MediaBegin, ShowsTheSaveDialogAndPreparesAPrivateFolder) {
  home_.make_dir("out");
  EXPECT_EQ(begin("main", kA, home_.path("out/talk.mp4")), ok(true));
  auto shown = backend().dialogs_shown();
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_TRUE(shown[0].file.has_value());
  EXPECT_EQ(shown[0].kind, framework::headless::ShownDialog::Kind::SaveFile);
  EXPECT_EQ(shown[0].file->file_name, "intro.vexa.mp4");
  ASSERT_EQ(shown[0].file->filters.size(), 1u);
  EXPECT_EQ(shown[0].file->filters[0].name, "MP4");
  EXPECT_EQ(shown[0].file->filters[0].extensions, std::vector<std::string>{"mp4"});
  EXPECT_EQ(shown[0].file->parent, "main");
  EXPECT_FALSE(shown[0].file->title.has_value());
  EXPECT_FALSE(shown[0].file->directory.has_value()) << "no document in the window";

  auto made = folders();
  ASSERT_EQ(made.size(), 1u);
  // The name starts with the process id and ends with the request id. An id can be begun again
  // while an old finish still holds its folder, so these two alone must not decide the name.
  const std::string prefix = fmt::format("vexa-media-{}-", ::getpid());
  EXPECT_TRUE(made[0].filename().string().starts_with(prefix)) << made[0];
  EXPECT_TRUE(made[0].filename().string().ends_with("-" + kA)) << made[0];
  struct stat info{};
  ASSERT_EQ(::stat(made[0].c_str(), &info), 0);
  // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly 0700.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(home_.path("out/talk.mp4")));
}

TEST_F(MediaBegin, RefusalsBeforeTheDialog) {
  EXPECT_EQ(call("main", begin_body(kA.substr(1))), rejected("settings"));
  // Format names are case-sensitive: "MP4" is refused.
  EXPECT_EQ(call("main", nlohmann::json{{"operation", "begin"}, {"id", kA}, {"name", "x"}, {"format", "MP4"}}),
            rejected("settings"));
  EXPECT_EQ(call("main", nlohmann::json{{"operation", "start"}, {"id", kA}}), rejected("settings"));
  EXPECT_EQ(call("main", nlohmann::json{{"operation", "finish"}, {"id", kA}, {"pages", 1}, {"speed", "1"}}),
            rejected("settings"));
  // A missing encoder is found out before the dialog, so nobody picks a place for a video that
  // cannot be made.
  fs::remove(bin_ / "ffmpeg");
  EXPECT_EQ(call("main", begin_body(kA)), rejected("encoder"));
  EXPECT_TRUE(backend().dialogs_shown().empty());
  EXPECT_EQ(table().size(), 0u);
}

TEST_F(MediaBegin, ADestinationThatCannotBeWrittenFailsAtOnce) {
  home_.write_file("plain", "a file, not a folder");
  home_.make_dir("taken.mp4");
  struct Case {
    std::string why;
    fs::path destination;
  };
  std::vector<Case> cases{
      {"the folder is missing", home_.path("gone/t.mp4")},
      {"the folder is a file", home_.path("plain/t.mp4")},
      {"a folder holds the name", home_.path("taken.mp4")},
  };
  // Permissions do not hold back the superuser; a read-only mount would.
  if (::geteuid() != 0) {
    const fs::path locked = home_.make_dir("locked");
    // Without the write bit the folder can still be listed and entered, but no file can be created
    // in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"the folder is read-only", locked / "t.mp4"});
  }
  // Every round reuses the same id, so an entry left by one refusal would make the next begin
  // answer "limit" instead of "save".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(begin("main", kA, c.destination), rejected("save"));
    EXPECT_FALSE(media::destination_writable(c.destination));
    EXPECT_EQ(table().size(), 0u);
    EXPECT_TRUE(folders().empty());
  }
  // The same id begins at once in a folder that can be written.
  EXPECT_TRUE(media::destination_writable(home_.path("t.mp4")));
  EXPECT_EQ(begin("main", kA, home_.path("t.mp4")), ok(true));
}

TEST_F(MediaBegin, HoldsAtMostEightExportsAndOnePerIdAndWindow) {
  open("document-1");
  for (int n = 0; n < 7; ++n) {
    ASSERT_EQ(begin("main", fmt::format("00000000-0000-4000-8000-{:012d}", n), home_.path("t.mp4")), ok(true));
  }
  // Only seven exports are held here, so this "limit" comes from the repeated id, not from the
  // total.
  EXPECT_EQ(begin("main", "00000000-0000-4000-8000-000000000000", home_.path("t.mp4")), rejected("limit"));
  // The same id in another window is another export.
  EXPECT_EQ(begin("document-1", "00000000-0000-4000-8000-000000000000", home_.path("t.mp4")), ok(true));
  const auto dialogs = backend().dialogs_shown().size();
  // The id is new to this window, which holds just one export: the eight are counted across
  // windows, 7 + 1.
  EXPECT_EQ(begin("document-1", kB, home_.path("t.mp4")), rejected("limit"));
  EXPECT_EQ(backend().dialogs_shown().size(), dialogs) << "no dialog for a refused begin";
}

TEST_F(MediaBegin, DismissingLeavesNothing) {
  backend().queue_path_answer(std::nullopt);
  // Dismissing is not an error: the call succeeds with null, where a chosen file gives true.
  EXPECT_EQ(call("main", begin_body(kA)), ok(nullptr));
  EXPECT_EQ(table().size(), 0u);
  EXPECT_TRUE(folders().empty());
  EXPECT_EQ(call("main", finish_body(kA)), rejected("cancelled"));
  // A URL that names no local file counts as dismissed.
  backend().queue_path_answer(fs::path("https://example.com/t.mp4"));
  EXPECT_EQ(call("main", begin_body(kA)), ok(nullptr));
  EXPECT_TRUE(folders().empty());
}

TEST_F(MediaBegin, ACancelWhileTheDialogIsOpenWins) {
  backend().hold_dialogs(true);
  backend().queue_path_answer(home_.path("t.mp4"));
  PendingCall begun = start("main", begin_body(kA));
  // Waiting for the dialog makes sure the cancel meets a begin that is already under way. The
  // queued answer is a usable path, so "cancelled" can only come from the cancel.
  ASSERT_TRUE(harness_.run_until([&] { return backend().dialogs_shown().size() == 1; }));
  EXPECT_EQ(call("main", cancel_body(kA)), ok(nullptr));
  backend().release_dialogs();
  ASSERT_TRUE(settles(begun));
  EXPECT_EQ(begun.answer(), rejected("cancelled"));
  EXPECT_TRUE(folders().empty());
  EXPECT_EQ(table().size(), 0u);
}

TEST_F(MediaBegin, ALateDialogNeverTakesTheNextBeginsPlace) {
  backend().hold_dialogs(true);
  // Answers are used in order: a.mp4 belongs to the first dialog, b.mp4 to the second.
  backend().queue_path_answer(home_.path("a.mp4"));
  backend().queue_path_answer(home_.path("b.mp4"));
  PendingCall first = start("main", begin_body(kA));
  ASSERT_TRUE(harness_.run_until([&] { return backend().dialogs_shown().size() == 1; }));
  // The cancel frees the id while the first dialog is still open, so the second begin is accepted
  // under the same key. A late answer matched by key alone would find the second export and give
  // it a.mp4.
  EXPECT_EQ(call("main", cancel_body(kA)), ok(nullptr));
  PendingCall second = start("main", begin_body(kA));
  ASSERT_TRUE(harness_.run_until([&] { return backend().dialogs_shown().size() == 2; }));
  backend().release_dialogs();
  ASSERT_TRUE(settles(first));
  ASSERT_TRUE(settles(second));
  EXPECT_EQ(first.answer(), rejected("cancelled"));
  EXPECT_EQ(second.answer(), ok(true));
  auto exported = table().find(media::Key{"main", kA});
  ASSERT_NE(exported, nullptr);
  EXPECT_EQ(exported->destination, home_.path("b.mp4"));
}

TEST_F(MediaBegin, FramesGoIntoTheExportsFolder) {
  ASSERT_EQ(begin("main", kA, home_.path("t.mp4")), ok(true));
  // The page index is read as a number, so "007" is stored as page-7.png.
  EXPECT_EQ(frame("main", kA, "007", "seven"), ok(nullptr));
  auto made = folders();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(home_.read_file(made[0] / "page-7.png"), kPng + "seven");
  ASSERT_EQ(begin("main", kB, home_.path("t.m4a"), "m4a"), ok(true));
  // An audio export takes no frames; the answer is the same "cancelled" that a finish without an
  // export gets.
  EXPECT_EQ(frame("main", kB, "0"), rejected("cancelled"));
}

}  // namespace
}  // namespace quillora::speech::testing
