#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/process.h"

// A private X server for one end-to-end test: Xvfb on a display number no
// one else uses, stopped when the value goes away. Only the children a test
// starts see it (through their DISPLAY); the test process's own is untouched.
namespace quillora::e2e {

// Where Xvfb is installed, if it is.
std::optional<std::filesystem::path> find_xvfb();

class Xvfb {
 public:
  // Starts Xvfb with a 1280x800x24 screen on a display number it finds
  // free and waits until it accepts clients.
  static std::expected<Xvfb, std::string> start(const std::filesystem::path& program);

  Xvfb(Xvfb&&) noexcept = default;
  Xvfb& operator=(Xvfb&&) noexcept = default;
  // Stops the server politely, so it removes its lock file and socket.
  ~Xvfb();

  // ":N", the value for DISPLAY.
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  Xvfb(base::Child child, std::string display) : child_(std::move(child)), display_(std::move(display)) {}
  base::Child child_;
  std::string display_;
};

}  // namespace quillora::e2e
