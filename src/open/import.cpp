/*
 * Converts a source file by running the command-line importer as a child process, then writes the
 * result where the user chose and opens it. Both flows make the source path canonical, ask for the
 * destination and only then start the importer, so a cancelled dialog costs no conversion. A deck
 * comes back as text on the importer's output, while a package is written into a scratch folder
 * and read back from there. The destination is written only after the importer has succeeded, and
 * failures travel back as message texts.
 */
#include "open/import.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "app/desktop.h"
#include "app/runtime.h"
#include "base/files.h"
#include "base/process.h"
#include "base/staging.h"
#include "base/text.h"
#include "framework/core/dialogs.h"
#include "open/file_kind.h"
#include "open/open.h"
#include "open/vexa_save.h"
#include "present/atomic.h"

namespace quillora::open::import {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImporterScript = "vexa";
constexpr int kMaxSuffix = 99;
// A deck's text is far smaller; the caps only keep a runaway importer from
// filling the memory.
constexpr std::size_t kImportedTextCap = std::size_t{256} << 20;
constexpr std::size_t kImporterMessageCap = std::size_t{1} << 20;
constexpr std::string_view kStopped = "the application is quitting";

std::string usable_stem(const fs::path& source) {
  const std::string stem = source.stem().native();
  if (stem.empty() || !base::is_valid_utf8(stem)) return "imported";
  return stem;
}

bool nothing_at(const fs::path& path) {
  // lstat does not follow links, so a dangling symlink still counts as a taken name.
  struct stat info {};
  // A name whose information cannot be read counts as free.
  return ::lstat(path.c_str(), &info) != 0;
}

std::string system_error_text(int code) { return std::strerror(code); }

// The importer's own message when it failed: its error stream, else its
// output, trimmed; else a sentence naming the kind of file.
std::string failure_message(const base::Output& output, std::string_view noun) {
  std::string err = base::decode_lossy(output.err);
  if (auto trimmed = base::trim(err); !trimmed.empty()) return std::string(trimmed);
  std::string out = base::decode_lossy(output.out);
  if (auto trimmed = base::trim(out); !trimmed.empty()) return std::string(trimmed);
  return fmt::format("Could not convert {} to Vexa.", noun);
}

// Runs node on the script beside the CLI, as in "node <folder>/vexa import <source>" followed by
// `extra`, and blocks until it ends. Output is answered only from a run that was not stopped,
// succeeded and was not cut short.
std::expected<base::Output, std::string> run_importer(const session::Launcher& launcher, const fs::path& source,
                                                      std::vector<std::string> extra, std::stop_token stop) {
  std::string_view noun = open::noun(classify_open_path(source));
  std::vector<std::string> args{(launcher.cli.parent_path() / kImporterScript).string(), "import", source.string()};
  for (auto& arg : extra) args.push_back(std::move(arg));
  base::Command command(launcher.node.string(), std::move(args));
  // With null input, an importer that reads its standard input meets the end at once instead of
  // waiting.
  command.in = base::Stdio::null();
  auto output = base::run(command, {.stdout_cap = kImportedTextCap + 1, .stderr_cap = kImporterMessageCap,
                                    .stop = std::move(stop)});
  if (!output) return std::unexpected(fmt::format("Could not run the importer for this {}: {}", noun, output.error().text));
  // Tested before the exit status: a stopped importer has usually not succeeded either, and would
  // otherwise be reported with whatever it had printed so far.
  if (output->stopped) return std::unexpected(fmt::format("Could not run the importer for this {}: {}", noun, kStopped));
  if (!output->status.success()) return std::unexpected(failure_message(*output, noun));
  // Cut short, the text would be a different deck: refuse it whole.
  if (output->out_truncated) {
    return std::unexpected(fmt::format("Imported output is larger than {} MiB.", kImportedTextCap >> 20));
  }
  return std::move(*output);
}

// The window may have closed since the request was made; the dialog then opens without a parent.
std::optional<std::string> parent_window(const framework::AppHandle& app, const std::optional<std::string>& label) {
  if (label && app.window(*label)) return label;
  return std::nullopt;
}

std::uint64_t next_number(const framework::AppHandle& app) {
  auto* desktop = app.try_state<app::Desktop>();
  // The 0 never reaches a file name: without a Desktop, launcher_of refuses the import before the
  // number is used.
  return desktop != nullptr ? desktop->next_tag() : 0;
}

// Resolves symlinks, so the suggested name and folder are those of the real file. It also fails
// for a source that no longer exists, before any dialog is shown.
std::expected<fs::path, std::string> canonical_again(const fs::path& source) {
  std::error_code error;
  fs::path canonical = fs::canonical(source, error);
  if (error) return std::unexpected(fmt::format("{}: {}", base::decode_lossy(source.native()), system_error_text(error.value())));
  return canonical;
}

// Answers a copy of the launcher, or the error kept in its place when there is none to use.
std::expected<session::Launcher, std::string> launcher_of(const framework::AppHandle& app) {
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return std::unexpected("The application is not ready yet.");
  return desktop->launcher;
}

}  // namespace

