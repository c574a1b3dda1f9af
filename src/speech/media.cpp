/*
 * Tracks media exports in progress and turns a page's calls into steps on them. dispatch passes
 * raw bytes on as a frame and parses JSON into a begin, finish or cancel. An entry starts as a
 * placeholder from reserve, gains its Export in settle and later leaves the table, while shared
 * references keep the Export alive for work still using it. The table's mutex guards entries and
 * each Export's own lock guards its phase. Ending an export therefore takes two steps: remove the
 * entry, then, with the table unlocked, change the phase and stop the encoding.
 */
#include "speech/media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/runtime.h"
#include "base/percent_encoding.h"
#include "base/text.h"

namespace quillora::speech::media {

namespace {

constexpr std::string_view kFallbackBaseName = "rehearsal";
// Applies to the base name alone; the dot and the three-letter extension come on top.
constexpr std::size_t kBaseNameLimit = 160;

// Reads member `name` of `body` as a string.
std::optional<std::string> string_member(const nlohmann::json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The last component of `name` read as a path: trailing slashes and "."
// are not components; none when there is no component or it is "..".
std::optional<std::string_view> last_component(std::string_view name) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // The bound is inclusive so that an empty name or a trailing slash yields one last empty part,
  // which is skipped. "a/b/" gives "a", "b" and "", so the result is "b"; setting start to size +
  // 1 then ends the loop.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  // Only a final ".." is refused: "a/../b" still gives "b".
  if (last && *last == "..") return std::nullopt;
  return last;
}

}  // namespace

Error error(std::string_view code) { return Error{{"code", code}}; }

std::expected<Key, Error> key(std::string_view label, std::string_view id) { return jobs::key(label, id); }

std::string_view extension(Format format) { return format == Format::Mp4 ? "mp4" : "m4a"; }

// A member of the wrong type fails just like a missing one, and unknown members are ignored. Only
// the presence of "pages" is checked here; its content is passed on as it came.
std::expected<Operation, Error> read_operation(const nlohmann::json& body) {
  if (!body.is_object()) return std::unexpected(error("settings"));
  auto operation = string_member(body, "operation");
  auto id = string_member(body, "id");
  if (!operation || !id) return std::unexpected(error("settings"));
  if (*operation == "begin") {
    auto name = string_member(body, "name");
    auto format = string_member(body, "format");
    if (!name || !format || (*format != "m4a" && *format != "mp4")) return std::unexpected(error("settings"));
    return Begin{std::move(*id), std::move(*name), *format == "mp4" ? Format::Mp4 : Format::M4a};
  }
  if (*operation == "finish") {
    auto pages = body.find("pages");
    auto speed = body.find("speed");
    if (pages == body.end() || speed == body.end() || !speed->is_number()) return std::unexpected(error("settings"));
    return Finish{std::move(*id), *pages, speed->get<double>()};
  }
  if (*operation == "cancel") return Cancel{std::move(*id)};
  return std::unexpected(error("settings"));
}

Export::Export(fs::path folder_, fs::path destination_, fs::path encoder_, Format format_)
    : folder(std::move(folder_)), destination(std::move(destination_)), encoder(std::move(encoder_)), format(format_) {}

Export::~Export() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::expected<std::uint64_t, Error> Stages::reserve(const Key& key) {
  std::lock_guard lock(mutex_);
  // Placeholders count towards the capacity, so eight open dialogs are enough to refuse a ninth
  // begin.
  if (entries_.size() >= kCapacity || entries_.contains(key)) return std::unexpected(error("limit"));
  // Tokens tell apart two begins with the same id. If the begin with token 1 is cancelled while
  // its dialog is open and the id is begun again with token 2, the late answer to the first dialog
  // no longer matches in settle.
  const std::uint64_t token = next_token_++;
  entries_.emplace(key, Entry{nullptr, token});
  return token;
}

std::expected<std::shared_ptr<Export>, Error> Stages::settle(const Key& key, std::uint64_t token, const Make& make) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end() || found->second.exported || found->second.token != token) {
    return std::unexpected(error("cancelled"));
  }
  // The mutex is not recursive and is held here, so `make` must not call back into this table.
  auto made = make();
  // Two endings share this branch: an error, and a null export for a dismissed dialog. Both free
  // the key, and the caller tells them apart by the returned value.
  if (!made || !*made) {
    entries_.erase(found);
    return made;
  }
  found->second.exported = *made;
  return made;
}

