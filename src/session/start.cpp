/*
 * Starts a document's session host by walking the candidate ports and making one full attempt on
 * each that can be bound. An attempt spawns the host with three pipes, gives its output and errors
 * to the reader threads, and blocks until an address arrives or the wait ends. On success the
 * process and its input pipe move into the Session; otherwise the host is killed and its last
 * error lines become the error text.
 */
#include <fmt/format.h>

#include <memory>
#include <system_error>

#include "session/launcher.h"
#include "session/ports.h"
#include "session/readers.h"

namespace quillora::session {

namespace {

constexpr std::string_view kNoFreePort = "No free port for the document's session";
constexpr std::string_view kNoOutput = "The session has no output";
constexpr std::string_view kDidNotStart = "The document's session did not start";

std::string joined(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::string(kDidNotStart);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

std::vector<std::string> Launcher::host_command_line(const std::filesystem::path& document,
                                                     std::uint16_t port) const {
  return {node.string(), host.string(), cli.string(), "serve", document.string(), "--port",
          std::to_string(port), "--no-browser"};
}

// Wraps past the end of the range: with base 7990, j = 9 gives port 48999 and j = 10 gives 41000 +
// 8000 % 8000 = 41000. With the default limits, 20 attempts that all time out can wait 20 * (30 +
// 2) = 640 seconds.
std::expected<Session, std::string> Launcher::start(const std::filesystem::path& document,
                                                    const StartOptions& options) const {
  const std::uint32_t base = ports::base_of(document);
  std::string last_error(kNoFreePort);
  for (std::uint32_t j = 0; j < ports::kCandidates; ++j) {
    if (options.quit.stop_requested()) return std::unexpected(std::string(kStartStopped));
    const std::uint16_t port = ports::candidate(base, j);
    // The probe's socket is closed again before the host starts, so another process can still take
    // the port; an attempt that fails for this or another reason only moves the loop on.
    if (!ports::can_bind(port)) continue;
    auto session = start_on(document, port, options);
    if (session) return session;
    // The last failed attempt's text is what the caller gets; the "no free port" text survives
    // only when no candidate could be bound.
    last_error = std::move(session.error());
  }
  return std::unexpected(std::move(last_error));
}

std::expected<Session, std::string> Launcher::start_on(const std::filesystem::path& document, std::uint16_t port,
                                                       const StartOptions& options) const {
  base::Command command = base::Command::from_argv(host_command_line(document, port));
  command.in = base::Stdio::pipe();
  command.out = base::Stdio::pipe();
  command.err = base::Stdio::pipe();

  auto spawned = base::spawn(command);
  if (!spawned) return std::unexpected(fmt::format("Could not start {}: {}", node.string(), spawned.error().text));
  base::Child child = std::move(*spawned);

  base::UniqueFd input = child.take_stdin();
  base::UniqueFd output = child.take_stdout();
  base::UniqueFd errors = child.take_stderr();
  if (!input || !output || !errors) {
    // Dropping the child kills and reaps it.
    return std::unexpected(std::string(kNoOutput));
  }

  auto channel = std::make_shared<readers::AddressChannel>();
  auto error_lines = std::make_shared<readers::ErrorLines>();
  try {
    readers::start_output_reader(std::move(output), channel);
    readers::start_error_reader(std::move(errors), error_lines);
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("Could not read the session's output: {}", error.what()));
  }

  auto received = channel->receive_until(std::chrono::steady_clock::now() + options.address_limit, options.quit);
  if (received.outcome == readers::AddressChannel::Outcome::kAddress) {
    // The input pipe has to live as long as the session, since closing it asks the host to end.
    return Session(document, std::move(received.address), std::move(child), std::move(input), options.stop);
  }

  // Also reached when the output closed without an address. The kill comes before the wait for
  // error lines because the host's exit closes its end of that pipe, which lets the reader finish
  // before the limit.
  child.kill();
  child.wait();
  if (received.outcome == readers::AddressChannel::Outcome::kStopped) return std::unexpected(std::string(kStartStopped));
  const auto lines = error_lines->wait_until(std::chrono::steady_clock::now() + options.error_reader_limit);
  input.reset();
  return std::unexpected(joined(lines));
}

}  // namespace quillora::session
