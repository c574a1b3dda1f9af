#pragma once

#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "framework/core/dialogs.h"

// Scripted dialog answers for end-to-end tests: instead of showing a dialog,
// the backend takes the next answer from a list given in the environment
// and, when asked to, appends what the dialog would have shown to a log.
// Read by test builds only (base/test_seam.h).
namespace quillora::framework::gtk {

// A JSON array, one object per dialog in the order they will be asked:
//   {"dialog": "message", "answer": true|false}
//   {"dialog": "open"|"folder"|"save", "answer": "/a/path" | null}
inline constexpr std::string_view kDialogAnswersVariable = "QUILLORA_TEST_DIALOG_ANSWERS";
// A file that receives one JSON line per dialog asked.
inline constexpr std::string_view kDialogLogVariable = "QUILLORA_TEST_DIALOG_LOG";

enum class DialogKind : std::uint8_t { Message, Open, Folder, Save };

std::string_view dialog_kind_name(DialogKind kind);

struct ScriptedAnswer {
  DialogKind kind = DialogKind::Message;
  bool confirmed = false;                     // message dialogs
  std::optional<std::filesystem::path> path;  // file dialogs; none cancels
  bool operator==(const ScriptedAnswer&) const = default;
};

std::expected<std::deque<ScriptedAnswer>, std::string> parse_dialog_answers(std::string_view text);

// What a dialog would have shown, as logged.
nlohmann::json describe_dialog(const MessageDialog& dialog);
nlohmann::json describe_dialog(DialogKind kind, const FileDialog& dialog);

class DialogScript {
 public:
  DialogScript(std::deque<ScriptedAnswer> answers, std::optional<std::filesystem::path> log);

  // A script when the environment names answers (and this build reads test
  // seams), null when it does not; an error when they do not parse (the
  // caller then cancels every dialog).
  static std::expected<std::shared_ptr<DialogScript>, std::string> from_environment(const base::Environment& env);

  // Logs `description` and takes the next answer. A dialog of another kind
  // than the next answer, or one past the end of the list, is cancelled
  // (none) and the answer stays for the next dialog.
  std::optional<ScriptedAnswer> next(DialogKind kind, const nlohmann::json& description);

 private:
  std::mutex mutex_;
  std::deque<ScriptedAnswer> answers_;
  std::optional<std::filesystem::path> log_;
};

}  // namespace quillora::framework::gtk