std::shared_ptr<Export> Stages::find(const Key& key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : found->second.exported;
}

std::shared_ptr<Export> Stages::remove(const Key& key) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  // Moved out before the erase, so that if this is the last reference, the folder is deleted in
  // the caller, after the lock is released.
  auto exported = std::move(found->second.exported);
  entries_.erase(found);
  return exported;
}

void Stages::remove_if_holding(const Key& key, const std::shared_ptr<Export>& held) {
  std::shared_ptr<Export> removed;  // released after the lock
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  // Comparing pointers protects a successor: after a cancel, the same id may already belong to a
  // new placeholder or another export, which must stay.
  if (found != entries_.end() && found->second.exported == held) {
    removed = std::move(found->second.exported);
    entries_.erase(found);
  }
}

// A snapshot: an entry may be gone by the time the caller uses its key, so callers must accept a
// remove that finds nothing.
std::vector<Key> Stages::keys(const std::optional<std::string_view>& label) const {
  std::vector<Key> keys;
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_) {
    if (!label || key.label == *label) keys.push_back(key);
  }
  return keys;
}

std::size_t Stages::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool Stages::any_running() const {
  // The references are copied so that waiting on a phase lock, which publish holds during its
  // rename, does not block the whole table.
  std::vector<std::shared_ptr<Export>> held;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries_) {
      if (entry.exported) held.push_back(entry.exported);
    }
  }
  return std::ranges::any_of(held, [](const std::shared_ptr<Export>& exported) {
    // `phase` is the lock, not the value; it has to live until both comparisons are done.
    auto phase = exported->lock_phase();
    return exported->phase == Phase::Collecting || exported->phase == Phase::Encoding;
  });
}

Stages& stages() {
  static Stages table;
  return table;
}

Stages& stages_of(const framework::AppHandle& app) {
  if (auto* own = app.valid() ? app.try_state<Stages>() : nullptr) return *own;
  return stages();
}

