/*
 * Sweeps the remains of killed runs one place after another: export folders under the temporary
 * root, then each place whose path is set, then the folders of recent documents, and last those
 * noted in the staging journal. An unset path skips its step, so a missing configuration or cache
 * folder does not stop the rest.
 */
#include "shell/desktop_lifecycle/leftovers.h"

#include <algorithm>

#include "acp/agents.h"
#include "base/staging.h"
#include "mcp/remembered.h"
#include "mcp_setup/set.h"
#include "present/atomic.h"
#include "speech/media_leftovers.h"
#include "speech/speech.h"

namespace quillora::shell::desktop_lifecycle {

namespace fs = std::filesystem;

void remove_leftovers(const LeftoverPlaces& places) {
  speech::media::remove_leftover_folders(places.temporary_root);
  if (places.coding_agent_folder) acp::agents::remove_leftovers(*places.coding_agent_folder);
  if (places.bridge_folder) mcp::remembered::remove_leftovers(*places.bridge_folder);
  if (places.cache) speech::remove_leftover_scratch(*places.cache);
  if (places.home) mcp_setup::remove_leftovers(*places.home);

  std::vector<fs::path> folders;
  for (const auto& document : places.recent_documents) {
    fs::path folder = document.parent_path();
    // The recent documents /a/x and /a/y give /a once; a bare file name has no parent and is
    // skipped.
    if (folder.empty() || std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    folders.push_back(std::move(folder));
  }
  for (const auto& folder : folders) present::remove_leftovers(folder);
  // A Save As or an export killed in a folder that holds no recent deck:
  // only its note leads there.
  if (places.staging_journal) base::StagingJournal(*places.staging_journal).sweep(&present::remove_leftovers);
}

}  // namespace quillora::shell::desktop_lifecycle
