#pragma once

// Files written under a hidden name beside the file they will become, and
// the sweep that removes what a killed writer left of them.
//
// Every such write goes through `StagedFile`: created new (never through a
// link, never over an existing file), written, flushed, then renamed (or
// linked) to its final name. While the staged file exists its writer holds
// a lock on it, which the kernel drops when the writer dies however it
// dies; a sweep therefore tells a live write from a leftover even when the
// name carries no process id.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace quillora::base {

class StagedFile {
 public:
  // Creates `path` (O_CREAT|O_EXCL|O_NOFOLLOW, close-on-exec) with `mode`,
  // exactly whatever the umask unless `exact` is false, and takes the
  // writer's lock. Error: the errno; nothing is left behind.
  static std::expected<StagedFile, int> create(std::filesystem::path path, mode_t mode = 0600, bool exact = true);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the file unless it was given its final name.
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }
  // The descriptor for writing; -1 once closed.
  int fd() const { return fd_.get(); }

  std::expected<void, int> write(std::string_view bytes);
  // Flushes what was written (the data alone when `data_only`) unless
  // `sync` is false, then closes the descriptor, reporting a delayed write
  // error. The lock is kept until the file has its final name or is gone.
  std::expected<void, int> finish(bool sync = true, bool data_only = false);
  // Renames the file over `target`. The file must be finished.
  std::expected<void, int> rename_to(const std::filesystem::path& target);
  // Gives the file the name `target` only when nothing is there yet
  // (EEXIST otherwise); the staged name goes either way.
  std::expected<void, int> link_to(const std::filesystem::path& target);
  // Removes the file now.
  void discard() noexcept;
  // Lets the file and its name be: the caller gave it another name, or
  // removes it in a way of its own.
  void disown() noexcept { release(); }

 private:
  StagedFile(std::filesystem::path path, UniqueFd fd, UniqueFd lock)
      : path_(std::move(path)), fd_(std::move(fd)), lock_(std::move(lock)) {}
  void release() noexcept;

  std::filesystem::path path_;
  UniqueFd fd_;
  // A second descriptor of the same open file: the lock lives as long as
  // any of them, so closing `fd_` to learn of write errors keeps it.
  UniqueFd lock_;
};

// "{prefix}{pid}-{n}{suffix}": this process's id, and a number no other
// staged name of this process has had. For names in our own private
// folders; beside a user's file use `beside_staging_name`.
std::string staging_name(std::string_view prefix, std::string_view suffix);

// The shape of a staged name: `prefix`, then "-"-separated `fields`, then
// `suffix`. A field "#" is a decimal number, "@" a decimal number that is
// the writer's process id, "%" the 16 lower-case hex digits of a random
// value, and any other field a word that must match. "*" stands for any
// non-empty text: as the whole last field, or at the start of the first
// field, followed there by the text that must end it (the other fields are
// then counted from the end of the name).
struct StagingPattern {
  std::string_view prefix;
  std::string_view fields;
  std::string_view suffix;
};

// True when `name` has the shape of `pattern`; `writers` then holds the
// texts of its "@" fields.
bool matches_staging(std::string_view name, const StagingPattern& pattern, std::vector<std::string_view>* writers);

// Every file staged beside a user's file (a deck, an export, another
// application's settings) is named "{lead}-quillora-{pid}-{random}.part":
// the lead says what it is for and starts with a dot, so the file stays
// hidden; the marker, the writer's id and 64 random bits make a name that
// no person types and no other user can foresee. Only names of this shape
// (and, at the start, of the earlier ones below) are ever swept from such
// a folder.
inline constexpr StagingPattern kBesideUserFile{".", "*-quillora-@-%", ".part"};

// Every shape the start-up sweep takes beside a user's file: the one
// above, and the exact names earlier versions staged under there, so that
// what a write killed before an upgrade left goes too, by the same rules:
//   ".{file}.tmp-{pid}-{n}.part"     any file replaced in one step
//   ".{file}.saveas-{n}-{pid}.part"  a deck saved under a new name
//   ".vexa-rehearsal-{id}.part"      a rehearsal export (no writer's id: its
//                                    lock and its age tell)
//   ".quillora-mcp-{pid}-{n}.tmp"    an agent application's settings
inline constexpr StagingPattern kSweptBesideUserFile[] = {
    kBesideUserFile,
    {".", "*.tmp-@-#", ".part"},
    {".", "*.saveas-#-@", ".part"},
    {".vexa-rehearsal-", "*", ".part"},
    {".quillora-mcp-", "@-#", ".tmp"},
};

// A fresh name of that shape for `lead` (which starts with a dot). Error:
// the errno of the random source.
std::expected<std::string, int> beside_staging_name(std::string_view lead);

// Removes from `folder` the regular files owned by this user that have
// one of `patterns` and that no live writer holds: every "@" field names a
// process that is gone (none, or one started after the file last changed),
// and no process holds the writer's lock. A pattern without "@" relies on
// the lock, and also wants the file unchanged for a few seconds. Each name
// is looked at and removed relative to the listed folder, never through a
// link; errors are ignored (a leftover is hidden, and looked at again on
// the next start).
void remove_stale_staged(const std::filesystem::path& folder, std::span<const StagingPattern> patterns);

// The same for scratch folders whose name has one of `patterns` with an
// "@" field: a real folder owned by this user whose writers are all gone is
// removed with everything in it, never through a link.
void remove_stale_folders(const std::filesystem::path& folder, std::span<const StagingPattern> patterns);

// Where staged writes beside users' files are under way, so that a start
// after a crash finds what they left even in a folder no other list leads
// to (a Save As into a folder that holds no recent deck). One small file
// per folder with writes in flight, in a private folder: made before the
// first staged file there, holding the folder's path and the writer's
// lock, removed once the last write there that overlapped it has renamed
// or removed its staged file. A folder saved to again and again is noted
// once at a time, and swept once after a crash.
class StagingJournal {
 public:
  // Keeps the folder noted while it (or a copy of it) lives.
  using Note = std::shared_ptr<const StagedFile>;

  explicit StagingJournal(std::filesystem::path folder)
      : folder_(std::move(folder)), notes_(std::make_shared<Notes>()) {}

  const std::filesystem::path& folder() const { return folder_; }

  // Notes that a staged write begins in the folder `where`; the note goes
  // when the last value returned for that folder (by this journal or a
  // copy of it) is gone. Null when no note could be made: the write goes
  // on (a leftover is hidden, a failed save is not), and only the next
  // start may not look there.
  Note note(const std::filesystem::path& where) const;

  // Calls `visit` with the folder of every note whose writer is gone, then
  // removes that note. Notes of writes in flight stay.
  void sweep(const std::function<void(const std::filesystem::path&)>& visit) const;

 private:
  // The notes this process holds, by folder; a note that went is expired.
  struct Notes {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<const StagedFile>> by_folder;
  };

  std::filesystem::path folder_;
  std::shared_ptr<Notes> notes_;
};

// Removes the entry `name` of the open folder `parent` when it is a real
// folder (not a link) owned by this user, with everything in it. Nothing
// is followed through a link; errors are ignored.
void remove_owned_folder_at(int parent, const char* name);

}  // namespace quillora::base
