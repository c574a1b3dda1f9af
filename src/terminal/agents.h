#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_serde.h"

// The agent command-line tools a terminal can start, where they are found
// and the line that starts one of them in a folder.
namespace quillora::terminal::agents {

enum class AgentCli { kClaude, kCodex, kGemini };

// Every tool, in the order they are looked for and listed.
inline constexpr std::array<AgentCli, 3> kAgentClis{AgentCli::kClaude, AgentCli::kCodex, AgentCli::kGemini};

// The tool's name on the page and the word typed to start it: "claude".
[[nodiscard]] std::string_view command_word(AgentCli tool);

// A regular file, symbolic links followed, with at least one execute bit
// (owner, group or other). Whether this user may run it is not asked:
// the shell that types the tool's name decides that.
[[nodiscard]] bool is_executable_file(const std::filesystem::path& path);

// The tools that are executable files in some absolute folder of
// `search_path` (":"-separated; empty and relative entries are ignored),
// in the order of `kAgentClis`.
[[nodiscard]] std::vector<AgentCli> installed(std::string_view search_path);

// "cd '<folder>' && <tool>\r": the line a terminal types to start `tool` in
// `folder`; a folder with any byte but letters, digits, non-ASCII
// characters and " /._+,@=:-" is spelled "$(printf '…')" with those bytes as
// octal escapes, so that its name is harmless in any quote. "not-available" for a folder that is not absolute UTF-8 or that
// holds a backslash or a control character (C1 included), since such a
// folder cannot be typed safely.
[[nodiscard]] std::expected<std::string, std::string> launch_line(std::string_view folder, AgentCli tool);

// The names as the page lists them.
[[nodiscard]] nlohmann::ordered_json to_json(const std::vector<AgentCli>& tools);

}  // namespace quillora::terminal::agents

template <>
struct quillora::base::ValueReader<quillora::terminal::agents::AgentCli> {
  static std::expected<quillora::terminal::agents::AgentCli, std::string> read(const nlohmann::json& value);
};
