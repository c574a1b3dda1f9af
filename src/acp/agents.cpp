/*
 * Turns the agent choice into JSON and back, keeps it in a private file and works out which
 * program it starts. Loading runs from file to text to strict JSON to the ValueReader
 * specialisations at the end, then checks the custom agent; a failure on the way gives the default
 * choice. Saving goes the other way, through a staged sibling renamed over the file. Programs are
 * checked on disk again at each resolve, since one can vanish after it was kept. Nothing is
 * remembered between calls.
 */
#include "acp/agents.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "base/staging.h"
#include "terminal/agents.h"

namespace quillora::acp::agents {

namespace {

namespace fs = std::filesystem;
using base::json;
using base::ordered_json;

// Indexed by the value of Choice, so the order must match the enum: kCustom is 2, "custom". These
// strings are also the stored form, and the Choice reader below repeats them in the same order.
constexpr std::array<std::string_view, 3> kChoiceNames{"off", "antigravity", "custom"};
constexpr std::string_view kPresetProgram = "agy";
constexpr std::string_view kPresetArgument = "acp";

constexpr char kCustomProgram[] = "acp-custom-program";
constexpr char kCustomArgs[] = "acp-custom-args";
// Nothing to start has been chosen, as opposed to the next code: something was chosen but its
// program is not there.
constexpr char kNotConfigured[] = "acp-not-configured";
constexpr char kNotInstalled[] = "acp-not-installed";

// Looks at the text alone: "/opt/x" passes, "opt/x" and an empty path do not, and ".." is not
// resolved.
bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool plain_args(const std::vector<std::string>& args) {
  if (args.size() > kMaxArgs) return false;
  for (const auto& arg : args) {
    if (!plain(arg)) return false;
  }
  return true;
}

// What a stored custom agent must be to be read back at all; whether the
// program can still run is asked when an agent starts.
bool readable_custom(const CustomAgent& agent) {
  // Looser than custom(): a program missing from the disk for now must not cost the user the kept
  // choice.
  return absolute(agent.program) && plain(agent.program) && plain_args(agent.args);
}

// Each save names its own temporary file, so two saves never share one.
// The temporary's names: ".agent-{pid}-{n}.tmp".
constexpr base::StagingPattern kStaging{".agent-", "@-#", ".tmp"};

std::string system_error(const fs::path& path, int code) {
  return fmt::format("{}: {}", path.string(), std::strerror(code));
}

}  // namespace

std::string_view choice_name(Choice choice) { return kChoiceNames[static_cast<std::size_t>(choice)]; }

// With a single preset the argument is ignored; a second one needs a real mapping here.
std::string_view preset_name(Preset) { return kChoiceNames[1]; }

ordered_json to_json(const CustomAgent& agent) { return {{"program", agent.program}, {"args", agent.args}}; }

ordered_json to_json(const Stored& stored) {
  // The custom agent is written whichever choice is active, and as null when there is none.
  return {{"choice", choice_name(stored.choice)},
          {"custom", stored.custom ? to_json(*stored.custom) : ordered_json(nullptr)}};
}

ordered_json to_json(const std::vector<Preset>& presets) {
  ordered_json names = ordered_json::array();
  for (Preset preset : presets) names.push_back(preset_name(preset));
  return names;
}

std::string serialise(const Stored& stored) { return base::dump_lossy(to_json(stored), 2); }

std::optional<Stored> parse(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::nullopt;
  auto value = base::parse_strict(text);
  if (!value) return std::nullopt;
  auto stored = base::read_value<Stored>(*value);
  if (!stored) return std::nullopt;
  // Checked even when another choice is active: one bad custom agent discards the whole content. A
  // "custom" choice without an agent passes here and is caught by resolve().
  if (stored->custom && !readable_custom(*stored->custom)) return std::nullopt;
  return std::move(*stored);
}

Stored load(const fs::path& folder) {
  // Not blocking on a named pipe, not following a link, only our own file
  // that nobody else may read: anything else is ignored.
  auto text = base::read_private_file(folder / kFileName, kMaxFileBytes, 0077);
  if (!text) return {};
  return parse(*text).value_or(Stored{});
}

std::expected<void, std::string> save(const fs::path& folder, const Stored& stored) {
  if (auto made = base::create_private_dir(folder); !made) return made;
  std::string bytes = serialise(stored);

  // In the same folder as the target, so the rename stays within one filesystem and replaces the
  // old file in one step.
  const fs::path temporary = folder / base::staging_name(kStaging.prefix, kStaging.suffix);
  auto staged = base::StagedFile::create(temporary, 0600);
  if (!staged) return std::unexpected(system_error(temporary, staged.error()));
  if (auto written = staged->write(bytes); !written) return std::unexpected(system_error(temporary, written.error()));
  // Comes before the rename, so a file whose writing failed never gets the real name.
  if (auto synced = staged->finish(); !synced) return std::unexpected(system_error(temporary, synced.error()));
  if (auto renamed = staged->rename_to(folder / kFileName); !renamed) {
    return std::unexpected(system_error(temporary, renamed.error()));
  }
  return {};
}

void remove_leftovers(const fs::path& folder) {
  const base::StagingPattern patterns[] = {kStaging};
  base::remove_stale_staged(folder, patterns);
}

// Counts bytes, not characters: 341 three-byte characters fit, 342 do not. A NUL would cut the
// text short wherever it is passed on as a C string.
bool plain(std::string_view text) { return text.size() <= kMaxTextBytes && text.find('\0') == std::string_view::npos; }

std::expected<CustomAgent, std::string> custom(std::string_view program, std::vector<std::string> args) {
  // The text checks come first, so the disk is only asked about a well-formed absolute path.
  bool program_ok = !program.empty() && program.size() <= kMaxTextBytes && !base::contains_control(program) &&
                    absolute(program) && terminal::agents::is_executable_file(fs::path(program));
  if (!program_ok) return std::unexpected(kCustomProgram);
  if (!plain_args(args)) return std::unexpected(kCustomArgs);
  return CustomAgent{std::string(program), std::move(args)};
}

std::optional<fs::path> find(std::string_view search_path) {
  std::size_t start = 0;
  // For "/a:/b" (size 5) start goes 0, 3, 6: the last entry ends at the size, and stepping past it
  // ends the loop.
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view entry = search_path.substr(start, end - start);
    // Empty and relative entries would depend on the current folder, so they are skipped.
    if (absolute(entry)) {
      fs::path candidate = fs::path(entry) / kPresetProgram;
      if (terminal::agents::is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<Preset> installed(std::string_view search_path) {
  if (find(search_path)) return {Preset::kAntigravity};
  return {};
}

std::expected<Resolved, std::string> resolve(const Stored& stored, std::string_view search_path) {
  switch (stored.choice) {
    case Choice::kOff:
      return std::unexpected(kNotConfigured);
    case Choice::kAntigravity: {
      auto program = find(search_path);
      if (!program) return std::unexpected(kNotInstalled);
      return Resolved{std::move(*program), {std::string(kPresetArgument)}};
    }
    case Choice::kCustom:
      if (!stored.custom) return std::unexpected(kNotConfigured);
      // Asked again at each start, because the program may have been removed or lost its execute
      // permission since it was entered.
      if (!terminal::agents::is_executable_file(fs::path(stored.custom->program))) {
        return std::unexpected(kNotInstalled);
      }
      return Resolved{fs::path(stored.custom->program), stored.custom->args};
  }
  return std::unexpected(kNotConfigured);
}

}  // namespace quillora::acp::agents

namespace quillora::base {

using acp::agents::Choice;
using acp::agents::CustomAgent;
using acp::agents::Stored;

std::expected<Choice, std::string> ValueReader<Choice>::read(const nlohmann::json& value) {
  // The position in this list becomes the enum value, so both must keep the same order.
  auto index = read_variant(value, {"off", "antigravity", "custom"});
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Choice>(*index);
}

std::expected<CustomAgent, std::string> ValueReader<CustomAgent>::read(const nlohmann::json& value) {
  RecordReader record(value, "struct CustomAgent", {"program", "args"});
  CustomAgent agent;
  record.field("program", agent.program);
  record.field("args", agent.args);
  // The field reads are not checked one by one; a failure surfaces here, before a partly filled
  // agent can be returned.
  if (auto done = record.finish(); !done) return std::unexpected(done.error());
  return agent;
}

std::expected<Stored, std::string> ValueReader<Stored>::read(const nlohmann::json& value) {
  RecordReader record(value, "struct Stored", {"choice", "custom"});
  Stored stored;
  record.field("choice", stored.choice);
  record.field("custom", stored.custom);
  if (auto done = record.finish(); !done) return std::unexpected(done.error());
  return stored;
}

}  // namespace quillora::base
