/*
 * Builds a throwaway folder tree for one test and turns failures into exceptions, so that the test
 * stops at once. Construction settles the root in canonical form first and then makes the home
 * folder below it, which the other methods rely on. Names given to the methods that write, read or
 * inspect pass through path(), which anchors them at the root.
 */
#include "support/temp_home.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace quillora::test {

namespace fs = std::filesystem;

namespace {

base::TempDir make_root() {
  auto dir = base::TempDir::create("quillora-test-");
  if (!dir) throw std::runtime_error(dir.error());
  // Resolve links in the system folder (/tmp may be one) so paths the code
  // under test canonicalises compare equal to ours.
  std::error_code ec;
  fs::path canonical = fs::canonical(dir->path(), ec);
  if (ec || canonical == dir->path()) return std::move(*dir);
  // The first handle gives up the folder before a second one adopts it under its resolved name;
  // with two owners the folder would be removed twice.
  dir->release();
  return base::TempDir::adopt(canonical);
}

}  // namespace

TempHome::TempHome() : dir_(make_root()) {
  if (::mkdir(home().c_str(), 0700) != 0) {
    throw std::runtime_error(base::path_error(home(), errno));
  }
}

base::Environment TempHome::environment(const std::vector<fs::path>& path_first) const {
  std::string search;
  for (const fs::path& folder : path_first) search += folder.string() + ":";
  search += "/usr/bin:/bin";
  base::Environment environment;
  environment.set("HOME", home().string()).set("PATH", search).set("LANG", "C");
  return environment;
}

fs::path TempHome::path(const fs::path& relative) const {
  if (relative.is_relative()) return root() / relative;
  // Compares whole components: with a root of /tmp/q, the path /tmp/qx/f already differs at q
  // against qx and is refused, where a plain string prefix would let it through.
  auto [end, _] = std::mismatch(root().begin(), root().end(), relative.begin(), relative.end());
  if (end != root().end()) throw std::invalid_argument(fmt::format("{} is outside {}", relative.string(), root().string()));
  return relative;
}

fs::path TempHome::write_file(const fs::path& relative, std::string_view content, mode_t mode) const {
  fs::path full = path(relative);
  fs::create_directories(full.parent_path());
  ::unlink(full.c_str());
  // Creating anew needs a free name, hence the unlink before it: a second write replaces the file,
  // and a symbolic link there is dropped instead of written through.
  auto fd = base::open_private_file(full, base::PrivateOpen::kCreateNew);
  if (!fd) throw std::runtime_error(fd.error());
  if (auto written = base::write_all(fd->get(), content); !written) {
    throw std::runtime_error(base::path_error(full, written.error()));
  }
  if (::fchmod(fd->get(), mode) != 0) throw std::runtime_error(base::path_error(full, errno));
  return full;
}

fs::path TempHome::make_dir(const fs::path& relative, mode_t mode) const {
  fs::path full = path(relative);
  fs::create_directories(full);
  if (::chmod(full.c_str(), mode) != 0) throw std::runtime_error(base::path_error(full, errno));
  return full;
}

std::string TempHome::read_file(const fs::path& relative) const {
  fs::path full = path(relative);
  auto content = base::read_file(full);
  if (!content) throw std::runtime_error(content.error().message);
  return std::move(*content);
}

mode_t TempHome::mode_of(const fs::path& relative) const {
  fs::path full = path(relative);
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) throw std::runtime_error(base::path_error(full, errno));
  return st.st_mode & 07777;
}

}  // namespace quillora::test
