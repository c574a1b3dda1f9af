#pragma once

// Which coding agent a window's agent panel starts, and how that choice is
// kept: nothing, the built-in preset, or a program the user entered. The
// choice lives in "agent.json" in the agent folder.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quillora::acp::agents {

enum class Choice { kOff, kAntigravity, kCustom };

// The user's own agent program and its arguments.
struct CustomAgent {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const CustomAgent&) const = default;
};

// The kept choice. The custom agent stays while another choice is active.
struct Stored {
  Choice choice = Choice::kOff;
  std::optional<CustomAgent> custom;
  bool operator==(const Stored&) const = default;
};

// The built-in agents: the one preset is "agy" on the login PATH.
enum class Preset { kAntigravity };

// What to start: a program and its arguments.
struct Resolved {
  std::filesystem::path program;
  std::vector<std::string> args;
  bool operator==(const Resolved&) const = default;
};

inline constexpr std::string_view kFileName = "agent.json";
inline constexpr std::size_t kMaxFileBytes = 65'536;
inline constexpr std::size_t kMaxTextBytes = 1'024;
inline constexpr std::size_t kMaxArgs = 32;

[[nodiscard]] std::string_view choice_name(Choice choice);
[[nodiscard]] std::string_view preset_name(Preset preset);

base::ordered_json to_json(const CustomAgent& agent);
base::ordered_json to_json(const Stored& stored);
base::ordered_json to_json(const std::vector<Preset>& presets);

// The file's content: two-space indentation, no final line feed.
[[nodiscard]] std::string serialise(const Stored& stored);
// Reads the file's content; none for anything malformed or unsafe.
[[nodiscard]] std::optional<Stored> parse(std::string_view text);

// The kept choice in `folder`; the default for any failure, silently. A
// file that is not a private regular file of ours (a link, a named pipe,
// readable by others) counts as a failure and never blocks.
[[nodiscard]] Stored load(const std::filesystem::path& folder);
// Writes the choice through a temporary sibling; on failure the file is
// as it was and no temporary is left.
std::expected<void, std::string> save(const std::filesystem::path& folder, const Stored& stored);

// Removes the temporaries that saves killed in the middle left in `folder`.
void remove_leftovers(const std::filesystem::path& folder);

// At most 1024 bytes and no NUL byte.
[[nodiscard]] bool plain(std::string_view text);
// A custom agent the user entered, checked: "acp-custom-program" or
// "acp-custom-args".
[[nodiscard]] std::expected<CustomAgent, std::string> custom(std::string_view program,
                                                             std::vector<std::string> args);

// The preset's program: the first "agy" that is an executable file in an
// absolute folder of `search_path`.
[[nodiscard]] std::optional<std::filesystem::path> find(std::string_view search_path);
[[nodiscard]] std::vector<Preset> installed(std::string_view search_path);
// What `stored` starts on `search_path`: "acp-not-configured" or
// "acp-not-installed" when nothing can.
[[nodiscard]] std::expected<Resolved, std::string> resolve(const Stored& stored, std::string_view search_path);

}  // namespace quillora::acp::agents

template <>
struct quillora::base::ValueReader<quillora::acp::agents::Choice> {
  static std::expected<quillora::acp::agents::Choice, std::string> read(const nlohmann::json& value);
};

template <>
struct quillora::base::ValueReader<quillora::acp::agents::CustomAgent> {
  static std::expected<quillora::acp::agents::CustomAgent, std::string> read(const nlohmann::json& value);
};

template <>
struct quillora::base::ValueReader<quillora::acp::agents::Stored> {
  static std::expected<quillora::acp::agents::Stored, std::string> read(const nlohmann::json& value);
};
