#include "shell/hand_over.h"

#include "app/desktop.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "diagnostics/diagnostics.h"

namespace quillora::shell::hand_over {

bool pages_let_go(const framework::AppHandle& app, const std::vector<std::string>& labels) {
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return true;
  auto outcome = desktop->page_states.settle(labels, app::timings(app).save_wait, app::stop_token(app));
  for (const auto& label : outcome.still_saving) {
    diagnostics::write(diagnostics::record::HandOverCut{diagnostics::record::window_kind(label),
                                                        static_cast<std::uint64_t>(outcome.waited.count())});
  }
  return outcome.kept.empty();
}

}  // namespace quillora::shell::hand_over
