#include "diagnostics/panic.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "diagnostics/line_writer.h"
#include "diagnostics/own_symbols.h"

namespace quillora::diagnostics::panic {

namespace {

using record::CodeToken;
using record::StackFrame;

// SIGTRAP too: the web engine ends the process with a breakpoint trap when
// its own checks fail (a broken heap among them).
constexpr std::array<int, 6> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
constexpr int kCaptureDepth = 64;

// Everything the handlers need, set up by `install` before any handler can
// run, and never freed (a failing process may be anywhere).
struct HookState {
  record::BuildInfo build;
  std::shared_ptr<Sink> sink;
  std::terminate_handler previous_terminate = nullptr;
  std::array<struct sigaction, kFatalSignals.size()> previous_actions{};
  bool installed = false;
};

HookState* g_state = nullptr;
std::mutex g_install_mutex;
// Set by the first failure; later ones (the abort that follows a terminate,
// a second failing thread) only pass on.
std::atomic<bool> g_recorded{false};

// The line of a signal-time panic is built here; only the first failure of
// the process gets to use it.
char g_line_buffer[16384];
// A stack for the handlers, so a stack overflow of the installing thread
// can still be recorded.
char g_alternate_stack[65536];

// The executable's own symbol table, once read; never freed.
std::atomic<const OwnSymbols*> g_own_symbols{nullptr};
std::mutex g_own_symbols_mutex;

const OwnSymbols& own_symbols() {
  if (const OwnSymbols* loaded = g_own_symbols.load(std::memory_order_acquire)) return *loaded;
  const std::lock_guard lock(g_own_symbols_mutex);
  if (const OwnSymbols* loaded = g_own_symbols.load(std::memory_order_acquire)) return *loaded;
  const auto* loaded = new OwnSymbols(OwnSymbols::load());
  g_own_symbols.store(loaded, std::memory_order_release);
  return *loaded;
}

// The raw (mangled) name of the function at `address`: from the dynamic
// symbol table, else from the executable's own. Empty when neither knows
// it. Signal-safe once own_symbols() has run.
const char* raw_symbol_name(void* address, std::string_view& own) noexcept {
  Dl_info info{};
  if (::dladdr(address, &info) != 0 && info.dli_sname != nullptr) return info.dli_sname;
  if (const OwnSymbols* symbols = g_own_symbols.load(std::memory_order_acquire)) own = symbols->function_at(address);
  return nullptr;
}

std::uint64_t now_ms() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return record::epoch_ms(now.tv_sec, now.tv_nsec);
}

bool parse_u32(std::string_view text, std::uint32_t& out) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A demangled C++ name without its parameter list, so that it can pass as
// a function token: "(anonymous namespace)" becomes "{anonymous}" and the
// text from the first "(" outside template arguments and braces is cut;
// ABI tags are dropped.
std::string bare_function_name(std::string name) {
  constexpr std::string_view kAnonymous = "(anonymous namespace)";
  for (auto at = name.find(kAnonymous); at != std::string::npos; at = name.find(kAnonymous, at)) {
    name.replace(at, kAnonymous.size(), "{anonymous}");
  }
  // ABI tags ("[abi:cxx11]") say nothing about where the code is.
  for (auto at = name.find("[abi:"); at != std::string::npos; at = name.find("[abi:", at)) {
    const auto end = name.find(']', at);
    if (end == std::string::npos) break;
    name.erase(at, end + 1 - at);
  }
  int depth = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<' || c == '{') ++depth;
    if ((c == '>' || c == '}') && depth > 0) --depth;
    if (c == '(' && depth == 0 && i > 0) {
      name.resize(i);
      break;
    }
  }
  return name;
}

std::string symbol_name(void* address) {
  (void)own_symbols();
  std::string_view own;
  const char* dynamic = raw_symbol_name(address, own);
  if (dynamic == nullptr && own.empty()) return "?";
  const std::string mangled = dynamic != nullptr ? std::string(dynamic) : std::string(own);
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (demangled == nullptr) return mangled;
  std::string name = bare_function_name(demangled);
  std::free(demangled);
  return name;
}

}  // namespace

