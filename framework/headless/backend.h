#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/core/backend.h"

// An in-memory backend: windows are records, the event loop is a queue the
// test pumps. It keeps what the application did (evaluated scripts,
// navigations, shown dialogs, installed menus) for the test to read.
namespace quillora::framework::headless {

struct WindowState {
  WindowId id = 0;
  WindowConfig config{};
  std::string url{};  // current address
  std::string title{};
  // The line the window shows above its page, if any.
  std::optional<std::string> notice{};
  bool keys_to_page = false;
  bool alive = true;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool fullscreen = false;
  // The area of the last fullscreen-on-monitor request.
  std::optional<Rect> fullscreen_area{};
  bool maximized = false;
  std::optional<Theme> theme_override{};
  Theme system_theme = Theme::Light;
  std::optional<Rgba> background{};
  std::optional<Rgba> webview_background{};
  Position position{};
  Size size{};
  std::vector<std::string> evals{};        // scripts, in order
  std::vector<std::string> navigations{};  // addresses, in order
  // Channel messages received by the page, by channel id, in order.
  std::map<std::string, std::vector<nlohmann::ordered_json>> channel_messages{};
  // The number of messages handed to each evaluation, by channel id.
  std::map<std::string, std::vector<std::size_t>> channel_batches{};
  int drags = 0;
  // Test switches: make the next requests of this kind fail.
  bool fail_eval = false;
  bool fail_fullscreen_query = false;
  bool fail_theme_query = false;
  bool fail_background = false;
  bool fail_navigate = false;
};

// Every dialog the application asked for, in order.
struct ShownDialog {
  enum class Kind : std::uint8_t { Message, PickFile, PickFolder, SaveFile };
  Kind kind = Kind::Message;
  std::optional<MessageDialog> message{};
  std::optional<FileDialog> file{};
};

class HeadlessBackend final : public Backend, public DialogService {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // --- what the test reads or sets (any thread) ---
  [[nodiscard]] std::optional<WindowState> window_state(std::string_view label) const;
  [[nodiscard]] std::optional<WindowState> window_state(WindowId id) const;
  [[nodiscard]] std::vector<std::string> evals(std::string_view label) const;
  // The channel messages the page of the window has taken, on all its
  // channels; 0 for a window gone.
  [[nodiscard]] std::size_t channel_messages_taken(WindowId id) const;
  // The id and current address of the live window with `label`.
  [[nodiscard]] std::optional<std::pair<WindowId, std::string>> live_window(std::string_view label) const;
  [[nodiscard]] std::vector<ShownDialog> dialogs_shown() const;
  [[nodiscard]] std::optional<MenuBar> menu() const;
  [[nodiscard]] int menus_installed() const;
  // Addresses handed to the desktop's opener, in order.
  [[nodiscard]] std::vector<std::string> opened_outside() const;
  void set_monitors(std::vector<Monitor> monitors);
  void set_system_theme(std::string_view label, Theme theme);
  // The system appearance windows built from now on see.
  void set_new_window_theme(Theme theme);
  // Applies `change` to the window's record (for the failure switches).
  void edit_window(std::string_view label, const std::function<void(WindowState&)>& change);
  // Answers for the next dialogs, in order; a dialog with no answer queued
  // is answered "cancel"/none.
  void queue_message_answer(bool confirmed);
  void queue_path_answer(std::optional<std::filesystem::path> path);
  // Dialog answers are given at once (default) or held until
  // release_dialogs(), to test callers that must not block.
  void hold_dialogs(bool hold);
  void release_dialogs();
  // Channel messages reach the page at once (default), or wait until
  // release_channel_messages(), as a page that evaluates slowly.
  void hold_channel_delivery(bool hold);
  void release_channel_messages();
  // The page removes the channel after taking `messages` more of its
  // messages, as a page whose message handler removes it.
  void drop_channel_after(const std::string& channel_id, std::size_t messages);
  // The page's listener of the channel answers each message it takes from
  // now on with a promise (with false: no more), as a page that takes its
  // messages in at its own pace: the rest of the delivery waits in the page
  // until settle_channel_promise(), and the delivery ends (the channel's
  // next may start) once the last of its promises has settled.
  void answer_channel_with_promises(const std::string& channel_id, bool promises = true);
  // Settles the channel listener's oldest waiting promise; false when none
  // waits. Its delivery goes on with the messages held behind it.
  bool settle_channel_promise(const std::string& channel_id);
  // Answers reach the page as they are (default), or made into a page form
  // by `form`, as a backend that writes its own text for the page does: on
  // the thread that settles each call, or, with `on_main_thread`, by the
  // page's side of the harness on the main thread as it takes the answer.
  // Calls made from then on see it.
  void use_answer_form(AnswerForm form, bool on_main_thread = false);
  // The form the harness applies on the main thread, if any.
  [[nodiscard]] AnswerForm main_thread_answer_form() const;

  // --- the loop as the harness drives it ---
  [[nodiscard]] BackendHost& host() const { return *host_; }
  // True once quit_loop() was called.
  [[nodiscard]] bool quit() const;
  // Waits until wake() or quit_loop() was called since the last wait, or
  // the timeout passes; true when woken.
  bool wait_for_wake(std::chrono::milliseconds timeout);

