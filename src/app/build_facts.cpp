/*
 * Cuts the commit id out of the marker text linked into the executable, and hands out the linked
 * build date as it stands.
 */
#include "app/build_facts.h"

// Defined by the marker object the executable links.
extern "C" const char quillora_revision_marker[];
extern "C" const char quillora_build_date[];

namespace quillora::app::build_facts {

std::string_view commit_of_marker(std::string_view marker) {
  if (marker.starts_with(kRevisionMarkerPrefix)) marker.remove_prefix(kRevisionMarkerPrefix.size());
  // Without a NUL, find gives npos and substr keeps everything left.
  return marker.substr(0, marker.find('\0'));
}

std::string_view commit() { return commit_of_marker(quillora_revision_marker); }

std::string_view date() { return quillora_build_date; }

}  // namespace quillora::app::build_facts
