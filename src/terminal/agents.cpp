#include "terminal/agents.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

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

// Bytes that mean nothing to a shell wherever they stand: inside or
// outside quotes of either kind, at the start of a word or within it.
bool plain_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return true;  // part of a non-ASCII character
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" /._+,@=:-").find(c) != std::string_view::npos;
}

// The folder as one word that also stays harmless when the shell reads it
// inside a quote the user left open (the launch line interrupts the shell
// first, but one that ignores the interrupt would join the lines): plain
// folders in single quotes, others spelled by printf with every other byte
// as an octal escape, so that no quote, ";" or "$" of the name is ever
// typed.
std::string folder_word(std::string_view folder) {
  if (std::ranges::all_of(folder, plain_byte)) return base::shell_quote(folder);
  std::string word = "\"$(printf '";
  for (char c : folder) {
    if (plain_byte(c)) {
      word += c;
    } else {
      word += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
    }
  }
  word += "')\"";
  return word;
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
  line += folder_word(folder);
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
