/*
 * Tests the storing of frames and the forgetting of exports directly on a Stages table, with no
 * application or dialog. ready takes an export through the two steps of a begin, reserve and then
 * settle, and returns a shared holder of it. store turns its arguments into headers and passes
 * them to store_frame with the window's label. Label and id together form the key, so the same id
 * in two windows means two exports. The tests then look at the answer, the files in the export's
 * folder and how long that folder lasts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_fixture.h"

namespace quillora::speech::testing {
namespace {

using media::Export;
using media::Format;

// Hides the kId of speech_fixture.h for the code in this unnamed namespace.
const std::string kId = "cccccccc-0000-4000-8000-000000000003";

class MediaFrames : public ::testing::Test {
 protected:
  // An export of `format` in the table, as a finished begin leaves it.
  std::shared_ptr<Export> ready(const std::string& label, const std::string& id, Format format = Format::Mp4) {
    media::Key key{label, id};
    // A key that is reserved but not settled stands for an export whose dialog is still open;
    // settle needs the token to complete it.
    auto token = table_.reserve(key);
    EXPECT_TRUE(token.has_value());
    // Label and id both go into the name, so exports with the same id in two windows get separate
    // folders.
    fs::path folder = home_.make_dir(label + "-" + id, 0700);
    auto made = table_.settle(key, *token, [&]() -> std::expected<std::shared_ptr<Export>, media::Error> {
      return std::make_shared<Export>(folder, home_.path("out.mp4"), "/usr/bin/ffmpeg", format);
    });
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
  }

  // An absent value leaves its header out, which is a different case from an empty one. The two
  // names are written in different case, so the lookup has to ignore case.
  media::Outcome store(const framework::Bytes& body, std::optional<std::string> id, std::optional<std::string> number,
                       const std::string& label = "main") {
    framework::Headers headers;
    if (id) headers.set("x-vexa-export", *id);
    if (number) headers.set("X-Vexa-Frame", *number);
    return media::store_frame(table_, label, body, headers);
  }

  test::TempHome home_;
  media::Stages table_;
};

TEST_F(MediaFrames, ChecksEachFrameInOrder) {
  auto exported = ready("main", kId);
  const framework::Bytes signature = png();
  framework::Bytes seven(signature.begin(), signature.begin() + 7);
  // The bound is 16 MiB with the signature counted: 8 + 16777208 bytes is exactly 16777216 and
  // passes, and one byte more is refused.
  framework::Bytes largest = png(std::string(16 * 1024 * 1024 - 8, 'x'));
  framework::Bytes too_large = png(std::string(16 * 1024 * 1024 - 7, 'x'));
  framework::Bytes not_png = png();
  // Index 1 is the P of the signature; the length stays valid, so only the content is wrong.
  not_png[1] = 'X';
  struct Case {
    const char* name;
    framework::Bytes body;
    std::optional<std::string> id;
    std::optional<std::string> number;
    // A stored frame answers JSON null, so nullptr here means success. In `file` it means there is
    // no file to compare.
    media::Outcome expected;
    const char* file;
  };
  const auto frames = std::unexpected(code("frames"));
  // A number that cannot be read gives "frames", one that can be read but lies above 511 gives
  // "limit". So 18446744073709551615, the largest 64-bit value, is over the limit, while the next
  // number up does not fit and counts as unreadable.
  const std::vector<Case> cases = {
      {"SignatureOnly", png(), kId, "0", nullptr, "page-0.png"},
      {"Largest", largest, kId, "511", nullptr, "page-511.png"},
      {"Plus", png("+"), kId, "+7", nullptr, "page-7.png"},
      {"LeadingZeros", png("zeros"), kId, "007", nullptr, "page-7.png"},
      {"SevenBytes", seven, kId, "1", frames, nullptr},
      {"TooLarge", too_large, kId, "1", frames, nullptr},
      {"NotPng", not_png, kId, "1", frames, nullptr},
      {"NoExportHeader", png(), std::nullopt, "1", frames, nullptr},
      {"NonAsciiExportHeader", png(), "caf\xc3\xa9", "1", frames, nullptr},
      {"ControlInExportHeader", png(), kId + "\n", "1", frames, nullptr},
      {"NoFrameHeader", png(), kId, std::nullopt, frames, nullptr},
      {"Negative", png(), kId, "-1", frames, nullptr},
      {"Empty", png(), kId, "", frames, nullptr},
      {"LeadingSpace", png(), kId, " 7", frames, nullptr},
      {"Trailing", png(), kId, "7a", frames, nullptr},
      {"PlusOnly", png(), kId, "+", frames, nullptr},
      {"Past64Bits", png(), kId, "18446744073709551616", frames, nullptr},
      {"Largest64Bits", png(), kId, "18446744073709551615", std::unexpected(code("limit")), nullptr},
      {"AboveLast", png(), kId, "512", std::unexpected(code("limit")), nullptr},
      {"WrongIdForm", png(), "not-an-export", "1", std::unexpected(code("settings")), nullptr},
      {"UnknownExport", png(), "dddddddd-0000-4000-8000-000000000004", "1", std::unexpected(code("cancelled")),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store(c.body, c.id, c.number), c.expected);
    if (c.file != nullptr) {
      EXPECT_EQ(home_.read_file(exported->folder / c.file), std::string(c.body.begin(), c.body.end()));
    }
  }
  // "007" replaced what "+7" wrote; nothing else was written.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(exported->folder)) files.push_back(entry.path().filename());
  std::ranges::sort(files);
  // The order is that of text, not of numbers: page-511 comes before page-7 because 5 sorts before
  // 7.
  EXPECT_EQ(files, (std::vector<std::string>{"page-0.png", "page-511.png", "page-7.png"}));
}

TEST_F(MediaFrames, OnlyACollectingVideoTakesFrames) {
  auto audio = ready("main", kId, Format::M4a);
  EXPECT_EQ(store(png(), kId, "0"), std::unexpected(code("cancelled")));
  auto video = ready("main", "eeeeeeee-0000-4000-8000-000000000005");
  {
    // The braces end the lock before store is called; a store that takes the same lock would
    // otherwise wait for ever.
    auto phase = video->lock_phase();
    video->phase = media::Phase::Encoding;
  }
  EXPECT_EQ(store(png(), "eeeeeeee-0000-4000-8000-000000000005", "0"), std::unexpected(code("cancelled")));
  // Another window's export is out of reach.
  ready("document-1", "ffffffff-0000-4000-8000-000000000006");
  // The export exists under "document-1" but is asked for as "main". The answer is the same as for
  // an unknown id.
  EXPECT_EQ(store(png(), "ffffffff-0000-4000-8000-000000000006", "0"), std::unexpected(code("cancelled")));
  // So is one whose dialog is open.
  ASSERT_TRUE(table_.reserve(media::Key{"main", "99999999-0000-4000-8000-000000000009"}).has_value());
  EXPECT_EQ(store(png(), "99999999-0000-4000-8000-000000000009", "0"), std::unexpected(code("cancelled")));
}

TEST_F(MediaFrames, ForgetEndsOneWindowsExportsAndTheirFoldersGoWithTheLastHolder) {
  auto mine = ready("main", kId);
  auto other = ready("document-1", kId);
  // The paths are copied now because they are still needed after the exports are gone.
  const fs::path mine_folder = mine->folder;
  const fs::path other_folder = other->folder;
  // From here the table is the only holder of this export.
  other.reset();
  media::forget(table_, "main");
  EXPECT_EQ(table_.size(), 1u);
  {
    // This guard too must be gone before mine.reset() destroys the export whose phase it locks.
    auto phase = mine->lock_phase();
    EXPECT_EQ(mine->phase, media::Phase::Cancelled);
  }
  EXPECT_TRUE(fs::exists(mine_folder)) << "a holder (a finish) still uses it";
  mine.reset();
  EXPECT_FALSE(fs::exists(mine_folder));
  EXPECT_TRUE(fs::exists(other_folder));
  media::forget_all(table_);
  EXPECT_EQ(table_.size(), 0u);
  // The table held the last reference, so dropping it removed the folder at once.
  EXPECT_FALSE(fs::exists(other_folder));
}

}  // namespace
}  // namespace quillora::speech::testing
