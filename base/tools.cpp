/*
 * Finds the outside programs the application runs and builds their argument lists. platform()
 * starts from the defaults in ToolPaths and changes only what depends on the running executable
 * and the installed files, while standins() points programs into one folder without looking at the
 * disk. Context::from_process() joins the platform paths with an environment and a clock.
 * find_program() reads PATH from such an environment and leaves the search to
 * find_in_search_path(), which tests candidates with is_executable_file().
 */
#include "base/tools.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quillora::base {

namespace {

// The checkout this file was compiled from. The build says so: __FILE__ is
// relative when a compiler cache rewrites paths for sharing.
std::string built_from_checkout() { return QUILLORA_BUILT_FROM_CHECKOUT; }

// The folder of the running executable, or nothing when /proc cannot say.
std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.is_absolute()) return std::nullopt;
  return self.parent_path();
}

}  // namespace

std::vector<std::string> ToolCommand::argv(std::vector<std::string> args) const {
  std::vector<std::string> out;
  out.reserve(1 + leading_args.size() + args.size());
  out.push_back(program);
  out.insert(out.end(), leading_args.begin(), leading_args.end());
  // `args` is this call's own copy, so its strings can be moved; `leading_args` belongs to the
  // object and has to be copied.
  for (auto& arg : args) out.push_back(std::move(arg));
  return out;
}

ToolPaths ToolPaths::platform() {
  ToolPaths paths;
  paths.default_checkout = built_from_checkout();
  if (auto folder = executable_folder()) {
    paths.security_on_path = paths.security = (*folder / kSecurityAdapterName).string();
  }
  // The traditional netcat has no -U; the OpenBSD one speaks Unix sockets.
  if (is_executable_file("/usr/bin/nc.openbsd")) paths.nc = "/usr/bin/nc.openbsd";
  // The first installed shell wins; when none is found the default from the header stays.
  for (const char* shell : {"/bin/zsh", "/bin/bash", "/bin/sh"}) {
    if (is_executable_file(shell)) {
      paths.login_shell_fallback = shell;
      break;
    }
  }
  return paths;
}

ToolPaths ToolPaths::standins(const std::filesystem::path& folder) {
  auto at = [&](const char* name) { return (folder / name).string(); };
  ToolPaths paths;
  paths.curl_on_path = paths.curl = at("curl");
  paths.security_on_path = paths.security = at("security");
  paths.git = at("git");
  paths.npm_on_path = at("npm");
  paths.npm_fallbacks = {};
  paths.false_program = at("false");
  paths.sh = at("sh");
  paths.sleep = at("sleep");
  paths.nc = at("nc");
  paths.open = ToolCommand{at("open"), {}};
  paths.copy_tree = ToolCommand{at("ditto"), {}};
  paths.node_fixed = at("node");
  paths.node_fallbacks = {};
  paths.login_shell_fallback = at("zsh");
  return paths;
}

Context Context::from_process() {
  return Context{ToolPaths::platform(), Environment::process(), Clock::real()};
}

std::optional<std::filesystem::path> Context::home() const {
  auto value = environment.get_non_empty("HOME");
  if (!value) return std::nullopt;
  return std::filesystem::path(*value);
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  // A folder can pass the X_OK test too, so the file type has to be checked first.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // access() judges by the real user ID, not the effective one.
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_in_search_path(std::string_view name, std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path direct(name);
    if (is_executable_file(direct)) return direct;
    return std::nullopt;
  }
  std::size_t start = 0;
  // For "/a:/b" `start` takes the values 0, 3 and 6; 6 is past the size of 5 and ends the loop.
  while (start <= search_path.size()) {
    auto end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    auto folder = search_path.substr(start, end - start);
    if (!folder.empty()) {
      auto candidate = std::filesystem::path(folder) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name, const Environment& environment) {
  auto path = environment.get("PATH");
  // The view points into `path`, which lives until the search has returned.
  return find_in_search_path(name, path ? std::string_view(*path) : std::string_view());
}

}  // namespace quillora::base
