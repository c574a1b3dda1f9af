#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "diagnostics/record.h"

// The panic hook: a terminate handler and handlers for the fatal signals
// that write one "panic" record (build, main-thread flag, location and the
// cleaned stack) and then pass the failure on to whatever handled it before.
namespace quillora::diagnostics::panic {

inline constexpr std::size_t kMaxFrames = 24;

// Where the hook delivers its record.
class Sink {
 public:
  virtual ~Sink() = default;
  // From the terminate handler: an ordinary context.
  virtual void write(record::Record record) = 0;
  // From a fatal-signal handler: a finished line (without line feed). Only
  // async-signal-safe work is allowed here.
  virtual void write_line_signal_safe(std::string_view line) noexcept = 0;
};

// Installs the hook in front of the current terminate handler and signal
// handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). Installing again
// replaces the build and sink but keeps the handlers found the first time,
// so the hook never chains to itself. At most one panic record is written
// per process: the first failure is the one that ends it.
void install(record::BuildInfo build, std::shared_ptr<Sink> sink);

// Parses a rendered stack: "N: function" lines start frames, "at
// path:line:column" lines give the previous frame its place; other lines
// are ignored. Files and functions are cleaned.
std::vector<record::StackFrame> parse_stack(std::string_view text);

// Drops the leading frames of the failure and stack-capture machinery (all
// of them kept when every frame looks like machinery) and keeps at most
// `kMaxFrames`.
std::vector<record::StackFrame> trim_frames(std::vector<record::StackFrame> frames);

// True for a function name of the runtime, the stack capture or this hook,
// and for frames without a name.
bool is_machinery(std::string_view function) noexcept;

// The current thread's stack rendered as "N: function" lines.
std::string capture_stack_text();

// True on the process's main thread.
bool on_main_thread() noexcept;

}  // namespace quillora::diagnostics::panic