  // --- Backend ---
  void attach(BackendHost& host) override;
  void run_loop() override;
  void quit_loop() override;
  void wake() override;
  std::expected<void, std::string> create_window(WindowId id, const WindowConfig& config) override;
  std::expected<void, std::string> close_window(WindowId id) override;
  std::expected<void, std::string> destroy_window(WindowId id) override;
  std::expected<void, std::string> show(WindowId id) override;
  std::expected<void, std::string> hide(WindowId id) override;
  std::expected<void, std::string> focus(WindowId id) override;
  std::expected<void, std::string> unminimize(WindowId id) override;
  std::expected<void, std::string> set_title(WindowId id, const std::string& title) override;
  std::expected<void, std::string> set_notice(WindowId id, const std::optional<std::string>& text) override;
  std::expected<void, std::string> set_keys_to_page(WindowId id, bool page_first) override;
  std::expected<void, std::string> set_theme(WindowId id, std::optional<Theme> theme) override;
  std::expected<Theme, std::string> theme(WindowId id) override;
  std::expected<void, std::string> set_background_color(WindowId id, Rgba color) override;
  std::expected<void, std::string> set_webview_background_color(WindowId id, Rgba color) override;
  std::expected<bool, std::string> is_fullscreen(WindowId id) override;
  std::expected<void, std::string> set_fullscreen(WindowId id, bool fullscreen) override;
  std::expected<void, std::string> fullscreen_on(WindowId id, Rect area) override;
  std::expected<bool, std::string> is_visible(WindowId id) override;
  std::expected<bool, std::string> is_minimized(WindowId id) override;
  std::expected<bool, std::string> is_focused(WindowId id) override;
  std::expected<Position, std::string> outer_position(WindowId id) override;
  std::expected<void, std::string> set_position(WindowId id, Position position) override;
  std::expected<Size, std::string> inner_size(WindowId id) override;
  std::expected<void, std::string> set_size(WindowId id, Size size) override;
  std::expected<std::optional<Monitor>, std::string> current_monitor(WindowId id) override;
  std::expected<void, std::string> navigate(WindowId id, const std::string& url) override;
  std::expected<void, std::string> eval(WindowId id, const std::string& script) override;
  std::expected<std::string, std::string> current_url(WindowId id) override;
  std::expected<void, std::string> start_dragging(WindowId id) override;
  std::expected<void, std::string> toggle_maximize(WindowId id) override;
  std::expected<void, std::string> send_channel_messages(WindowId id, const std::string& channel_id,
                                                         std::vector<ChannelMessage> messages,
                                                         std::function<void()> settled) override;
  [[nodiscard]] AnswerForm answer_form() const override;
  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::expected<void, std::string> set_menu(const MenuBar& menu) override;
  DialogService& dialogs() override { return *this; }
  void open_outside(const std::string& url) override;

  // --- DialogService ---
  void show_message(MessageDialog dialog, Confirmed done) override;
  void pick_file(FileDialog dialog, Picked done) override;
  void pick_folder(FileDialog dialog, Picked done) override;
  void save_file(FileDialog dialog, Picked done) override;

 private:
  static std::unexpected<std::string> no_window(WindowId id);
  WindowState* live(WindowId id);
  void answer_path(ShownDialog shown, Picked done);

  BackendHost* host_ = nullptr;
  mutable std::mutex mutex_{};
  std::condition_variable woken_cv_{};
  bool woken_ = false;
  bool quit_ = false;
  std::map<WindowId, WindowState> windows_{};
  std::vector<Monitor> monitors_{};
  Theme new_window_theme_ = Theme::Light;
  std::optional<MenuBar> menu_{};
  int menus_installed_ = 0;
  std::vector<std::string> opened_outside_{};
  std::vector<ShownDialog> shown_{};
  std::deque<bool> message_answers_{};
  std::deque<std::optional<std::filesystem::path>> path_answers_{};
  bool hold_dialogs_ = false;
  std::vector<std::function<void()>> held_;
  struct HeldChannelBatch {
    WindowId window = 0;
    std::string channel;
    std::vector<ChannelMessage> messages;
    std::function<void()> settled;
    // The first message the page has not taken yet.
    std::size_t next = 0;
  };
  enum class Taken : std::uint8_t { kAll, kDropped, kAwaiting };
  // Records the batch's messages from its next one as the page takes them:
  // all; until the page removed the channel part-way; or until a listener
  // answered one with a promise. Called with mutex_ held.
  Taken take_channel_batch(WindowState& state, HeldChannelBatch& batch);
  // Takes the batch in as the page does and, once it is all taken or
  // dropped, settles it (reporting a drop); a batch held by a listener's
  // promise waits in promised_channel_batches_. Called without mutex_.
  void take_and_settle(HeldChannelBatch batch);
  bool hold_channel_delivery_ = false;
  std::vector<HeldChannelBatch> held_channel_batches_;
  std::map<std::string, std::size_t> channel_drops_{};
  std::set<std::string> promising_channels_{};
  std::map<std::string, std::deque<HeldChannelBatch>> promised_channel_batches_{};
  AnswerForm answer_form_{};
  bool answer_form_on_main_ = false;
};

}  // namespace quillora::framework::headless
