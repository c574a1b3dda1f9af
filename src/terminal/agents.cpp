#include "terminal/agents.h"

#include <sys/stat.h>

#include "base/text.h"

namespace quillora::terminal::agents {

namespace {

constexpr std::string_view kNotAvailable = "not-available";
constexpr std::array<std::string_view, 3> kWords{"claude", "codex", "gemini"};

// Typed into a shell, these would end the quoted word or the line, or be
// taken by the terminal's line discipline as editing keys.
bool typeable_folder(std::string_view folder) {
  if (folder.empty() || folder.front() != '/') return false;
  if (!base::is_valid_utf8(folder)) return false;
  if (folder.find('\\') != std::string_view::npos) return false;
  return !base::contains_control(folder);
}

}  // namespace

std::string_view command_word(AgentCli tool) { return kWords[static_cast<std::size_t>(tool)]; }

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::vector<AgentCli> installed(std::string_view search_path) {
  std::vector<std::filesystem::path> folders;
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view entry = search_path.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
    start = end + 1;
  }
  std::vector<AgentCli> found;
  for (AgentCli tool : kAgentClis) {
    for (const auto& folder : folders) {
      if (is_executable_file(folder / command_word(tool))) {
        found.push_back(tool);
        break;
      }
    }
  }
  return found;
}

std::expected<std::string, std::string> launch_line(std::string_view folder, AgentCli tool) {
  if (!typeable_folder(folder)) return std::unexpected(std::string(kNotAvailable));
  std::string line = "cd ";
  line += base::shell_quote(folder);
  line += " && ";
  line += command_word(tool);
  line += '\r';
  return line;
}

nlohmann::ordered_json to_json(const std::vector<AgentCli>& tools) {
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  for (AgentCli tool : tools) names.push_back(std::string(command_word(tool)));
  return names;
}

}  // namespace quillora::terminal::agents

std::expected<quillora::terminal::agents::AgentCli, std::string>
quillora::base::ValueReader<quillora::terminal::agents::AgentCli>::read(const nlohmann::json& value) {
  using quillora::terminal::agents::AgentCli;
  auto index = base::read_variant(value, {"claude", "codex", "gemini"});
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<AgentCli>(*index);
}
