#pragma once

#include <expected>
#include <string>

#include "base/json.h"
#include "diagnostics/record.h"

// Reading what the page sends: every unknown member, missing required
// member or value outside a vocabulary rejects the whole argument, and code
// locations are cleaned while they are read so an unclean value never
// exists in memory.
namespace quillora::diagnostics::record {

std::expected<PageReport, std::string> read_page_report(const base::json& value);
std::expected<Heartbeat, std::string> read_heartbeat(const base::json& value);

}  // namespace quillora::diagnostics::record

namespace quillora::base {

template <>
struct ValueReader<diagnostics::record::StackFrame> {
  static std::expected<diagnostics::record::StackFrame, std::string> read(const json& value);
};

template <>
struct ValueReader<diagnostics::record::PageCrumb> {
  static std::expected<diagnostics::record::PageCrumb, std::string> read(const json& value);
};

template <>
struct ValueReader<diagnostics::record::BreadcrumbEvent> {
  static std::expected<diagnostics::record::BreadcrumbEvent, std::string> read(const json& value);
};

template <>
struct ValueReader<diagnostics::record::LongTaskSource> {
  static std::expected<diagnostics::record::LongTaskSource, std::string> read(const json& value);
};

template <>
struct ValueReader<diagnostics::record::PageReport> {
  static std::expected<diagnostics::record::PageReport, std::string> read(const json& value);
};

template <>
struct ValueReader<diagnostics::record::Heartbeat> {
  static std::expected<diagnostics::record::Heartbeat, std::string> read(const json& value);
};

}  // namespace quillora::base
