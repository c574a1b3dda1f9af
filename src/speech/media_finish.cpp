#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime.h"
#include "base/files.h"
#include "base/staging.h"
#include "base/unique_fd.h"
#include "speech/media.h"
#include "speech/media_leftovers.h"
#include "speech/speech.h"

namespace quillora::speech::media {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

// The end of an export that a finish owns: on every path, its entry leaves
// the table (unless it already holds another export) and the finish's
// reference goes, which removes the folder when it was the last.
class Ending {
 public:
  Ending(Stages& table, Key key, std::shared_ptr<Export> exported)
      : table_(&table), key_(std::move(key)), exported_(std::move(exported)) {}
  Ending(Ending&& other) noexcept
      : table_(std::exchange(other.table_, nullptr)), key_(std::move(other.key_)), exported_(std::move(other.exported_)) {}
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;
  Ending& operator=(Ending&&) = delete;
  ~Ending() { end(); }

  [[nodiscard]] Export& exported() const { return *exported_; }
  void end() {
    if (Stages* table = std::exchange(table_, nullptr)) table->remove_if_holding(key_, exported_);
    exported_.reset();
  }

 private:
  Stages* table_;
  Key key_;
  std::shared_ptr<Export> exported_;
};

// Copies `from` into `to`; the number of bytes, or none on a failure.
std::optional<std::size_t> copy(int from, int to) {
  std::vector<char> buffer(kCopyChunk);
  std::size_t total = 0;
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return total;
    if (!base::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return std::nullopt;
    total += static_cast<std::size_t>(got);
  }
}

}  // namespace

std::expected<void, Error> publish(Export& exported, std::string_view id, const PublishSeam* seam,
                                   const base::StagingJournal* journal) {
  const fs::path source = exported.folder / ("output." + std::string(extension(exported.format)));
  const fs::path folder = exported.destination.parent_path();
  auto name = base::beside_staging_name(staging_lead(id));
  if (!name) return std::unexpected(error("save"));
  // Noted before the staging file exists and forgotten after it is gone or
  // renamed (`note` outlives `out`).
  const base::StagingJournal::Note note = journal != nullptr ? journal->note(folder) : nullptr;
  // A video chosen to replace keeps who may read it; a new one is private.
  mode_t mode = 0600;
  if (struct stat st {}; ::stat(exported.destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  auto out = base::StagedFile::create(folder / *name, mode);
  if (!out) return std::unexpected(error("save"));
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(error("save"));
  auto copied = copy(in.get(), out->fd());
  in.reset();
  if (!copied || *copied == 0) return std::unexpected(error("save"));
  if (!out->finish(true, /*data_only=*/true)) return std::unexpected(error("save"));
  if (seam != nullptr && seam->after_sync) seam->after_sync();

  auto phase = exported.lock_phase();
  if (exported.phase != Phase::Encoding) {
    phase.unlock();
    return std::unexpected(error("cancelled"));
  }
  if (!out->rename_to(exported.destination)) {
    phase.unlock();
    return std::unexpected(error("save"));
  }
  exported.phase = Phase::Published;
  return {};
}

app::Reply finish(const framework::AppHandle& app, const framework::Window& window, Finish finished) {
  auto formed = key(window.label(), finished.id);
  if (!formed) return Outcome(std::unexpected(formed.error()));
  Stages& table = stages_of(app);
  auto exported = table.find(*formed);
  if (!exported) return Outcome(std::unexpected(error("cancelled")));
  {
    auto phase = exported->lock_phase();
    if (exported->phase != Phase::Collecting) return Outcome(std::unexpected(error("cancelled")));
    exported->phase = Phase::Encoding;
  }
  // From here on this finish ends the export, whatever happens.
  Ending ending(table, *formed, exported);
  exported.reset();
  // The folder may have gone or turned read-only since the dialog: better
  // now than after an encode that can take minutes.
  if (!destination_writable(ending.exported().destination)) return Outcome(std::unexpected(error("save")));

  auto job = jobs::register_job(formed->label, formed->request_id);
  if (!job) return Outcome(std::unexpected(std::move(job.error())));
  auto engine = engine_of(app);
  if (!engine) return Outcome(std::unexpected(std::move(engine.error())));

  Export& target = ending.exported();
  nlohmann::json request = {
      {"operation", "encode-media"},     {"folder", target.folder.string()},  {"encoder", target.encoder.string()},
      {"format", extension(target.format)}, {"speed", finished.speed}, {"pages", std::move(finished.pages)},
  };
  const PublishSeam* seam = app.valid() ? app.try_state<PublishSeam>() : nullptr;
  const base::StagingJournal* journal = app.valid() ? app.try_state<base::StagingJournal>() : nullptr;
  auto work = [engine = std::move(*engine), request = std::move(request), job = std::move(*job),
               ending = std::move(ending), options = options_of(app), id = std::move(finished.id), seam,
               journal]() mutable -> Outcome {
    Outcome outcome = run(engine, request, &job, options);
    job.release();
    if (outcome) {
      if (auto published = publish(ending.exported(), id, seam, journal); !published) {
        outcome = std::unexpected(std::move(published.error()));
      }
    }
    ending.end();  // the id is free and the folder gone before the page learns the outcome
    return outcome;
  };
  return app::spawn_blocking(app, std::move(work)).map([](base::Future<Outcome>::Result result) -> Outcome {
    if (!result) return std::unexpected(internal());
    return std::move(*result);
  });
}

}  // namespace quillora::speech::media
