#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/tools.h"
#include "session/session.h"

namespace quillora::session {

// Folder below the runtime root (bundle runtime or checkout) that holds the
// host script, and the script's name.
inline constexpr std::string_view kHostFolder = "host";
inline constexpr std::string_view kHostScript = "session-host.mjs";

// How long one start attempt waits for the page address, and how long it
// then waits for the error reader of a failed host.
struct StartOptions {
  std::chrono::milliseconds address_limit{30'000};
  // A process the host left behind can hold its standard error open for
  // ever; the attempt then fails with the lines read so far instead of
  // holding the document-opening lock.
  std::chrono::milliseconds error_reader_limit{2'000};
  StopOptions stop{};
  // The application's quitting: a start waiting for an address gives up at
  // once, its host killed, and no further port is tried.
  std::stop_token quit{};
};

// What a start ended by quitting fails with.
inline constexpr std::string_view kStartStopped = "Quillora is quitting; the document's session was not started";

// The programs that session hosts, conversions, imports and the speech
// engine run: the Node executable, the host script and the tool script.
struct Launcher {
  std::filesystem::path node;
  std::filesystem::path host;
  std::filesystem::path cli;

  // Starts a session host for `document` on the first of 20 ports derived
  // from its path that is free and where the host comes up. Blocking: each
  // attempt may wait `options.address_limit`. Never call it on the main
  // thread.
  [[nodiscard]] std::expected<Session, std::string> start(const std::filesystem::path& document,
                                                          const StartOptions& options = {}) const;
  // One attempt on one port.
  [[nodiscard]] std::expected<Session, std::string> start_on(const std::filesystem::path& document,
                                                             std::uint16_t port,
                                                             const StartOptions& options = {}) const;
  // The importer and converter script: "vexa" beside the tool script.
  [[nodiscard]] std::filesystem::path importer() const { return cli.parent_path() / "vexa"; }

  // The host's argv: node, host, cli, "serve", document, "--port", port, "--no-browser".
  [[nodiscard]] std::vector<std::string> host_command_line(const std::filesystem::path& document,
                                                           std::uint16_t port) const;

  bool operator==(const Launcher&) const = default;
};

// The launcher of this run: the application bundle's runtime when it has
// one and VEXA_REPO is not set, else a source checkout (VEXA_REPO, or the
// stand-in tool's folder in the tree this program was built from) with Node
// from VEXA_NODE, the fixed path, PATH or the usual places. The error text
// says what is missing.
[[nodiscard]] std::expected<Launcher, std::string> launcher(const base::Context& context,
                                                            const std::optional<std::filesystem::path>& executable);
// The same for the running executable.
[[nodiscard]] std::expected<Launcher, std::string> launcher(const base::Context& context);

// The bundle's runtime folder (executable/../../Resources/runtime) when it is
// a folder and VEXA_REPO is not set.
[[nodiscard]] std::optional<std::filesystem::path> use_bundled(const std::optional<std::filesystem::path>& executable,
                                                               bool vexa_repo_set);
// Checks a bundle runtime: an executable "node" and the four files.
[[nodiscard]] std::expected<Launcher, std::string> bundled_launcher(const std::filesystem::path& root);
// Checks a source checkout and finds Node for it.
[[nodiscard]] std::expected<Launcher, std::string> checkout_launcher(const std::filesystem::path& root,
                                                                     const base::Context& context);

// The checkout used when VEXA_REPO is not set.
[[nodiscard]] std::filesystem::path default_checkout(const base::ToolPaths& tools);

// The first regular file (links followed) of: `vexa_node` as given, `fixed`
// when not empty, "node" in each folder of `search_path` in order, then
// `fallbacks` in order.
[[nodiscard]] std::optional<std::filesystem::path> find_node(const std::optional<std::string>& vexa_node,
                                                             const std::string& fixed,
                                                             const std::optional<std::string>& search_path,
                                                             const std::vector<std::string>& fallbacks);

}  // namespace quillora::session
