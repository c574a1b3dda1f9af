/*
 * Turns JSON sent by the page into typed diagnostics records, or into an error string. Each object
 * reader names its permitted members, reads them into locals and builds its result only once
 * finish() reports success, so a partly read record is never returned. Enumerations go through one
 * shared helper, and a page report first chooses its variant by tag. The two functions at the end
 * are the entry points for a whole report and a heartbeat.
 */
#include "diagnostics/reader.h"

#include <array>
#include <utility>

namespace quillora::base {

namespace record = diagnostics::record;

namespace {

// Shared by every object reader here, so a member added on the page's side must also be added to
// the matching name list.
constexpr RecordReader::Options kStrict{.deny_unknown_fields = true};

// Converts a name to the enumerator whose value is the name's position in `names`: a match at
// index 2 becomes T(2). The name list and the enumerators must therefore stay in the same order,
// and reordering one alone would silently change meanings.
template <class T>
std::expected<T, std::string> enum_from(const json& value, std::span<const std::string_view> names) {
  auto index = read_variant(value, names);
  if (!index) return std::unexpected(std::move(index.error()));
  // The cast has no range check of its own; it relies on the list having no more names than T has
  // enumerators.
  return static_cast<T>(*index);
}

}  // namespace

// The raw file and function strings live only in locals; what leaves is the frame made by
// cleaned(), after all four members have been read.
std::expected<record::StackFrame, std::string> ValueReader<record::StackFrame>::read(const json& value) {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string function;
  RecordReader reader(value, "struct StackFrame", {"file", "line", "column", "function"}, kStrict);
  reader.field("file", file);
  reader.field("line", line);
  reader.field("column", column);
  reader.field("function", function);
  // The field calls return nothing that is checked here, so this is the one place where a failed
  // read stops the function.
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return record::StackFrame::cleaned(file, line, column, function);
}

std::expected<record::BreadcrumbEvent, std::string> ValueReader<record::BreadcrumbEvent>::read(const json& value) {
  return enum_from<record::BreadcrumbEvent>(value, record::breadcrumb_event_names());
}

std::expected<record::LongTaskSource, std::string> ValueReader<record::LongTaskSource>::read(const json& value) {
  return enum_from<record::LongTaskSource>(value, record::long_task_source_names());
}

std::expected<record::PageCrumb, std::string> ValueReader<record::PageCrumb>::read(const json& value) {
  record::PageCrumb crumb;
  RecordReader reader(value, "struct PageCrumb", {"event", "ageMs", "ms", "count"}, kStrict);
  reader.field("event", crumb.event);
  reader.field("ageMs", crumb.age_ms);
  reader.field("ms", crumb.ms);
  reader.field("count", crumb.count);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return crumb;
}

std::expected<record::Heartbeat, std::string> ValueReader<record::Heartbeat>::read(const json& value) {
  record::Heartbeat beat;
  RecordReader reader(value, "struct Heartbeat", {"active", "crumbs"}, kStrict);
  reader.field("active", beat.active);
  // Unlike "active", this member is read with field_or_default rather than field.
  reader.field_or_default("crumbs", beat.crumbs);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return beat;
}

// An object tagged by "kind"; the rest of the object is the variant's own
// members, and nothing else is allowed beside them.
std::expected<record::PageReport, std::string> ValueReader<record::PageReport>::read(const json& value) {
  // The order matters: the index found here is compared with 0 and 2 below, so a new kind belongs
  // at the end and needs its own branch.
  static constexpr std::array<std::string_view, 3> kKinds = {"error", "rejection", "long-task"};
  // Tested before the tag lookup, so that an array or a number is reported as a wrong type and not
  // as a missing "kind".
  if (!value.is_object()) return std::unexpected(invalid_type(std::string_view(describe_unexpected(value)), "internally tagged enum PageReport"));
  const auto tag = value.find("kind");
  if (tag == value.end()) return std::unexpected(missing_field("kind"));
  auto kind = read_variant(*tag, kKinds);
  if (!kind) return std::unexpected(std::move(kind.error()));

  // The tag is removed from a copy, since `value` is const. Left in, "kind" would be an unknown
  // member to the strict readers below, which do not list it.
  json rest = value;
  rest.erase("kind");
  // Index 2 is "long-task". It has its own members and returns here, so only 0 and 1 reach the
  // code below.
  if (*kind == 2) {
    record::PageLongTask task;
    RecordReader reader(rest, "struct variant PageReport::LongTask", {"ms", "source"}, kStrict);
    reader.field("ms", task.ms);
    reader.field("source", task.source);
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return task;
  }
  record::PageScriptFailure failure;
  // Error and rejection share one shape and differ only in this field and in the label given to
  // the reader.
  failure.kind = *kind == 0 ? record::ScriptErrorKind::Error : record::ScriptErrorKind::Rejection;
  std::string name;
  RecordReader reader(rest, *kind == 0 ? "struct variant PageReport::Error" : "struct variant PageReport::Rejection",
                      {"name", "frames"}, kStrict);
  reader.field("name", name);
  reader.field("frames", failure.frames);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  // The page's own text for the name is not stored directly; it passes through error_name_from
  // first, and only after the whole object was accepted.
  failure.name = record::error_name_from(name);
  return failure;
}

}  // namespace quillora::base

namespace quillora::diagnostics::record {

std::expected<PageReport, std::string> read_page_report(const base::json& value) {
  return base::read_value<PageReport>(value);
}

std::expected<Heartbeat, std::string> read_heartbeat(const base::json& value) {
  return base::read_value<Heartbeat>(value);
}

}  // namespace quillora::diagnostics::record
