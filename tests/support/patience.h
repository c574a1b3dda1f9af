#pragma once

// How long a test waits for what it expects. A test waits for the event
// itself (a page's report, a file, a process gone, a server's count), never
// for a time, and it waits under one patience: far above what the slowest
// loaded machine needs, so that only a hang reaches it. A wait whose short
// bound is what its test proves says so beside it instead.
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
#include <string>

namespace quillora::test {

inline constexpr std::chrono::seconds kPatience = std::chrono::minutes(5);

// What a process a test stops at its end gets between SIGTERM and SIGKILL
// to clean up: not a wait for an event, the kill ends it.
inline constexpr std::chrono::seconds kStopGrace{3};

// The same patience for a test's page, in milliseconds: served beside the
// page as patience.js, which sets `testPatience` before the page's own
// script runs.
inline std::string patience_script() {
  return "window.testPatience = " + std::to_string(std::chrono::milliseconds(kPatience).count()) + ";\n";
}

}  // namespace quillora::test
