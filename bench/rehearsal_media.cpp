// Rehearsal export against the plain file work it wraps. Storing a 16 MiB
// frame (its checks, the table lookup, the phase lock) beside a bare write
// of the same bytes into the same folder (target 1.2x); publishing a 64 MiB
// output (staging file, copy, data sync, phase check, rename) beside a bare
// copy, fdatasync and rename (target 1.2x).

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "base/unique_fd.h"
#include "compare.h"
#include "speech/media.h"

namespace {

namespace fs = std::filesystem;
using namespace quillora;

// The same id goes into the table key and the x-vexa-export header, so the stored frame belongs to
// the export that ready() settled.
const std::string kId = "be0c4a11-0000-4000-8000-000000000001";

struct Scratch {
  Scratch() {
    auto made = base::TempDir::create("quillora-bench-media");
    if (made) dir.emplace(std::move(*made));
  }
  std::optional<base::TempDir> dir;
};

// An export ready for frames, in a table of its own.
std::shared_ptr<speech::media::Export> ready(speech::media::Stages& table, const fs::path& root) {
  speech::media::Key key{"main", kId};
  // The slot is reserved first, and its token is then handed to settle together with the function
  // that builds the export.
  auto token = table.reserve(key);
  // The export folder has to exist before the first pass, since bare_write creates its file but
  // not the folders above it.
  fs::create_directories(root / "export");
  auto made = table.settle(key, *token, [&]() -> std::expected<std::shared_ptr<speech::media::Export>,
                                                               speech::media::Error> {
    return std::make_shared<speech::media::Export>(root / "export", root / "published.mp4", "/usr/bin/ffmpeg",
                                                   speech::media::Format::Mp4);
  });
  return *made;
}

bool bare_write(const fs::path& file, std::string_view bytes) {
  base::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // release() hands the descriptor to close, so the result of close counts and the destructor does
  // not close it a second time. If the write fails, the destructor still closes it.
  return out && base::write_all(out.get(), bytes).has_value() && ::close(out.release()) == 0;
}

void BM_FrameBesideBareWrite(benchmark::State& state) {
  Scratch scratch;
  speech::media::Stages table;
  auto exported = ready(table, scratch.dir->path());
  // The signature is 8 bytes and the filler 16,777,208, which gives 16,777,216 bytes, exactly 16
  // MiB.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(16 * 1024 * 1024 - 8, 'p');
  framework::Bytes body(png.begin(), png.end());
  framework::Headers headers{{"x-vexa-export", kId}, {"x-vexa-frame", "3"}};
  quillora::bench::compare(
      state, [&] { return speech::media::store_frame(table, "main", body, headers).has_value(); },
      [&] { return bare_write(exported->folder / "bare.png", png); });
}
BENCHMARK(BM_FrameBesideBareWrite)->Unit(benchmark::kMillisecond)->Iterations(30);

bool bare_publish(const fs::path& source, const fs::path& destination) {
  const fs::path staging = destination.parent_path() / ".bare.part";
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  // O_EXCL refuses a staging file that already exists. Each successful pass renames the file away,
  // which frees the name for the next one.
  base::UniqueFd out(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!in || !out) return false;
  // With a 1 MiB buffer the 64 MiB output takes about 64 reads, and then one that returns 0 and
  // ends the loop.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
    if (!base::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return false;
  }
  // The order matters: the data is synced before the rename, so the final name never points at
  // bytes that have not reached the disk.
  return ::fdatasync(out.get()) == 0 && ::close(out.release()) == 0 &&
         ::rename(staging.c_str(), destination.c_str()) == 0;
}

void BM_PublishBesideBareCopy(benchmark::State& state) {
  Scratch scratch;
  speech::media::Stages table;
  auto exported = ready(table, scratch.dir->path());
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before anything is timed.
  std::ofstream(exported->folder / "output.mp4", std::ios::binary) << std::string(64 * 1024 * 1024, 'v');
  quillora::bench::compare(
      state,
      [&] {
        {
          // The phase is put back to Encoding before each publish, because the export is reused
          // from pass to pass. The inner scope lets go of the lock before publish does its own
          // phase check.
          auto phase = exported->lock_phase();
          exported->phase = speech::media::Phase::Encoding;
        }
        return speech::media::publish(*exported, kId).has_value();
      },
      [&] { return bare_publish(exported->folder / "output.mp4", scratch.dir->path() / "bare.mp4"); });
}
BENCHMARK(BM_PublishBesideBareCopy)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
