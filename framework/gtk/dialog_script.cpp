/*
 * Stands in for real dialogs with answers read from the environment. The text is parsed into a
 * queue, which a DialogScript owns together with an optional log path. For a dialog, the caller
 * builds a JSON description and passes it to next(), which logs it and then takes the front answer
 * if its kind matches. The queue and the log are used under one mutex.
 */
#include "framework/gtk/dialog_script.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <utility>

#include "base/json.h"
#include "base/test_seam.h"

namespace quillora::framework::gtk {
namespace {

constexpr std::array<std::pair<DialogKind, std::string_view>, 4> kKindNames{{
    {DialogKind::Message, "message"},
    {DialogKind::Open, "open"},
    {DialogKind::Folder, "folder"},
    {DialogKind::Save, "save"},
}};

// The match is exact, case included; an unknown name gives none, which the parser turns into an
// error.
std::optional<DialogKind> kind_named(std::string_view name) {
  for (const auto& [kind, text] : kKindNames) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

// An unset value becomes JSON null, so its key still appears in the logged object. A path is
// written as its text.
template <typename T>
nlohmann::json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return value->string();
  } else {
    return *value;
  }
}

std::string_view message_kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info: return "info";
    case MessageKind::Warning: return "warning";
    case MessageKind::Error: return "error";
  }
  return "info";
}

std::string_view buttons_name(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok: return "ok";
    case MessageButtons::OkCancel: return "ok-cancel";
    case MessageButtons::YesNo: return "yes-no";
  }
  return "ok";
}

}  // namespace

std::string_view dialog_kind_name(DialogKind kind) {
  for (const auto& [k, text] : kKindNames) {
    if (k == kind) return text;
  }
  return "message";
}

// The first bad entry refuses the whole list, so no partly read script is used. Errors carry the
// variable's name and the entry's index from 0, such as "QUILLORA_TEST_DIALOG_ANSWERS[1]: empty
// path" for a bad second entry.
std::expected<std::deque<ScriptedAnswer>, std::string> parse_dialog_answers(std::string_view text) {
  auto parsed = base::parse_strict(text);
  if (!parsed) return std::unexpected(std::string(kDialogAnswersVariable) + ": " + parsed.error());
  if (!parsed->is_array()) return std::unexpected(std::string(kDialogAnswersVariable) + ": not an array");
  std::deque<ScriptedAnswer> answers;
  for (std::size_t index = 0; index < parsed->size(); ++index) {
    const auto& entry = (*parsed)[index];
    const auto where = std::string(kDialogAnswersVariable) + "[" + std::to_string(index) + "]: ";
    if (!entry.is_object()) return std::unexpected(where + "not an object");
    // A missing "dialog", one that is not a string and an unknown name all end as none here and
    // share one error.
    const auto dialog = entry.find("dialog");
    const auto kind =
        dialog != entry.end() && dialog->is_string() ? kind_named(dialog->get<std::string>()) : std::nullopt;
    if (!kind) return std::unexpected(where + "\"dialog\" must be message, open, folder or save");
    const auto answer = entry.find("answer");
    // The key must be there even to cancel: a file dialog is cancelled by an explicit null, so a
    // forgotten answer is not taken for one.
    if (answer == entry.end()) return std::unexpected(where + "no \"answer\"");
    ScriptedAnswer scripted;
    scripted.kind = *kind;
    if (*kind == DialogKind::Message) {
      if (!answer->is_boolean()) return std::unexpected(where + "a message answer is true or false");
      scripted.confirmed = answer->get<bool>();
    } else if (answer->is_string()) {
      // An empty string is refused rather than read as a cancel, which is spelled null.
      if (answer->get_ref<const std::string&>().empty()) return std::unexpected(where + "empty path");
      scripted.path = std::filesystem::path(answer->get<std::string>());
    } else if (!answer->is_null()) {
      return std::unexpected(where + "a file answer is a path or null");
    }
    // A null answer reaches this point with `path` unset, which is how next() passes on a
    // cancelled file dialog.
    answers.push_back(std::move(scripted));
  }
  return answers;
}

nlohmann::json describe_dialog(const MessageDialog& dialog) {
  return {
      {"dialog", "message"},
      {"title", dialog.title},
      {"message", dialog.message},
      {"kind", message_kind_name(dialog.kind)},
      {"buttons", buttons_name(dialog.buttons)},
      {"okLabel", optional_json(dialog.ok_label)},
      {"cancelLabel", optional_json(dialog.cancel_label)},
      {"parent", optional_json(dialog.parent)},
      {"defaultButton", dialog.default_button == MessageDefault::Negative ? "cancel" : "ok"},
  };
}

nlohmann::json describe_dialog(DialogKind kind, const FileDialog& dialog) {
  nlohmann::json filters = nlohmann::json::array();
  for (const auto& filter : dialog.filters) {
    filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  }
  return {
      {"dialog", dialog_kind_name(kind)},
      {"title", optional_json(dialog.title)},
      {"filters", std::move(filters)},
      {"directory", optional_json(dialog.directory)},
      {"fileName", optional_json(dialog.file_name)},
      {"parent", optional_json(dialog.parent)},
      {"defaultExtension", optional_json(dialog.default_extension)},
  };
}

DialogScript::DialogScript(std::deque<ScriptedAnswer> answers, std::optional<std::filesystem::path> log)
    : answers_(std::move(answers)), log_(std::move(log)) {}

// Success has two forms: a null pointer when no answers are given, and a script otherwise. Log
// settings are read only in the second case, so a log path without answers has no effect.
std::expected<std::shared_ptr<DialogScript>, std::string> DialogScript::from_environment(const base::Environment& env) {
  const auto text = base::test_seam(env, kDialogAnswersVariable);
  if (!text) return nullptr;
  auto answers = parse_dialog_answers(*text);
  if (!answers) return std::unexpected(answers.error());
  std::optional<std::filesystem::path> log;
  // An empty log path counts as no log.
  if (auto path = base::test_seam(env, kDialogLogVariable); path && !path->empty()) log = std::filesystem::path(*path);
  return std::make_shared<DialogScript>(std::move(*answers), std::move(log));
}

// The lock covers both logging and taking the answer, so log lines stand in the order in which
// dialogs took their answers.
std::optional<ScriptedAnswer> DialogScript::next(DialogKind kind, const nlohmann::json& description) {
  std::lock_guard lock(mutex_);
  if (log_) {
    // Opened to append on each call and closed at the end of this block: lines already in the file
    // stay, and the new one is written out before the answer is returned.
    std::ofstream out(*log_, std::ios::app | std::ios::binary);
    out << base::dump_lossy(description) << '\n';
  }
  // The description is already logged by now, so a cancelled dialog shows in the log too. With an
  // open answer in front, a save dialog gets none and the next open dialog still gets that answer.
  if (answers_.empty() || answers_.front().kind != kind) {
    std::fprintf(stderr, "scripted dialogs: no %s answer queued; the dialog is cancelled\n",
                 std::string(dialog_kind_name(kind)).c_str());
    return std::nullopt;
  }
  ScriptedAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace quillora::framework::gtk
