/*
 * Copies application data from the places named after the earlier identifier to those named after
 * the current one. `migrate` reads HOME, has `pairs` build the source and target paths, and gives
 * each pair whose source exists to `migrate_pair`, which skips a target that is present and
 * otherwise runs an outside copy tool. Outcomes are collected first, then the failures are written
 * out.
 */
#include "shell/release/identity.h"

#include <fmt/format.h>

#include <iostream>
#include <system_error>

#include "base/process.h"

namespace quillora::shell::release::identity {
namespace fs = std::filesystem;

namespace {

struct Place {
  std::string_view folder;
  std::string_view suffix;
};

constexpr Place kPlaces[] = {
    {"Application Support", ""},
    {"Caches", ""},
    {"WebKit", ""},
    {"Preferences", ".plist"},
};

// The copy tool's own output goes where the application's goes.
std::expected<void, std::string> copy(const base::Context& context, const Pair& pair) {
  base::Command command;
  // The program comes first in argv, which must not be empty: front() and begin() + 1 rely on it.
  auto argv = context.tools.copy_tree.argv({pair.earlier.string(), pair.current.string()});
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  command.env_base(context.environment);
  command.in = base::Stdio::inherit();
  command.out = base::Stdio::inherit();
  command.err = base::Stdio::inherit();
  auto child = base::spawn(command);
  if (!child) return std::unexpected(child.error().text);
  base::ExitStatus status = child->wait();
  if (status.success()) return {};
  // Without an exit code, the status's own text takes the place of the number.
  std::string how = status.code() ? std::to_string(*status.code()) : status.to_string();
  return std::unexpected(fmt::format("{} exited with {}", fs::path(command.program).filename().string(), how));
}

Outcome migrate_pair(const base::Context& context, const Pair& pair) {
  std::error_code error;
  // exists() follows links and says false for a dangling one, so is_symlink() is asked too: a link
  // at the target counts as present and is left alone.
  if (fs::exists(pair.current, error) || fs::is_symlink(pair.current, error)) return AlreadyPresent{pair.current};
  auto copied = [&]() -> std::expected<void, std::string> {
    fs::create_directories(pair.current.parent_path(), error);
    if (error) return std::unexpected(error.message());
    return copy(context, pair);
  }();
  if (copied) return Copied{pair.current};
  // Never leave half a copy: the next start tries again from scratch.
  fs::remove_all(pair.current, error);
  return Failed{pair.current, copied.error()};
}

}  // namespace

std::vector<Pair> pairs(const fs::path& library, std::string_view earlier, std::string_view current) {
  std::vector<Pair> out;
  for (const Place& place : kPlaces) {
    fs::path folder = library / place.folder;
    // With the earlier name "old", the first place gives Application Support/old and the last
    // Preferences/old.plist.
    out.push_back({folder / fmt::format("{}{}", earlier, place.suffix), folder / fmt::format("{}{}", current, place.suffix)});
  }
  return out;
}

std::vector<Outcome> migrate(const base::Context& context, std::ostream& errors) {
  auto home = context.environment.get("HOME");
  if (!home) return {};
  std::vector<Outcome> outcomes;
  for (const Pair& pair : pairs(fs::path(*home) / "Library", kEarlierIdentifier, kCurrentIdentifier)) {
    std::error_code error;
    // A place with no earlier data yields no outcome, so the result can hold fewer than four
    // entries.
    if (!fs::exists(pair.earlier, error)) continue;
    outcomes.push_back(migrate_pair(context, pair));
  }
  for (const Outcome& outcome : outcomes) {
    if (const auto* failed = std::get_if<Failed>(&outcome)) {
      errors << "Quillora could not copy its earlier data to " << failed->place.string() << ": " << failed->error
             << '\n';
    }
  }
  return outcomes;
}

void migrate() { migrate(base::Context::from_process(), std::cerr); }

}  // namespace quillora::shell::release::identity
