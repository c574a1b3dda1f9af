/*
 * Turns an update status into the JSON object meant for the page, with the phase as a fixed
 * lowercase name. Absent optionals become null rather than missing keys, so the set of keys stays
 * the same in every phase.
 */
#include "app/update_status.h"

namespace quillora::app {

std::string_view phase_name(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Idle: return "idle";
    case UpdatePhase::Checking: return "checking";
    case UpdatePhase::UpToDate: return "up-to-date";
    case UpdatePhase::Available: return "available";
    case UpdatePhase::Updating: return "updating";
    case UpdatePhase::Ready: return "ready";
    case UpdatePhase::Error: return "error";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "error";
}

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const DesktopUpdateStatus& status) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["phase"] = phase_name(status.phase);
  out["currentVersion"] = status.current_version;
  out["currentSha"] = status.current_sha;
  out["currentDate"] = status.current_date;
  out["latestVersion"] = or_null(status.latest_version);
  out["latestSha"] = or_null(status.latest_sha);
  out["commitsBehind"] = or_null(status.commits_behind);
  out["progress"] = or_null(status.progress);
  out["error"] = or_null(status.error);
  out["backend"] = status.backend;
  return out;
}

}  // namespace quillora::app
