#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ipc/command_bodies.h"
#include "base/staging.h"
#include "base/tools.h"
#include "framework/core/app.h"
#include "framework/core/ipc.h"
#include "framework/core/window.h"
#include "speech/jobs.h"

// Rehearsal export: the page begins an export (a save dialog), uploads one
// PNG frame per page of a video, and finishes it (the speech engine encodes
// it, then it is published at the destination), or cancels it.
namespace quillora::speech::media {

namespace fs = std::filesystem;

using Error = nlohmann::ordered_json;
using Outcome = app::Outcome;

// {"code": code}.
[[nodiscard]] Error error(std::string_view code);

// (window label, export id); the id follows the request-id rule.
using Key = jobs::Key;
[[nodiscard]] std::expected<Key, Error> key(std::string_view label, std::string_view id);

enum class Format : std::uint8_t { M4a, Mp4 };
// "m4a" / "mp4": the extension, the JSON value and the encode request's format.
[[nodiscard]] std::string_view extension(Format format);

enum class Phase : std::uint8_t { Collecting, Encoding, Cancelled, Published };

struct Begin {
  std::string id;
  std::string name;
  Format format;
};
struct Finish {
  std::string id;
  nlohmann::json pages;
  double speed;
};
struct Cancel {
  std::string id;
};
using Operation = std::variant<Begin, Finish, Cancel>;

// A JSON body read as an operation; "settings" when it is not one.
[[nodiscard]] std::expected<Operation, Error> read_operation(const nlohmann::json& body);

// One export whose destination is known. Its folder goes with the last
// holder.
class Export {
 public:
  Export(fs::path folder, fs::path destination, fs::path encoder, Format format);
  ~Export();
  Export(const Export&) = delete;
  Export& operator=(const Export&) = delete;

  const fs::path folder;
  const fs::path destination;
  const fs::path encoder;
  const Format format;

  // The phase, read and changed under its own lock; never taken while the
  // table's lock is held.
  [[nodiscard]] std::unique_lock<std::mutex> lock_phase() const { return std::unique_lock(phase_mutex_); }
  Phase phase = Phase::Collecting;  // requires lock_phase()

 private:
  mutable std::mutex phase_mutex_;
};

// The exports in progress across all windows. An entry without an Export
// holds the place of an export whose save dialog is open; each such
// placeholder carries a token, so that only the begin that made it can
// turn it into an export.
class Stages {
 public:
  static constexpr std::size_t kCapacity = 8;

  Stages() = default;
  Stages(const Stages&) = delete;
  Stages& operator=(const Stages&) = delete;

  // A placeholder for `key`: its token, or "limit" when the table is full
  // or already holds the key.
  [[nodiscard]] std::expected<std::uint64_t, Error> reserve(const Key& key);

  // What becomes of a placeholder once the dialog answered: `make` runs
  // under the table's lock and gives the export to keep, none (the entry
  // goes) or an error (the entry goes). Fails with "cancelled", leaving the
  // entry alone, when the placeholder is not the one `token` made.
  using Make = std::function<std::expected<std::shared_ptr<Export>, Error>()>;
  [[nodiscard]] std::expected<std::shared_ptr<Export>, Error> settle(const Key& key, std::uint64_t token,
                                                                     const Make& make);

  // The key's export; none for no entry or a placeholder.
  [[nodiscard]] std::shared_ptr<Export> find(const Key& key) const;
  // Removes the key's entry, whatever it holds; gives its export, if any.
  std::shared_ptr<Export> remove(const Key& key);
  // Removes the key's entry only while it holds `held`.
  void remove_if_holding(const Key& key, const std::shared_ptr<Export>& held);
  // The keys of one window, or of every window when `label` is none.
  [[nodiscard]] std::vector<Key> keys(const std::optional<std::string_view>& label = std::nullopt) const;
  [[nodiscard]] std::size_t size() const;
  // Whether an export is collecting frames or encoding: a save dialog
  // still open has made nothing yet, and a published or cancelled export
  // has ended, even before its entry goes. Each export's phase lock is
  // taken once the table's is let go.
  [[nodiscard]] bool any_running() const;

