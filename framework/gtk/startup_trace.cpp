/*
 * Joins phase and detail into one debug line, stamped with the time of logging.
 */
#include "framework/gtk/startup_trace.h"

#include <glib.h>

#include <string>

namespace quillora::framework::gtk {

void trace_startup(std::string_view phase, std::string_view detail) {
  const std::string text = std::string(phase) + (detail.empty() ? "" : " ") + std::string(detail);
  // Passed through %s, so a percent sign in a URL prints literally.
  g_log(kStartupLogDomain, G_LOG_LEVEL_DEBUG, "%lld %s", static_cast<long long>(g_get_real_time()), text.c_str());
}

}  // namespace quillora::framework::gtk