std::expected<ImportScratch, std::string> ImportScratch::create(const fs::path& path) {
  // mkdir fails when anything already has this name, so a folder made by someone else is never
  // adopted, nor later deleted by remove().
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(base::path_error(path, errno));
  // The umask may have narrowed more than asked; make it exactly private.
  (void)::chmod(path.c_str(), 0700);
  return ImportScratch(path);
}

// The moved-from path is cleared explicitly, since a move may leave any value behind. Otherwise
// the old value's destructor could delete the folder while the new owner still uses it.
ImportScratch::ImportScratch(ImportScratch&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

ImportScratch::~ImportScratch() { remove(); }

// Clearing the path makes a second call do nothing, so the destructor can follow an explicit
// removal.
void ImportScratch::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  path_.clear();
}

std::string suggest_import_name(const fs::path& source, std::string_view extension) {
  const std::string stem = usable_stem(source);
  const std::string plain = fmt::format("{}.{}", stem, extension);
  // A bare file name gives no folder to look in, so the plain name is answered unchecked.
  if (!source.has_parent_path()) return plain;
  const fs::path folder = source.parent_path();
  if (nothing_at(folder / plain)) return plain;
  const std::string imported = fmt::format("{}-imported.{}", stem, extension);
  if (nothing_at(folder / imported)) return imported;
  // For "talk.md" with both "talk.vexa" and "talk-imported.vexa" present, the first name tried
  // here is "talk-imported-2.vexa".
  for (int i = 2; i <= kMaxSuffix; ++i) {
    std::string numbered = fmt::format("{}-imported-{}.{}", stem, i, extension);
    if (nothing_at(folder / numbered)) return numbered;
  }
  // All 100 candidates are taken: the plain name, the "-imported" one and 98 numbered ones. The
  // answer is only a suggestion for the save dialog, so an existing name is acceptable.
  return imported;
}

std::expected<std::string, std::string> convert_source_with_cli(const session::Launcher& launcher,
                                                                const fs::path& source, std::stop_token stop) {
  auto output = run_importer(launcher, source, {}, std::move(stop));
  if (!output) return std::unexpected(output.error());
  if (!base::is_valid_utf8(output->out)) {
    return std::unexpected(fmt::format("Imported output was not UTF-8: {}", base::describe_utf8_error(output->out)));
  }
  return std::move(output->out);
}

