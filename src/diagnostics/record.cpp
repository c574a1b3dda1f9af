/*
 * Turns typed diagnostics events into single-line JSON, and reduces outside text to the enums and
 * cleaned tokens that those lines carry. Enum values and their written texts are tied by position
 * in constant tables, read one way for writing and the other way for parsing. `line` visits a
 * record with `LineBody`, whose overloads open the object and append their fields, and then adds
 * the closing brace unless the overload has done so. Cleaning happens while build details and
 * frames are being made, not while they are written, so values must be clean before they enter a
 * record. No state is kept between calls.
 */
#include "diagnostics/record.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "diagnostics/line_writer.h"

namespace quillora::diagnostics::record {

namespace {

// The position of a text is its enumerator's value: `SaveDocumentAs` is 1 and so reads
// "save_document_as". Reordering one side alone would silently write wrong names. The same holds
// for the tables below.
constexpr std::array<std::string_view, 4> kIpcCommands = {"new_document", "save_document_as", "write_pdf",
                                                          "open_diagnostics_folder"};
constexpr std::array<std::string_view, 4> kWindowKinds = {"main", "document", "presenter", "other"};
constexpr std::array<std::string_view, 2> kScriptErrorKinds = {"error", "rejection"};
constexpr std::array<std::string_view, 2> kLongTaskSources = {"longtask", "timer"};
// An extra text would fail to compile against the fixed size, but a missing one would leave an
// empty name at the end, so the size must grow together with the enum.
constexpr std::array<std::string_view, 16> kErrorNames = {
    "Error",         "TypeError",       "RangeError",    "ReferenceError",     "SyntaxError",   "EvalError",
    "URIError",      "AggregateError",  "DOMException",  "AbortError",         "NotAllowedError",
    "NotFoundError", "QuotaExceededError", "SecurityError", "HostRefusal",     "Other"};
constexpr std::array<std::string_view, 17> kBreadcrumbEvents = {
    "box-edit:open", "box-edit:input", "box-edit:commit", "box-edit:cancel", "ime:start",       "ime:end",
    "source:sync",   "source:follow",  "deck:parse",      "slide:render",    "math:typeset",    "resize-observer",
    "panel:switch",  "modal:open",     "modal:close",     "page:hidden",     "page:visible"};

// A value beyond the table gives "?" instead of an out-of-bounds read. A negative value is covered
// too, since the cast turns it into a huge index.
template <std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, auto value) noexcept {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view("?");
}

// Compares exactly, case included, and casts the matching index back to the enum. This relies on
// enumerators that count up from 0 without gaps: "timer" is found at 1, which is
// `LongTaskSource::Timer`.
template <class Enum, std::size_t N>
std::optional<Enum> find(const std::array<std::string_view, N>& names, std::string_view text) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// Has static storage, so the view functions can return it without allocating and without tying the
// result to their input.
constexpr std::string_view kUnknown = "?";

// Spelled-out ranges keep the answer independent of the locale and well defined for bytes above
// 127, which may be negative as `char`.
bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Empty text passes, so callers that need at least one character must check for that themselves.
bool all_of(std::string_view text, auto allowed) noexcept {
  for (char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

// Script files, plus our own native sources so panic locations keep names.
constexpr std::array<std::string_view, 6> kCodeFileExtensions = {".js", ".mjs", ".ts", ".tsx", ".cpp", ".h"};

}  // namespace

std::string_view to_string(IpcCommand value) noexcept { return name_of(kIpcCommands, value); }
std::string_view to_string(WindowKind value) noexcept { return name_of(kWindowKinds, value); }
std::string_view to_string(ScriptErrorKind value) noexcept { return name_of(kScriptErrorKinds, value); }
std::string_view to_string(LongTaskSource value) noexcept { return name_of(kLongTaskSources, value); }
std::string_view to_string(ErrorName value) noexcept { return name_of(kErrorNames, value); }
std::string_view to_string(BreadcrumbEvent value) noexcept { return name_of(kBreadcrumbEvents, value); }

// The span views a constant table and stays valid for the whole run.
std::span<const std::string_view> breadcrumb_event_names() noexcept { return kBreadcrumbEvents; }
std::span<const std::string_view> long_task_source_names() noexcept { return kLongTaskSources; }

std::optional<BreadcrumbEvent> breadcrumb_event_from(std::string_view text) noexcept {
  return find<BreadcrumbEvent>(kBreadcrumbEvents, text);
}

std::optional<LongTaskSource> long_task_source_from(std::string_view text) noexcept {
  return find<LongTaskSource>(kLongTaskSources, text);
}

ErrorName error_name_from(std::string_view text) noexcept {
  // "Other" itself is not a name the page can claim; it is what unknown
  // names become, which gives the same result.
  return find<ErrorName>(kErrorNames, text).value_or(ErrorName::Other);
}

// The hyphen is part of the prefix: "document-2" is a document window, while plain "document"
// falls through to `Other`.
WindowKind window_kind(std::string_view label) noexcept {
  if (label == "main") return WindowKind::Main;
  if (label.starts_with("document-")) return WindowKind::Document;
  if (label.starts_with("presenter-")) return WindowKind::Presenter;
  return WindowKind::Other;
}

std::string plain_version(std::string_view text) {
  const std::string_view rest = base::trim(text);
  // The length is checked after trimming, and text that fails is replaced whole, not shortened or
  // filtered. " 1.4.0-rc.1 " becomes "1.4.0-rc.1", but "1.4 beta" becomes "?" because of its inner
  // space.
  const bool plain = !rest.empty() && rest.size() <= 64 &&
                     all_of(rest, [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; });
  return std::string(plain ? rest : kUnknown);
}

// Strips directories first, then a query or fragment, and checks what is left:
// "assets/main.js?v=2" becomes "main.js?v=2" and then "main.js". The result may point into `text`,
// so it must not outlive it.
std::string_view CodeToken::file_view(std::string_view text) noexcept {
  std::string_view name = text;
  if (const auto slash = text.find_last_of("/\\"); slash != std::string_view::npos) name = text.substr(slash + 1);
  if (const auto cut = name.find_first_of("?#"); cut != std::string_view::npos) name = name.substr(0, cut);
  // The limit applies to the bare name, so a long directory or query does not count against it.
  if (name.empty() || name.size() > 80) return kUnknown;
  if (!all_of(name, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; })) return kUnknown;
  // Plain characters alone are not enough: a name such as "notes.md" would pass the check above,
  // and the extension is what turns it into "?". The comparison is case-sensitive.
  for (std::string_view extension : kCodeFileExtensions) {
    if (name.ends_with(extension)) return name;
  }
  return kUnknown;
}

std::string_view CodeToken::function_view(std::string_view text) noexcept {
  std::string_view rest = base::trim(text);
  // Only a final "::h" followed by exactly 16 hex digits counts as a hash.
  // "app::run::h0123456789abcdef" becomes "app::run", while "ui::handle" stays whole because
  // "andle" does not qualify.
  if (const auto marker = rest.rfind("::h"); marker != std::string_view::npos) {
    const std::string_view hash = rest.substr(marker + 3);
    if (hash.size() == 16 && all_of(hash, is_hex)) rest = rest.substr(0, marker);
  }
  // Measured after the hash is gone, so a name of 160 bytes still passes when a hash followed it.
  if (rest.empty() || rest.size() > 160) return kUnknown;
  // Parentheses, quotes and slashes are left out, so a signature with its parameter list, or a
  // path, yields "?".
  constexpr std::string_view kExtra = " $&,.:<>_{}";
  if (!all_of(rest, [&](char c) { return is_ascii_alnum(c) || kExtra.find(c) != std::string_view::npos; })) {
    return kUnknown;
  }
  return rest;
}

std::string CodeToken::file(std::string_view text) { return std::string(file_view(text)); }
std::string CodeToken::function(std::string_view text) { return std::string(function_view(text)); }

std::string_view platform_os() noexcept {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

// Chosen by the preprocessor, so it names the architecture the program was built for: an x86_64
// build run under translation still reports "x86_64".
std::string_view platform_arch() noexcept {
#if defined(__aarch64__)
  return "aarch64";
#elif defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  // The width check leaves 32-bit RISC-V as "unknown".
  return "riscv64";
#else
  return "unknown";
#endif
}

BuildInfo BuildInfo::make(std::string_view sha, std::string_view version, std::string_view build_date,
                          std::string_view os_version) {
  // Filled by position in the order the fields are declared. All six are strings, so a swap would
  // compile unnoticed. The platform names are fixed literals and skip the cleaning.
  return BuildInfo{plain_version(sha),        plain_version(version), plain_version(build_date),
                   std::string(platform_os()), plain_version(os_version), std::string(platform_arch())};
}

StackFrame StackFrame::cleaned(std::string_view file, std::uint32_t line, std::uint32_t column,
                               std::string_view function) {
  return StackFrame{CodeToken::file(file), line, column, CodeToken::function(function)};
}

// Joins the page's report to the window kind the caller supplies. Taking the report by value lets
// the frames be moved into the record instead of copied.
Record of_page(WindowKind window, PageReport report) {
  if (auto* failure = std::get_if<PageScriptFailure>(&report)) {
    return ScriptError{window, failure->kind, failure->name, std::move(failure->frames)};
  }
  // Reached only when the report is not a script failure, which leaves the long task as the
  // remaining alternative.
  const auto& task = std::get<PageLongTask>(report);
  return LongTask{window, task.ms, task.source};
}

// Nanoseconds are cut down to whole milliseconds, not rounded: 12 s and 345,678,901 ns give 12345.
std::uint64_t epoch_ms(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
  // Must come before the casts, which would turn a negative second count into a huge unsigned
  // time.
  if (seconds < 0 || (seconds == 0 && nanoseconds < 0)) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds / 1'000'000);
}

namespace {

using detail::put_bool;
using detail::put_build;
using detail::put_head;
using detail::put_string;
using detail::put_u64;
using detail::StringOut;

detail::FrameView view_of(const StackFrame& frame) { return {frame.file, frame.line, frame.column, frame.function}; }

// Commas go before every element but the first, so an empty list gives "[]" and there is no
// trailing comma.
void put_frames(StringOut& out, const std::vector<StackFrame>& frames) {
  out.put("[");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i != 0) out.put(",");
    detail::put_frame(out, view_of(frames[i]));
  }
  out.put("]");
}

