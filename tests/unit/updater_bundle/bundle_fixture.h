#pragma once

// Small application bundles in a test's temporary folder: an executable
// carrying a revision marker and a few files, and a way to tell which of two
// bundles a folder holds, whole.

#include <filesystem>
#include <map>
#include <string>

#include "base/files.h"
#include "support/standin.h"
#include "support/temp_home.h"
#include "updater_bundle/layout.h"

namespace quillora::updater_bundle::testing_support {

namespace fs = std::filesystem;

// Writes a bundle at `relative` whose files all name `version`.
inline fs::path make_bundle(const test::TempHome& temp, const fs::path& relative, const std::string& version) {
  const fs::path bundle = temp.path(relative);
  temp.write_file(bundle / kBundleExecutable, "#!/bin/sh\n# QUILLORA_NATIVE_BUILD_SHA=" + version + '\0', 0755);
  temp.write_file(bundle / "Contents/Resources/runtime/version.txt", version);
  temp.write_file(bundle / "Contents/Resources/runtime/dist/index.html", "<p>" + version + "</p>");
  temp.write_file(bundle / "Contents/Info.txt", version);
  return bundle;
}

// A copy tool that fails, or any other stand-in that only exits with `code`.
inline test::StandinReply exiting(int code) {
  test::StandinReply reply;
  reply.exit_code = code;
  return reply;
}

// Every regular file below `folder` with its content, by relative path.
inline std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) {
      auto content = base::read_file(it->path());
      files[fs::relative(it->path(), folder).string()] = content ? *content : "<unreadable>";
    }
  }
  return files;
}

// Every entry of `folder` whose name begins with ".".
inline std::vector<std::string> hidden_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with('.')) names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace quillora::updater_bundle::testing_support