// The deck text is held in memory until it is complete and known to be UTF-8, so a failed
// conversion leaves a file already at the destination untouched. Blocks for the dialog and the
// importer.
std::expected<void, std::string> convert_and_open(const framework::AppHandle& app,
                                                  const std::optional<std::string>& label, const fs::path& given) {
  auto source = canonical_again(given);
  if (!source) return std::unexpected(source.error());
  auto destination = choose_vexa_save(app, parent_window(app, label), source->parent_path(),
                                                    suggest_import_name(*source, "vexa"));
  if (!destination) return {};
  auto launcher = launcher_of(app);
  if (!launcher) return std::unexpected(launcher.error());
  auto text = convert_source_with_cli(*launcher, *source, app::stop_token(app));
  if (!text) return std::unexpected(text.error());
  // The process id sets this tag apart from those of other running processes, the number from
  // other imports in this one.
  const std::string tag = fmt::format("import-md-{}-{}", next_number(app), ::getpid());
  if (auto written = present::write_atomic(*destination, *text, tag, app.try_state<base::StagingJournal>()); !written) return written;
  open_path(app, label, *destination);
  return {};
}

std::expected<void, std::string> import_package_path(const framework::AppHandle& app,
                                                     const std::optional<std::string>& label, const fs::path& source) {
  std::error_code error;
  fs::path temp_root = fs::temp_directory_path(error);
  // Used when the system's temporary folder cannot be determined or is not a directory.
  if (error) temp_root = "/tmp";
  return import_package_path(app, label, source, temp_root);
}

std::expected<void, std::string> import_package_path(const framework::AppHandle& app,
                                                     const std::optional<std::string>& label, const fs::path& given,
                                                     const fs::path& temp_root) {
  auto source = canonical_again(given);
  if (!source) return std::unexpected(source.error());

  framework::FileDialog dialog;
  dialog.filters.push_back(framework::FileFilter{.name = "Vexa document package", .extensions = {"quillor"}});
  dialog.file_name = suggest_import_name(*source, "quillor");
  dialog.default_extension = "quillor";
  dialog.parent = parent_window(app, label);
  dialog.directory = source->parent_path();
  auto chosen = framework::blocking_save_file(app.dialogs(), std::move(dialog), app::stop_token(app));
  if (!chosen) return {};
  fs::path destination = *chosen;
  // The extension is appended, not replaced: "talk" becomes "talk.quillor" and "talk.pdf" becomes
  // "talk.pdf.quillor", while "talk.QUILLOR" stays, as case is ignored.
  if (classify_open_path(destination) != OpenFileKind::Package) {
    if (destination.has_filename()) {
      destination += ".quillor";
    } else {
      destination /= ".quillor";
    }
  }

  // One stamp names both the scratch folder and the later write, for example
  // "quillora-import-4321-7" and "import-deck-4321-7".
  const std::string stamp = fmt::format("{}-{}", ::getpid(), next_number(app));
  auto launcher = launcher_of(app);
  if (!launcher) return std::unexpected(launcher.error());
  auto scratch = ImportScratch::create(temp_root / fmt::format("{}{}", kScratchPrefix, stamp));
  if (!scratch) return std::unexpected(scratch.error());

  const fs::path output = scratch->path() / fmt::format("{}.quillor", usable_stem(*source));
  // From here on, an early return removes the scratch folder through its destructor, with any
  // partial package in it.
  if (auto ran = run_importer(*launcher, *source, {"-o", output.string()}, app::stop_token(app)); !ran) {
    return std::unexpected(ran.error());
  }
  auto package = base::read_file(output);
  if (!package) {
    // Only an I/O failure carries a system error code; other read failures are worded as EINVAL.
    int code = package.error().kind == base::ReadError::Kind::kIo ? package.error().code : EINVAL;
    return std::unexpected(fmt::format("Imported package was not written: {}", system_error_text(code)));
  }
  // The package is in memory now, so the folder can go before the write and the opening instead of
  // lasting until the function returns.
  scratch->remove();

  if (auto written = present::write_atomic(destination, *package, fmt::format("import-deck-{}", stamp),
                                              app.try_state<base::StagingJournal>()); !written) {
    return written;
  }
  open_path(app, label, destination);
  return {};
}

}  // namespace quillora::open::import
