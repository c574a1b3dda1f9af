#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The diagnostics record: one JSON object per line of the log, saying what
// happened, when, in which kind of window and with which build. Nothing in
// a record may carry document text, paths, messages or titles: what comes
// from the page is reduced to closed vocabularies and cleaned code tokens.
namespace quillora::diagnostics::record {

enum class IpcCommand { NewDocument, SaveDocumentAs, WritePdf, OpenDiagnosticsFolder };
enum class WindowKind { Main, Document, Presenter, Other };
enum class ScriptErrorKind { Error, Rejection };
enum class LongTaskSource { Longtask, Timer };

enum class ErrorName {
  Error,
  TypeError,
  RangeError,
  ReferenceError,
  SyntaxError,
  EvalError,
  URIError,
  AggregateError,
  DOMException,
  AbortError,
  NotAllowedError,
  NotFoundError,
  QuotaExceededError,
  SecurityError,
  HostRefusal,
  Other,
};

enum class BreadcrumbEvent {
  BoxEditOpen,
  BoxEditInput,
  BoxEditCommit,
  BoxEditCancel,
  ImeStart,
  ImeEnd,
  SourceSync,
  SourceFollow,
  DeckParse,
  SlideRender,
  MathTypeset,
  ResizeObserver,
  PanelSwitch,
  ModalOpen,
  ModalClose,
  PageHidden,
  PageVisible,
};

// The texts written into the log.
std::string_view to_string(IpcCommand value) noexcept;
std::string_view to_string(WindowKind value) noexcept;
std::string_view to_string(ScriptErrorKind value) noexcept;
std::string_view to_string(LongTaskSource value) noexcept;
std::string_view to_string(ErrorName value) noexcept;
std::string_view to_string(BreadcrumbEvent value) noexcept;

// Every value of the open vocabularies, in declaration order (used by the
// readers to name what they expect).
std::span<const std::string_view> breadcrumb_event_names() noexcept;
std::span<const std::string_view> long_task_source_names() noexcept;

std::optional<BreadcrumbEvent> breadcrumb_event_from(std::string_view text) noexcept;
std::optional<LongTaskSource> long_task_source_from(std::string_view text) noexcept;
// Any name outside the known fifteen (compared exactly) is `Other`.
ErrorName error_name_from(std::string_view text) noexcept;

// "main" is the main window, "document-…" a document window, "presenter-…"
// a presenter console; anything else (case-sensitive) is "other".
WindowKind window_kind(std::string_view label) noexcept;

// A version-like text: trimmed, 1 to 64 bytes of ASCII letters, digits,
// "+", "-" and "."; anything else becomes "?".
std::string plain_version(std::string_view text);

// Reduces code locations to tokens that cannot leak paths or messages.
struct CodeToken {
  // The bare file name of a script URL or source path when it is a short,
  // plain script or native source file name, else "?".
  static std::string file(std::string_view text);
  // A function name with a trailing native symbol hash dropped, when it is
  // short and uses only name characters, else "?".
  static std::string function(std::string_view text);

  // The same rules without allocating (usable in a signal handler). The
  // result views `text` or a static "?".
  static std::string_view file_view(std::string_view text) noexcept;
  static std::string_view function_view(std::string_view text) noexcept;
};

struct BuildInfo {
  std::string sha;
  std::string version;
  std::string build_date;
  std::string os;
  std::string os_version;
  std::string arch;

  // Cleans each input with `plain_version`; "os" and "arch" are those of
  // the running platform.
  static BuildInfo make(std::string_view sha, std::string_view version, std::string_view build_date,
                        std::string_view os_version);

  bool operator==(const BuildInfo&) const = default;
};

// The running platform's names as written in "os" and "arch".
std::string_view platform_os() noexcept;
std::string_view platform_arch() noexcept;

struct StackFrame {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string function;

  // A frame whose file and function pass through `CodeToken`.
  static StackFrame cleaned(std::string_view file, std::uint32_t line, std::uint32_t column,
                            std::string_view function);

  bool operator==(const StackFrame&) const = default;
};

struct LoggedCrumb {
  BreadcrumbEvent event = BreadcrumbEvent::BoxEditOpen;
  std::uint64_t ago_ms = 0;
  std::optional<std::uint32_t> ms;
  std::optional<std::uint32_t> count;

