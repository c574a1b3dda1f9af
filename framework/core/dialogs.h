#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Native message and file dialogs. The service answers through a callback,
// never blocking its caller; the blocking helpers below wait for that answer
// and must not be called on the main thread (which shows the dialog).
namespace quillora::framework {

enum class MessageKind : std::uint8_t { Info, Warning, Error };

enum class MessageButtons : std::uint8_t { Ok, OkCancel, YesNo };

// The button that Enter presses. A question whose "yes" has a cost the user
// must weigh makes the negative one the default.
enum class MessageDefault : std::uint8_t { Affirmative, Negative };

struct MessageDialog {
  std::string title{};
  std::string message{};
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  // Texts for the affirmative and the negative button; the system's own
  // when absent.
  std::optional<std::string> ok_label{};
  std::optional<std::string> cancel_label{};
  std::optional<std::string> parent{};  // label of the window it belongs to
  MessageDefault default_button = MessageDefault::Affirmative;
};

struct FileFilter {
  std::string name{};
  std::vector<std::string> extensions{};  // without the dot
};

struct FileDialog {
  std::optional<std::string> title{};
  std::vector<FileFilter> filters{};
  std::optional<std::filesystem::path> directory{};  // where it starts
  std::optional<std::string> file_name;            // proposed name (save)
  std::optional<std::string> parent{};               // label of the window it belongs to
  // Save: the extension (without the dot) the application adds to a name
  // that lacks it. The dialog adds it first, so that replacing an existing
  // file of that name is confirmed like any other.
  std::optional<std::string> default_extension{};
};

class DialogService {
 public:
  using Confirmed = std::function<void(bool)>;  // true: OK or Yes
  using Picked = std::function<void(std::optional<std::filesystem::path>)>;  // none: cancelled

  virtual ~DialogService() = default;
  // Each may be called from any thread; `done` is called exactly once, on
  // any thread.
  virtual void show_message(MessageDialog dialog, Confirmed done) = 0;
  virtual void pick_file(FileDialog dialog, Picked done) = 0;
  virtual void pick_folder(FileDialog dialog, Picked done) = 0;
  virtual void save_file(FileDialog dialog, Picked done) = 0;
};

// `chosen` when its extension is `extension` (ASCII case aside), else
// `chosen` with "." and `extension` added to its file name.
std::filesystem::path with_default_extension(const std::filesystem::path& chosen, std::string_view extension);

// What a backend's save dialog does with the user's answer before it hands
// it on. A name that lacked the dialog's default extension gets it; when the
// extended name is an existing file, which the dialog could not ask about,
// `ask` puts the replace question: yes answers the extended path, no calls
// `again` with the save dialog to show anew (in the chosen folder, with the
// name as typed). Everything else is answered as is.
using AskMessage = std::function<void(MessageDialog, DialogService::Confirmed)>;
using ShowSaveAgain = std::function<void(FileDialog)>;
void complete_save_answer(const FileDialog& dialog, std::optional<std::filesystem::path> chosen, const AskMessage& ask,
                          ShowSaveAgain again, DialogService::Picked done);

// Blocking forms: wait for the user's answer. Never on the main thread.
// A request of `stop` ends the wait as if the dialog had been cancelled.
bool blocking_message(DialogService& service, MessageDialog dialog, std::stop_token stop = {});
std::optional<std::filesystem::path> blocking_pick_file(DialogService& service, FileDialog dialog,
                                                        std::stop_token stop = {});
std::optional<std::filesystem::path> blocking_save_file(DialogService& service, FileDialog dialog,
                                                        std::stop_token stop = {});

}  // namespace quillora::framework