 private:
  struct Entry {
    std::shared_ptr<Export> exported;  // null: the dialog is open
    std::uint64_t token = 0;
  };
  struct Less {
    bool operator()(const Key& a, const Key& b) const {
      return std::tie(a.label, a.request_id) < std::tie(b.label, b.request_id);
    }
  };
  mutable std::mutex mutex_;
  std::map<Key, Entry, Less> entries_;
  std::uint64_t next_token_ = 1;
};

// The process-wide table.
[[nodiscard]] Stages& stages();
// The application's table: one registered in the application (tests), else
// the process-wide one.
[[nodiscard]] Stages& stages_of(const framework::AppHandle& app);

// The first usable encoder: "ffmpeg" in the folders of PATH (from
// `context.environment`), then in `context.tools.ffmpeg_folders`; absolute
// folders only; a regular file (links followed) with an execute bit.
[[nodiscard]] std::optional<fs::path> encoder(const base::Context& context);

// The file name the save dialog suggests for `name`.
[[nodiscard]] std::string suggested_file_name(std::string_view name, Format format);

// The destination a save dialog's answer names: an absolute path as it
// is; a "file" URL without a host or with "localhost" as its path; none
// for anything else.
[[nodiscard]] std::optional<fs::path> destination_of(const fs::path& answer);

// True when publishing could put a file at `destination`: its folder is
// there and this process may create files in it. Checked before the dialog's
// answer is taken and again before encoding, so an export into a folder it
// cannot write fails at once, not after the whole encode.
[[nodiscard]] bool destination_writable(const fs::path& destination);

// Where export folders go: TMPDIR when absolute, else "/tmp".
[[nodiscard]] fs::path temporary_root(const base::Environment& environment);

// The export's folder name: "vexa-media-{pid}-{tag}-{id}".
[[nodiscard]] std::string folder_name(std::uint64_t tag, std::string_view id);

// Between publishing's data sync and its phase check; tests use it to
// cancel at that moment.
struct PublishSeam {
  std::function<void()> after_sync;
};

// --- the operations; each answers as the page receives it ---

// begin: the save dialog is shown through the application's dialog
// service, and the answer arrives without a thread held meanwhile.
[[nodiscard]] app::Pending begin(const framework::AppHandle& app, const framework::Window& window, Begin begin);
// One frame: raw PNG bytes with the export and frame headers.
[[nodiscard]] Outcome store_frame(Stages& table, std::string_view label, const framework::Bytes& body,
                                  const framework::Headers& headers);
// finish: encode through the speech engine, then publish.
[[nodiscard]] app::Reply finish(const framework::AppHandle& app, const framework::Window& window, Finish finish);
// The export's end at the page's request (or its window's).
std::expected<void, Error> cancel(Stages& table, const Key& key);
// Copies the export's output to the destination through a staging file;
// with a journal, the destination's folder is noted there meanwhile.
std::expected<void, Error> publish(Export& exported, std::string_view id, const PublishSeam* seam = nullptr,
                                   const base::StagingJournal* journal = nullptr);

// The body of `speech_media_export`.
[[nodiscard]] app::Reply dispatch(framework::AppHandle app, framework::Window window, app::CallRequest request);

// Cancels every export of the window `label` (its window was destroyed or
// its page reloaded), waiting for a frame being written and removing the
// frames on the calling thread.
void forget(std::string_view label);
void forget(Stages& table, std::string_view label);
// The same for the application's table, from the main thread: the exports
// leave the table at once; the wait for a frame being written (up to
// 16 MiB) and the removal of the frames run on the blocking pool.
void forget(const framework::AppHandle& app, std::string_view label);
// Cancels every export of every window (the application quits).
void forget_all(Stages& table);

}  // namespace quillora::speech::media
