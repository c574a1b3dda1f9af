/*
 * Stores one PNG frame of a running export as a file in that export's folder. The body is checked
 * first, then the two headers that carry the export's id and the frame number, so a malformed
 * request is refused before the table is searched. The export's phase and format are then checked
 * under its phase lock, which stays held until the file is closed.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/files.h"
#include "base/unique_fd.h"
#include "speech/media.h"

namespace quillora::speech::media {

namespace {

constexpr std::size_t kFrameLimit = 16 * 1024 * 1024;
// Inclusive: 0 to 511 pass, so an export has at most 512 different frame files.
constexpr std::uint64_t kLastFrame = 511;
constexpr std::array<std::uint8_t, 8> kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

bool visible_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte >= 32 && byte <= 126) || byte == '\t';
  });
}

// An unsigned decimal number: one optional "+", then digits only, within
// 64 bits.
std::optional<std::uint64_t> frame_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With digit 5 the
    // bound is 1844674407370955161: that value still gives exactly UINT64_MAX, one more is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Outcome store_frame(Stages& table, std::string_view label, const framework::Bytes& body,
                    const framework::Headers& headers) {
  // The size test comes first, as std::equal reads eight bytes of the body.
  if (body.size() < kPngSignature.size() || body.size() > kFrameLimit ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), body.begin())) {
    return std::unexpected(error("frames"));
  }
  auto id = headers.get("x-vexa-export");
  if (!id || !visible_text(*id)) return std::unexpected(error("frames"));
  auto frame_header = headers.get("x-vexa-frame");
  if (!frame_header || !visible_text(*frame_header)) return std::unexpected(error("frames"));
  // The file name is built from the parsed number, so "+7" and "007" both mean page-7.png.
  auto frame = frame_number(*frame_header);
  if (!frame) return std::unexpected(error("frames"));
  if (*frame > kLastFrame) return std::unexpected(error("limit"));
  auto formed = key(label, *id);
  if (!formed) return std::unexpected(formed.error());

  auto exported = table.find(*formed);
  if (!exported) return std::unexpected(error("cancelled"));
  auto phase = exported->lock_phase();
  if (exported->phase != Phase::Collecting || exported->format != Format::Mp4) {
    return std::unexpected(error("cancelled"));
  }
  // Written whole under the phase lock: a finish or a cancel never meets a
  // half-written frame.
  const fs::path file = exported->folder / ("page-" + std::to_string(*frame) + ".png");
  // A frame sent again replaces the earlier one; a link at that name makes the open fail.
  base::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return std::unexpected(error("frames"));
  std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
  if (!base::write_all(out.get(), bytes)) return std::unexpected(error("frames"));
  // Closed by hand because some write errors only show at close; release() keeps the destructor
  // from closing the descriptor again.
  if (::close(out.release()) != 0) return std::unexpected(error("frames"));
  return nullptr;
}

}  // namespace quillora::speech::media