  bool operator==(const LoggedCrumb&) const = default;
};

// What the page sends in.
struct PageCrumb {
  BreadcrumbEvent event = BreadcrumbEvent::BoxEditOpen;
  std::uint32_t age_ms = 0;
  std::optional<std::uint32_t> ms;
  std::optional<std::uint32_t> count;

  bool operator==(const PageCrumb&) const = default;
};

struct Heartbeat {
  bool active = false;
  std::vector<PageCrumb> crumbs;
};

// A script failure ("error" or "rejection") the page caught.
struct PageScriptFailure {
  ScriptErrorKind kind = ScriptErrorKind::Error;
  ErrorName name = ErrorName::Other;
  std::vector<StackFrame> frames;
};

struct PageLongTask {
  std::uint32_t ms = 0;
  LongTaskSource source = LongTaskSource::Longtask;
};

using PageReport = std::variant<PageScriptFailure, PageLongTask>;

struct SessionStart {
  BuildInfo build;
};

struct WebviewFreeze {
  BuildInfo build;
  WindowKind window = WindowKind::Other;
  std::uint64_t stall_ms = 0;
  bool host_responsive = false;
  std::vector<LoggedCrumb> breadcrumbs;
};

struct WebviewRecovered {
  WindowKind window = WindowKind::Other;
  std::uint64_t blocked_ms = 0;
};

struct ScriptError {
  WindowKind window = WindowKind::Other;
  ScriptErrorKind kind = ScriptErrorKind::Error;
  ErrorName name = ErrorName::Other;
  std::vector<StackFrame> frames;
};

struct LongTask {
  WindowKind window = WindowKind::Other;
  std::uint32_t ms = 0;
  LongTaskSource source = LongTaskSource::Longtask;
};

struct Panic {
  BuildInfo build;
  bool main_thread = false;
  StackFrame location;
  std::vector<StackFrame> backtrace;
};

struct IpcFailure {
  IpcCommand command = IpcCommand::NewDocument;
};

// What cut a hand-over short: the bound on a save whose text was handed
// over, a second close or quit, the end of the page (its web process
// ended, or the window loaded another page), or the application's stop.
enum class HandOverCutBy : std::uint8_t { Bound, SecondRequest, PageEnded, Stop };

// What became of the edits the page was saving when its hand-over was cut.
enum class HandedEdits : std::uint8_t {
  Kept,       // the text the page handed over is kept beside its deck
  NotKept,    // that text could not be kept there: the window stays
  Discarded,  // the person chose to go on without them
  NoneHanded, // the page had handed over no text when it was cut
};

// A quit, a window's close or an update's restart went on while the
// window's page was still saving, or the page ended before its last word,
// after waiting `waited_ms` for it.
struct HandOverCut {
  WindowKind window = WindowKind::Other;
  std::uint64_t waited_ms = 0;
  HandOverCutBy by = HandOverCutBy::Bound;
  HandedEdits edits = HandedEdits::NoneHanded;
};

// A copy was kept beside a deck, with something only this log hears:
// its folder could not be flushed, or the next start cannot name it (its
// path cannot be noted); or a start could not read the list of copies to
// name (it is kept for a later one).
enum class KeptCopyProblem { FolderNotFlushed, NotNoted, ListUnreadable };

struct KeptCopy {
  KeptCopyProblem problem = KeptCopyProblem::FolderNotFlushed;
};

// A coding agent sent a line longer than the client reads (`limit_bytes`,
// line feed included), and the client ended its session.
struct AgentLineCut {
  std::uint64_t limit_bytes = 0;
};

// Records that met a full queue while the log was busy and were dropped;
// written once the log is free again, after the records queued before them.
struct RecordsDropped {
  std::uint64_t count = 0;
};

using Record = std::variant<SessionStart, WebviewFreeze, WebviewRecovered, ScriptError, LongTask, Panic, IpcFailure,
                            HandOverCut, KeptCopy, AgentLineCut, RecordsDropped>;

// The record of a page report sent from a window of the given kind.
Record of_page(WindowKind window, PageReport report);

// The compact JSON object of the record, "at" first, without line feed.
std::string line(std::uint64_t at, const Record& record);

// Milliseconds since the Unix epoch of a wall-clock reading, 0 before it.
std::uint64_t epoch_ms(std::int64_t seconds, std::int64_t nanoseconds) noexcept;

}  // namespace quillora::diagnostics::record