// The switch has no default, which lets the compiler warn when an enumerator is added without a
// text. The return after it covers values outside the enum.
std::string_view cut_by_name(HandOverCutBy by) {
  switch (by) {
    case HandOverCutBy::Bound: return "bound";
    case HandOverCutBy::SecondRequest: return "second-request";
    case HandOverCutBy::PageEnded: return "page-ended";
    case HandOverCutBy::Stop: return "stop";
  }
  return "bound";
}

std::string_view edits_name(HandedEdits edits) {
  switch (edits) {
    case HandedEdits::Kept: return "kept";
    case HandedEdits::NotKept: return "not-kept";
    case HandedEdits::Discarded: return "discarded";
    case HandedEdits::NoneHanded: return "none-handed";
  }
  return "none-handed";
}

// Begins with a comma, so it may only follow a field already written, as it does after `put_head`.
void put_window(StringOut& out, WindowKind window) {
  out.put(",\"window\":");
  put_string(out, to_string(window));
}

// The visitor needs an overload for each alternative of `Record`; a new alternative without one
// stops `std::visit` from compiling. It refers to the caller's output and must not outlive it.
struct LineBody {
  StringOut& out;
  std::uint64_t at;

  void operator()(const SessionStart& r) const {
    put_head(out, at, "session-start");
    out.put(",\"build\":");
    put_build(out, r.build);
  }
  void operator()(const WebviewFreeze& r) const {
    put_head(out, at, "webview-freeze");
    out.put(",\"build\":");
    put_build(out, r.build);
    put_window(out, r.window);
    out.put(",\"stallMs\":");
    put_u64(out, r.stall_ms);
    out.put(",\"hostResponsive\":");
    put_bool(out, r.host_responsive);
    out.put(",\"breadcrumbs\":[");
    for (std::size_t i = 0; i < r.breadcrumbs.size(); ++i) {
      const LoggedCrumb& crumb = r.breadcrumbs[i];
      if (i != 0) out.put(",");
      out.put("{\"event\":");
      put_string(out, to_string(crumb.event));
      out.put(",\"agoMs\":");
      put_u64(out, crumb.ago_ms);
      // An absent measurement leaves its key out instead of writing null. The test is for
      // presence, not for value, so a measured 0 is still written.
      if (crumb.ms) {
        out.put(",\"ms\":");
        put_u64(out, *crumb.ms);
      }
      if (crumb.count) {
        out.put(",\"count\":");
        put_u64(out, *crumb.count);
      }
      out.put("}");
    }
    out.put("]");
  }
  void operator()(const WebviewRecovered& r) const {
    put_head(out, at, "webview-recovered");
    put_window(out, r.window);
    out.put(",\"blockedMs\":");
    put_u64(out, r.blocked_ms);
  }
  void operator()(const ScriptError& r) const {
    put_head(out, at, "script-error");
    put_window(out, r.window);
    out.put(",\"kind\":");
    put_string(out, to_string(r.kind));
    out.put(",\"name\":");
    put_string(out, to_string(r.name));
    out.put(",\"frames\":");
    put_frames(out, r.frames);
  }
  void operator()(const LongTask& r) const {
    put_head(out, at, "long-task");
    put_window(out, r.window);
    out.put(",\"ms\":");
    put_u64(out, r.ms);
    out.put(",\"source\":");
    put_string(out, to_string(r.source));
  }
  // Hands the whole object to the line writer, which takes its own frame type, so the backtrace is
  // converted first. The other overloads build their objects field by field.
  void operator()(const Panic& r) const {
    std::vector<detail::FrameView> frames;
    frames.reserve(r.backtrace.size());
    for (const StackFrame& frame : r.backtrace) frames.push_back(view_of(frame));
    detail::put_panic_line(out, at, r.build, r.main_thread, view_of(r.location), frames);
    // put_panic_line closes the object itself.
    closed = true;
  }
  void operator()(const IpcFailure& r) const {
    put_head(out, at, "ipc-failure");
    out.put(",\"command\":");
    put_string(out, to_string(r.command));
  }
  void operator()(const HandOverCut& r) const {
    put_head(out, at, "hand-over-cut");
    put_window(out, r.window);
    out.put(",\"waitedMs\":");
    put_u64(out, r.waited_ms);
    out.put(",\"by\":");
    put_string(out, cut_by_name(r.by));
    out.put(",\"edits\":");
    put_string(out, edits_name(r.edits));
  }
  void operator()(const KeptCopy& r) const {
    put_head(out, at, "kept-copy");
    out.put(",\"problem\":");
    // `FolderNotFlushed` is the remaining case, so a newly added problem would also be written as
    // "folder-not-flushed" until it gets its own branch.
    put_string(out, r.problem == KeptCopyProblem::NotNoted         ? "not-noted"
                    : r.problem == KeptCopyProblem::ListUnreadable ? "list-unreadable"
                                                                   : "folder-not-flushed");
  }
  void operator()(const AgentLineCut& r) const {
    put_head(out, at, "agent-line-cut");
    out.put(",\"limitBytes\":");
    put_u64(out, r.limit_bytes);
  }
  void operator()(const RecordsDropped& r) const {
    put_head(out, at, "records-dropped");
    out.put(",\"count\":");
    put_u64(out, r.count);
  }

  // Mutable because the call operators are const. `line` reads it after the visit to avoid a
  // second closing brace.
  mutable bool closed = false;
};

}  // namespace

std::string line(std::uint64_t at, const Record& record) {
  std::string text;
  // A starting capacity, not a limit: longer records make the string grow.
  text.reserve(256);
  StringOut out{text};
  LineBody body{out, at};
  // The visitor is passed as a named object so that `closed`, set inside the call, can still be
  // read on the next line.
  std::visit(body, record);
  if (!body.closed) out.put("}");
  return text;
}

}  // namespace quillora::diagnostics::record
