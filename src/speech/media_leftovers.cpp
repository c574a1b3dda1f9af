/*
 * Finds export folders left by processes that are gone and removes them. A strict parse of the
 * name yields the process id, and a folder is taken only when that id is another process's and its
 * writer is no longer alive. Listing comes first and removal second, both through one open
 * descriptor of the root.
 */
#include "speech/media_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process_liveness.h"
#include "base/staging.h"
#include "base/unique_fd.h"
#include "speech/jobs.h"

namespace quillora::speech::media {

namespace {

constexpr std::string_view kPrefix = "vexa-media-";

// A decimal number as std::to_string writes it: digits, no leading zero.
bool canonical_number(std::string_view text) {
  return !text.empty() && (text == "0" || text.front() != '0') &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `digits` is a canonical number already.
pid_t to_pid(std::string_view digits) {
  // from_chars leaves this at 0 when the digits do not fit a pid_t.
  pid_t pid = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  return pid;
}

}  // namespace

// The answer is a view into `name`, usable only as long as that text lives.
// "vexa-media-412-3-{id}" gives "412"; the id is all that follows the tag's dash, so dashes in it
// do not split it further.
std::optional<std::string_view> export_folder_pid(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const std::size_t pid_end = name.find('-');
  if (pid_end == std::string_view::npos) return std::nullopt;
  const std::string_view pid = name.substr(0, pid_end);
  const std::string_view rest = name.substr(pid_end + 1);
  const std::size_t tag_end = rest.find('-');
  if (tag_end == std::string_view::npos) return std::nullopt;
  if (!canonical_number(pid) || pid == "0" || !canonical_number(rest.substr(0, tag_end))) return std::nullopt;
  if (!jobs::valid_request_id(rest.substr(tag_end + 1))) return std::nullopt;
  return pid;
}

void remove_leftover_folders(const std::filesystem::path& root) {
  base::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  const std::string own_pid = std::to_string(::getpid());
  std::vector<std::string> names;
  {
    // closedir also closes the descriptor it was given, so a duplicate is listed and `folder`
    // stays open for the removals.
    const int listed = ::dup(folder.get());
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
      if (listed >= 0) ::close(listed);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      const auto pid = export_folder_pid(name);
      // Comparing as text is enough, since the parse admits one spelling per number.
      if (pid && *pid != own_pid && !base::writer_alive(to_pid(*pid), root / std::string(name))) names.emplace_back(name);
    }
    ::closedir(dir);
  }
  for (const auto& name : names) base::remove_owned_folder_at(folder.get(), name.c_str());
}

std::string staging_lead(std::string_view id) { return std::string(".vexa-rehearsal-").append(id); }

}  // namespace quillora::speech::media
