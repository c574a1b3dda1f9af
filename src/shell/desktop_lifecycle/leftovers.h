#pragma once

#include <filesystem>
#include <optional>
#include <vector>

// What runs that were killed left behind: staged files beside the user's
// decks and exports and beside other applications' files, temporaries in
// the configuration folder, scratch and export folders. Each is removed
// only once the process that wrote it is proven gone.
namespace quillora::shell::desktop_lifecycle {

struct LeftoverPlaces {
  std::filesystem::path temporary_root;                      // export folders
  std::optional<std::filesystem::path> coding_agent_folder;  // the coding-agent choice
  std::optional<std::filesystem::path> bridge_folder;        // the bridge clients' remembered approvals
  std::optional<std::filesystem::path> cache;                // the speech engine's scratch folders
  std::optional<std::filesystem::path> home;                 // the agent applications' files
  std::vector<std::filesystem::path> recent_documents;        // their folders: saves and rehearsal exports
  std::optional<std::filesystem::path> staging_journal;      // folders where staged writes began
};

// Blocking (lists folders, possibly on slow disks): for a worker.
void remove_leftovers(const LeftoverPlaces& places);

}  // namespace quillora::shell::desktop_lifecycle
