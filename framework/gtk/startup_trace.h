#pragma once

#include <string_view>

// Where start-up time goes, as debug log lines: each phase is written to
// GLib's log domain "quillora-startup" with the wall-clock time in
// microseconds, so a benchmark that noted when it started the process can
// place every phase on one time line. GLib drops the lines unless
// G_MESSAGES_DEBUG names the domain (or "all").
namespace quillora::framework::gtk {

inline constexpr const char* kStartupLogDomain = "quillora-startup";

// "<microseconds since the epoch> <phase> <detail>".
void trace_startup(std::string_view phase, std::string_view detail = {});

}  // namespace quillora::framework::gtk
