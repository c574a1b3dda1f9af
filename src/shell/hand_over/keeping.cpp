#include "shell/hand_over/keeping.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/runtime.h"
#include "base/detached_thread.h"
#include "commands_git/window_document_path.h"
#include "diagnostics/diagnostics.h"
#include "kept_copies/kept_copies.h"

namespace quillora::shell::hand_over {

using diagnostics::record::HandedEdits;
using diagnostics::record::HandOverCutBy;

void keep_beside_decks(const framework::AppHandle& app, std::vector<Handed> texts, HandOverCutBy by,
                       std::chrono::milliseconds waited, std::move_only_function<void(KeptTexts)> done) {
  struct Work {
    std::vector<Handed> texts;
    std::move_only_function<void(KeptTexts)> done;
    KeptTexts kept;
  };
  auto work = std::make_shared<Work>(Work{std::move(texts), std::move(done), {}});
  auto keep = [app, work, by, waited] {
    for (auto& handed : work->texts) {
      std::optional<std::filesystem::path> copy;
      bool kept = false;
      if (handed.deck) {
        if (auto made = kept_copies::keep_handed_over(app, *handed.deck, handed.text)) {
          kept = true;
          copy = std::move(*made);
        }
      }
      // The text is written, or will never be: let go of its bytes here.
      std::string().swap(handed.text);
      if (kept) {
        work->kept.copies.emplace(handed.label, std::move(copy));
      } else {
        work->kept.not_kept.push_back(handed.label);
      }
      log_cut(handed.label, waited, by, kept ? HandedEdits::Kept : HandedEdits::NotKept);
    }
  };
  auto finish = [work] {
    if (work->done) std::exchange(work->done, nullptr)(std::move(work->kept));
  };
  auto here = [keep, finish] {
    keep();
    finish();
  };
  auto on_pool = [app, keep, finish] {
    keep();
    // When the loop has ended nobody waits for the outcome any more.
    (void)app.post(finish);
  };
  // Edits are never dropped unwritten: a pool that refuses (no thread, or
  // it is shutting down) leaves the writing to this thread.
  if (auto runtime = app::runtime_of(app)) {
    if (!runtime->post_blocking(on_pool)) here();
    return;
  }
  base::start_detached(on_pool, here);
}

void log_cut(std::string_view label, std::chrono::milliseconds waited, HandOverCutBy by, HandedEdits edits) {
  diagnostics::write(diagnostics::record::HandOverCut{diagnostics::record::window_kind(label),
                                                      static_cast<std::uint64_t>(waited.count()), by, edits});
}

std::string deck_name(const framework::AppHandle& app, std::string_view label, std::string_view otherwise) {
  auto document = commands_git::window_document_path(app, label);
  return document ? fmt::format("\"{}\"", document->filename().string()) : std::string(otherwise);
}

}  // namespace quillora::shell::hand_over
