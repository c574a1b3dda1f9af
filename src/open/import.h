#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "framework/core/app.h"
#include "session/launcher.h"

// Files that are not decks become documents first: Markdown, LaTeX Beamer
// and HTML slides are converted by the command-line tool's importer into a
// new deck, presentations and PDF files imported into a new package. The
// user chooses where the new file goes; the source is only read.
namespace quillora::open::import {

inline constexpr std::string_view kScratchPrefix = "quillora-import-";

// The temporary folder of one package import, removed with everything in
// it when the value goes away (a failed removal is ignored).
class ImportScratch {
 public:
  // Creates `path` with mode 0700; its parent must exist and it must not.
  // Error: "{path}: {reason}".
  static std::expected<ImportScratch, std::string> create(const std::filesystem::path& path);
  ImportScratch(ImportScratch&& other) noexcept;
  ImportScratch& operator=(ImportScratch&&) = delete;
  ImportScratch(const ImportScratch&) = delete;
  ImportScratch& operator=(const ImportScratch&) = delete;
  ~ImportScratch();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  void remove() noexcept;

 private:
  explicit ImportScratch(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// A free name beside `source` for the new file: "{stem}.{ext}", then
// "{stem}-imported.{ext}", then "-imported-2" … "-imported-99", falling
// back to "{stem}-imported.{ext}" when all are taken. The stem is
// "imported" when the source's is empty or not UTF-8.
std::string suggest_import_name(const std::filesystem::path& source, std::string_view extension);

// Runs the importer on `source` and answers the deck text it printed. A
// request of `stop` ends the importer (its whole group) and the call.
std::expected<std::string, std::string> convert_source_with_cli(const session::Launcher& launcher,
                                                                const std::filesystem::path& source,
                                                                std::stop_token stop = {});

// Converts `source` into a deck where the user chooses and opens it.
// Cancelling is a success.
std::expected<void, std::string> convert_and_open(const framework::AppHandle& app,
                                                  const std::optional<std::string>& label,
                                                  const std::filesystem::path& source);

// Imports `source` into a package where the user chooses and opens it. The
// scratch folder goes in `temp_root` (the system's temporary folder by
// default). Cancelling is a success.
std::expected<void, std::string> import_package_path(const framework::AppHandle& app,
                                                     const std::optional<std::string>& label,
                                                     const std::filesystem::path& source);
std::expected<void, std::string> import_package_path(const framework::AppHandle& app,
                                                     const std::optional<std::string>& label,
                                                     const std::filesystem::path& source,
                                                     const std::filesystem::path& temp_root);

}  // namespace quillora::open::import