// Candidates are tried in order and the first match wins, so PATH takes precedence over the
// configured folders. With PATH "/a::b:/c", the split gives "/a", "", "b" and "/c", of which only
// "/a" and "/c" are tried.
std::optional<fs::path> encoder(const base::Context& context) {
  std::vector<std::string> folders;
  if (auto path = context.environment.get("PATH")) {
    std::string_view rest = *path;
    for (;;) {
      auto end = rest.find(':');
      folders.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  folders.insert(folders.end(), context.tools.ffmpeg_folders.begin(), context.tools.ffmpeg_folders.end());
  for (const auto& folder : folders) {
    if (folder.empty() || folder.front() != '/') continue;
    fs::path candidate = fs::path(folder) / context.tools.ffmpeg_name;
    struct stat info{};
    // Any one of the owner, group or other execute bits is enough; whether this process may run
    // the file is not tested.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// "talks/intro/" as Mp4 gives "intro.mp4". A name that is blank, ".." or only slashes gives
// "rehearsal.mp4".
std::string suggested_file_name(std::string_view name, Format format) {
  std::string_view base;
  if (auto last = last_component(name)) base = base::trim(*last);
  if (base.empty()) base = kFallbackBaseName;
  return std::string(base::cut_scalars(base, kBaseNameLimit)) + "." + std::string(extension(format));
}

std::optional<fs::path> destination_of(const fs::path& answer) {
  if (answer.is_absolute()) return answer;
  constexpr std::string_view kScheme = "file://";
  std::string_view text = answer.native();
  if (text.size() < kScheme.size() || !base::equal_ignoring_ascii_case(text.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  text.remove_prefix(kScheme.size());
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, slash);
  if (!host.empty() && !base::equal_ignoring_ascii_case(host, "localhost")) return std::nullopt;
  auto path = text.substr(slash);
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name.
  path = path.substr(0, path.find_first_of("?#"));
  fs::path decoded = base::percent_decode(path);
  // A decoded "%00" would end the path early in system calls that take C strings, and so name a
  // different file.
  if (!decoded.is_absolute() || decoded.native().find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

fs::path temporary_root(const base::Environment& environment) {
  if (auto tmpdir = environment.get("TMPDIR"); tmpdir && !tmpdir->empty() && tmpdir->front() == '/') {
    return fs::path(*tmpdir);
  }
  return fs::path("/tmp");
}

std::string folder_name(std::uint64_t tag, std::string_view id) {
  return "vexa-media-" + std::to_string(::getpid()) + "-" + std::to_string(tag) + "-" + std::string(id);
}

namespace {

// The end of an export already out of the table: waits for a frame being
// written or a publish in its last step (the phase lock), then marks it and
// asks an encoding to end. Its folder goes with the last reference.
std::expected<void, Error> end_removed(const Key& key, const std::shared_ptr<Export>& exported) {
  auto phase = exported->lock_phase();
  const Phase was = exported->phase;
  // publish checks for Encoding and renames under this same lock, so whichever side gets it first
  // decides. A published export keeps its phase, and its file stays at the destination.
  if (was != Phase::Published) exported->phase = Phase::Cancelled;
  // Only an encoding has a job; asking in any other phase would leave a
  // marker that fails the finish of an export begun again with this id.
  if (was == Phase::Encoding) return jobs::cancel(key.label, key.request_id);
  return {};
}

using Removed = std::vector<std::pair<Key, std::shared_ptr<Export>>>;

// Takes the exports of `label` (every window's when none) out of the table;
// only the table's short lock is taken.
Removed take(Stages& table, const std::optional<std::string_view>& label) {
  Removed removed;
  for (const Key& key : table.keys(label)) {
    // A placeholder is removed too but yields null, so it is not listed; its open dialog later
    // settles as "cancelled".
    if (auto exported = table.remove(key)) removed.emplace_back(key, std::move(exported));
  }
  return removed;
}

void end_all(Removed& removed) {
  for (const auto& [key, exported] : removed) (void)end_removed(key, exported);
  removed.clear();  // the folders of frames go here, unless a frame or a finish still holds one
}

}  // namespace

std::expected<void, Error> cancel(Stages& table, const Key& key) {
  auto exported = table.remove(key);
  // An unknown key and a placeholder both count as success, so cancelling twice is harmless.
  if (!exported) return {};
  return end_removed(key, exported);
}

app::Reply dispatch(framework::AppHandle app, framework::Window window, app::CallRequest request) {
  if (const auto* frame = std::get_if<framework::Bytes>(&request.payload)) {
    return store_frame(stages_of(app), window.label(), *frame, request.headers);
  }
  auto operation = read_operation(std::get<nlohmann::json>(request.payload));
  if (!operation) return Outcome(std::unexpected(std::move(operation.error())));
  if (auto* begun = std::get_if<Begin>(&*operation)) return begin(app, window, std::move(*begun));
  if (auto* finished = std::get_if<Finish>(&*operation)) return finish(app, window, std::move(*finished));
  // With Begin and Finish ruled out, the variant can only hold Cancel, so this std::get cannot
  // throw.
  auto formed = key(window.label(), std::get<Cancel>(*operation).id);
  if (!formed) return Outcome(std::unexpected(std::move(formed.error())));
  if (auto cancelled = cancel(stages_of(app), *formed); !cancelled) return Outcome(std::unexpected(cancelled.error()));
  return Outcome(nullptr);
}

void forget(Stages& table, std::string_view label) {
  // Each export is ended before the next is removed, unlike take, which empties the table of them
  // first.
  for (const Key& key : table.keys(label)) (void)cancel(table, key);
}

void forget(std::string_view label) { forget(stages(), label); }

void forget(const framework::AppHandle& app, std::string_view label) {
  // Shared between the pool's task and this function, because the fallback below needs the same
  // list if the task is refused.
  auto removed = std::make_shared<Removed>(take(stages_of(app), label));
  if (removed->empty()) return;
  // The entries are gone already: a page loaded again begins afresh. Only
  // the wait for a frame being written and the removal of up to 512 frames
  // are left, for the blocking pool. A runtime that refuses them (it is
  // shutting down) leaves them to this thread, as does an application
  // without one.
  auto runtime = app::runtime_of(app);
  if (runtime) {
    auto started = runtime->spawn_blocking([removed] { end_all(*removed); });
    // A result not ready yet means the task was taken on, and a ready one with a value means it
    // already ran; only a ready failure falls through to the work here.
    if (!started.ready() || started.get()) return;
  }
  end_all(*removed);
}

void forget_all(Stages& table) {
  // Everything is removed before the first wait, so no later lookup finds an export that is still
  // queued to be ended.
  Removed removed = take(table, std::nullopt);
  end_all(removed);
}

}  // namespace quillora::speech::media