// The hook's own functions have external linkage so that the dynamic symbol
// table names them and the trimming recognises them as machinery.
namespace hook {

void chain_terminate() {
  if (g_state != nullptr && g_state->previous_terminate != nullptr) g_state->previous_terminate();
  std::abort();
}

void on_terminate() noexcept {
  if (g_state != nullptr && !g_recorded.exchange(true)) {
    try {
      record::Panic panic;
      panic.build = g_state->build;
      panic.main_thread = on_main_thread();
      panic.location = StackFrame{"?", 0, 0, "?"};
      panic.backtrace = trim_frames(parse_stack(capture_stack_text()));
      if (g_state->sink) g_state->sink->write(std::move(panic));
    } catch (...) {
      // Recording is best effort; the failure itself must go on.
    }
  }
  chain_terminate();
}

std::uintptr_t faulting_address(void* context) noexcept {
  if (context == nullptr) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

// Only async-signal-safe work from here on: no allocation, no locks of our
// own. Names come straight from the symbol tables (not demangled).
void record_signal(void* context) noexcept {
  HookState* state = g_state;
  if (state == nullptr || !state->sink) return;
  std::array<void*, kCaptureDepth> addresses{};
  const int depth = ::backtrace(addresses.data(), kCaptureDepth);

  // Start at the instruction that failed: everything above it is this
  // handler and the kernel's signal trampoline.
  int first = 0;
  if (const std::uintptr_t pc = faulting_address(context); pc != 0) {
    for (int i = 0; i < depth; ++i) {
      if (reinterpret_cast<std::uintptr_t>(addresses[i]) == pc) {
        first = i;
        break;
      }
    }
  }
  std::array<record::detail::FrameView, kMaxFrames> frames{};
  std::size_t count = 0;
  bool leading = true;
  for (int i = first; i < depth && count < kMaxFrames; ++i) {
    std::string_view own;
    const char* name = raw_symbol_name(addresses[i], own);
    const std::string_view function = CodeToken::function_view(name != nullptr ? std::string_view(name) : own);
    if (leading && is_machinery(function) && i + 1 < depth) continue;
    leading = false;
    frames[count++] = record::detail::FrameView{"?", 0, 0, function};
  }
  record::detail::FixedOut out{g_line_buffer, sizeof g_line_buffer};
  record::detail::put_panic_line(out, now_ms(), state->build, on_main_thread(),
                                 record::detail::FrameView{"?", 0, 0, "?"}, std::span(frames.data(), count));
  if (!out.overflow) state->sink->write_line_signal_safe(out.view());
}

void chain_signal(int signal, siginfo_t* info, void* context) noexcept {
  std::size_t index = 0;
  while (index < kFatalSignals.size() && kFatalSignals[index] != signal) ++index;
  const struct sigaction* previous =
      g_state != nullptr && index < kFatalSignals.size() ? &g_state->previous_actions[index] : nullptr;
  if (previous != nullptr && (previous->sa_flags & SA_SIGINFO) != 0 && previous->sa_sigaction != nullptr) {
    previous->sa_sigaction(signal, info, context);
    return;
  }
  if (previous != nullptr && previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN &&
      previous->sa_handler != nullptr) {
    previous->sa_handler(signal);
    return;
  }
  // Default action: it takes effect when this handler returns, either by
  // the faulting instruction running again or by the signal raised here.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (!g_recorded.exchange(true)) record_signal(context);
  errno = saved_errno;
  chain_signal(signal, info, context);
}

}  // namespace hook

namespace {

void install_alternate_stack() noexcept {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t fresh{};
  fresh.ss_sp = g_alternate_stack;
  fresh.ss_size = sizeof g_alternate_stack;
  ::sigaltstack(&fresh, nullptr);
}

}  // namespace

bool on_main_thread() noexcept { return ::syscall(SYS_gettid) == ::getpid(); }

bool is_machinery(std::string_view function) noexcept {
  // Frames without a name at the top of a failing stack are the runtime's
  // internal functions (terminate, the unwinder), which the dynamic symbol
  // table does not name.
  if (function == "?") return true;
  constexpr std::array<std::string_view, 4> kPrefixes = {"std::", "__", "quillora::diagnostics::panic::", "_Unwind"};
  constexpr std::array<std::string_view, 5> kEntries = {"raise", "abort", "gsignal", "pthread_kill", "killpg"};
  for (std::string_view prefix : kPrefixes) {
    if (function.starts_with(prefix)) return true;
  }
  for (std::string_view entry : kEntries) {
    if (function == entry) return true;
  }
  // Mangled names of this hook (signal time, where nothing is demangled).
  return function.find("backtrace") != std::string_view::npos ||
         function.find("11diagnostics5panic") != std::string_view::npos;
}

std::vector<StackFrame> parse_stack(std::string_view text) {
  std::vector<StackFrame> frames;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view row = trim_ascii(text.substr(0, feed));
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);

    if (row.starts_with("at ")) {
      const std::string_view place = row.substr(3);
      const auto last = place.rfind(':');
      if (last == std::string_view::npos || last == 0) continue;
      const auto middle = place.rfind(':', last - 1);
      if (middle == std::string_view::npos || frames.empty()) continue;
      std::uint32_t line = 0;
      std::uint32_t column = 0;
      if (!parse_u32(place.substr(middle + 1, last - middle - 1), line)) line = 0;
      if (!parse_u32(place.substr(last + 1), column)) column = 0;
      StackFrame& frame = frames.back();
      frame.file = CodeToken::file(place.substr(0, middle));
      frame.line = line;
      frame.column = column;
      continue;
    }
    const auto separator = row.find(": ");
    if (separator == std::string_view::npos || separator == 0) continue;
    const std::string_view number = row.substr(0, separator);
    if (number.find_first_not_of("0123456789") != std::string_view::npos) continue;
    frames.push_back(StackFrame{"?", 0, 0, CodeToken::function(row.substr(separator + 2))});
  }
  return frames;
}

std::vector<StackFrame> trim_frames(std::vector<StackFrame> frames) {
  std::size_t first = 0;
  while (first < frames.size() && is_machinery(frames[first].function)) ++first;
  if (first == frames.size()) first = 0;
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
  if (frames.size() > kMaxFrames) frames.resize(kMaxFrames);
  return frames;
}

std::string capture_stack_text() {
  std::array<void*, kCaptureDepth> addresses{};
  const int depth = ::backtrace(addresses.data(), kCaptureDepth);
  std::string text;
  for (int i = 0; i < depth; ++i) text += fmt::format("{}: {}\n", i, symbol_name(addresses[i]));
  return text;
}

void install(record::BuildInfo build, std::shared_ptr<Sink> sink) {
  const std::lock_guard lock(g_install_mutex);
  if (g_state == nullptr) g_state = new HookState();
  g_state->build = std::move(build);
  g_state->sink = std::move(sink);
  if (g_state->installed) return;
  g_state->installed = true;

  // Read now: a signal handler may only look names up.
  (void)own_symbols();
  // The first capture loads the unwinder; do it now, not inside a handler.
  std::array<void*, 4> warm{};
  (void)::backtrace(warm.data(), static_cast<int>(warm.size()));
  install_alternate_stack();

  g_state->previous_terminate = std::set_terminate(hook::on_terminate);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = hook::on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(kFatalSignals[i], &action, &g_state->previous_actions[i]);
  }
}

}  // namespace quillora::diagnostics::panic
