#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "base/unique_fd.h"

namespace quillora::terminal {

// Rows and columns of a terminal; pixel sizes are always 0.
struct WindowSize {
  std::uint16_t rows = 24;
  std::uint16_t columns = 80;
  bool operator==(const WindowSize&) const = default;
};

// How the terminal takes what is typed, as its program last set it. In
// line mode the terminal itself keeps the line until Enter, and its kill
// character (none when disabled, `stty kill undef`) erases it; otherwise
// the program reads each key as it comes and edits the line itself.
struct InputMode {
  bool line_mode = false;
  std::optional<char> kill;
};

// The master end of a pseudo-terminal, non-blocking: one thread both reads
// the program's output from it and types its input into it.
class Pty {
 public:
  Pty() = default;
  explicit Pty(base::UniqueFd master) : master_(std::move(master)) {}

  [[nodiscard]] bool is_open() const { return master_.valid(); }
  [[nodiscard]] int fd() const { return master_.get(); }

  // As read(2) and write(2): a byte count, or -1 with errno set (EAGAIN when
  // nothing can be read or written now).
  [[nodiscard]] ssize_t read(std::span<std::uint8_t> into) const;
  [[nodiscard]] ssize_t write(std::span<const std::uint8_t> bytes) const;

  // Sleeps until the terminal has output (or room for input, with
  // `writing`), or `timeout` has passed.
  void wait(std::chrono::milliseconds timeout, bool writing) const;

  // Tells the terminal (and so its foreground program) its new size.
  std::expected<void, std::string> resize(WindowSize size) const;
  // The terminal's foreground process group: the shell's own pid while it
  // sits at its prompt.
  [[nodiscard]] std::optional<pid_t> foreground_group() const;

  // The input mode of the terminal's program side.
  [[nodiscard]] std::optional<InputMode> input_mode() const;
  // Throws away what was typed and not yet read by the program, the line in
  // progress of line mode included, as the terminal's own interrupt key
  // does.
  std::expected<void, std::string> discard_typed_input() const;

  void close() { master_.reset(); }

 private:
  base::UniqueFd master_;
};

// A fresh pseudo-terminal: its master end, and the slave device that a
// program is started on. `slave` keeps the device open until that program
// has it.
struct PtyPair {
  Pty master;
  std::string slave_path;
  base::UniqueFd slave;
};

// Opens a pair of the given size; the error is the failing call and the
// system's text.
[[nodiscard]] std::expected<PtyPair, std::string> open_pty(WindowSize size);

}  // namespace quillora::terminal
