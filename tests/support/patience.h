#pragma once

// How long a test waits for what it expects. A test waits for the event
// itself (a page's report, a file, a process gone, a server's count), never
// for a time, and it waits under one patience: far above what the slowest
// loaded machine needs, so that only a hang reaches it. A wait whose short
// bound is what its test proves says so beside it instead.
//
// The patience is time without progress. A wait over long work that
// reports how far it got (a terminal flood's lines, an export's frames, a
// build's finished steps) restarts it at each report that moved
// (`Patience::saw`): such work may take any time on a loaded machine, and
// only work that stops moving for the whole patience fails its test, so a
// verdict never depends on the machine's speed. Size such work to what its
// test proves, not to the patience.
//
// The limits above it, each catching what the one below missed:
//  - kPatience, one wait: a test that reaches it fails there, printing what
//    it waited for and what it saw (an end-to-end test: the page's last
//    report and the application's diagnostics log);
//  - the hang report (tests/hang_report, QUILLORA_TEST_HANG_SECONDS, ten
//    minutes): a test program still running then prints every thread's
//    stack and aborts; a test that passes has all its waits, each far below
//    the patience, well inside it;
//  - ctest's TIMEOUT (fifteen minutes, tests/e2e/CMakeLists.txt and
//    scripts/test), which kills without a word.

#include <chrono>
#include <optional>
#include <string>

namespace quillora::test {

inline constexpr std::chrono::seconds kPatience = std::chrono::minutes(5);

// One wait's patience, counted from the last progress seen: it runs out
// once `limit` passed since the wait began or since the progress it was
// shown last changed.
class Patience {
 public:
  explicit Patience(std::chrono::milliseconds limit = kPatience)
      : limit_(limit), since_(std::chrono::steady_clock::now()) {}

  // How far the work got, in any form that changes as it moves on (a count,
  // a report's text); a value other than the last one restarts the patience.
  void saw(const std::string& progress) {
    if (progress == last_) return;
    last_ = progress;
    since_ = std::chrono::steady_clock::now();
  }

  [[nodiscard]] bool ran_out() const { return std::chrono::steady_clock::now() - since_ >= limit_; }
  [[nodiscard]] std::chrono::milliseconds limit() const { return limit_; }
  // The progress seen last, for a wait that ran out to print.
  [[nodiscard]] const std::optional<std::string>& last() const { return last_; }

 private:
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point since_;
  std::optional<std::string> last_;
};

// What a process a test stops at its end gets between SIGTERM and SIGKILL
// to clean up: not a wait for an event, the kill ends it.
inline constexpr std::chrono::seconds kStopGrace{3};

// The same patience for a test's page, in milliseconds: served beside the
// page as patience.js, which sets `testPatience` before the page's own
// script runs, and `testUntil(done, progress)`, the page's wait under it:
// it resolves true once `done()` holds, false once `progress()` (how far
// the work it waits on got; none: the wait begins once) stayed the same
// for the whole patience.
inline std::string patience_script() {
  return "window.testPatience = " + std::to_string(std::chrono::milliseconds(kPatience).count()) +
         ";\n"
         "window.testUntil = async (done, progress = () => null) => {\n"
         "  let last = progress();\n"
         "  let since = Date.now();\n"
         "  for (;;) {\n"
         "    if (await done()) return true;\n"
         "    const now = progress();\n"
         "    if (now !== last) { last = now; since = Date.now(); }\n"
         "    if (Date.now() - since >= window.testPatience) return false;\n"
         "    await new Promise((resolve) => setTimeout(resolve, 100));\n"
         "  }\n"
         "};\n";
}

}  // namespace quillora::test
