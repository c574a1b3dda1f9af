/*
 * Builds the menu bar as a tree of plain values in one language, without installing anything.
 * `layout` makes one Builder from the name and the language, passes it to a function for each
 * top-level menu, and nests the lists they return into submenus. Every label is settled while its
 * entry is made, so another language needs a new tree. Labels are owned strings, while item ids
 * and accelerators are views of string literals and so outlive the tree.
 */
#include "shell/menu/layout.h"

namespace quillora::shell::menu::layout {
namespace {

// Both wordings of one label, side by side; Builder picks one and copies it, so the views need to
// last only for that call.
struct Words {
  std::string_view english;
  std::string_view japanese;
};

// Holds only a view of the name, so it must not outlive the string passed to `layout`, where it is
// a local.
class Builder {
 public:
  Builder(std::string_view name, app::MenuLanguage language) : name_(name), language_(language) {}

  // Leaves any "{}" in the words as it is; a label that carries the name has to go through
  // `named`.
  [[nodiscard]] std::string text(Words words) const {
    return std::string(language_ == app::MenuLanguage::English ? words.english : words.japanese);
  }

  // Every "{}" becomes the name; the name itself is never expanded again.
  [[nodiscard]] std::string named(Words words) const {
    std::string_view pattern = language_ == app::MenuLanguage::English ? words.english : words.japanese;
    std::string out;
    // For "Quit {}" and the name "Quill", the first pass finds the hole at 5, appends "Quit " and
    // the name, and goes on at 7. The second pass finds no hole, appends the empty rest and
    // returns "Quit Quill".
    for (std::size_t at = 0;;) {
      std::size_t hole = pattern.find("{}", at);
      // Without a further hole the length is far past the end, and substr cuts it to what is left.
      // `at` is at most the pattern's size, so substr does not throw.
      out.append(pattern.substr(at, hole - at));
      if (hole == std::string_view::npos) return out;
      out.append(name_);
      at = hole + 2;
    }
  }

  // Leaves the check state unset and the label unexpanded; an entry that needs either is built as
  // an Item directly.
  [[nodiscard]] Entry item(std::string_view id, Words words,
                           std::optional<std::string_view> accelerator = std::nullopt) const {
    return Item{text(words), id, accelerator, std::nullopt};
  }

  // Runs every label through `named`, which returns words without a hole unchanged, so About, Hide
  // and Quit need no special case.
  [[nodiscard]] Entry predefined(PredefinedKind kind, Words words) const {
    return Predefined{kind, named(words)};
  }

  [[nodiscard]] Entry submenu(Words words, std::vector<Entry> children,
                              std::optional<std::string_view> id = std::nullopt) const {
    return Submenu{id, text(words), std::move(children)};
  }

 private:
  std::string_view name_;
  app::MenuLanguage language_;
};

std::vector<Entry> application_menu(const Builder& b) {
  return {
      b.predefined(PredefinedKind::About, {"About {}", "{} について"}),
      b.item("check-for-updates", {"Check for Updates…", "アップデートを確認…"}),
      b.item("settings", {"Settings…", "設定…"}, "CmdOrCtrl+,"),
      Separator{},
      b.predefined(PredefinedKind::Services, {"Services", "サービス"}),
      Separator{},
      b.predefined(PredefinedKind::Hide, {"Hide {}", "{} を隠す"}),
      b.predefined(PredefinedKind::HideOthers, {"Hide Others", "ほかを隠す"}),
      b.predefined(PredefinedKind::ShowAll, {"Show All", "すべてを表示"}),
      Separator{},
      b.predefined(PredefinedKind::Quit, {"Quit {}", "{} を終了"}),
  };
}

// The item that shows the document's folder, in the words of the platform.
Words reveal_words(FileManager file_manager) {
  switch (file_manager) {
    case FileManager::Finder:
      return {"Show in Finder", "Finder で表示"};
    case FileManager::Files:
      break;
  }
  // Standing after the switch, this return serves Files and keeps every path returning a value.
  return {"Show in Files", "「ファイル」で表示"};
}

// OpenRecent holds both its labels already translated, as the step that fills it from the recent
// list knows nothing of the language.
std::vector<Entry> file_menu(const Builder& b, FileManager file_manager) {
  return {
      b.item("new", {"New", "新規"}, "CmdOrCtrl+N"),
      b.item("open", {"Open…", "開く…"}, "CmdOrCtrl+O"),
      b.item("choose-document", {"All Documents", "資料一覧"}),
      OpenRecent{b.text({"Open Recent", "最近使った項目"}),
                 b.text({"No Recent Documents", "最近使った項目はありません"})},
      Separator{},
      b.item("save-as", {"Save As…", "別名で保存…"}, "CmdOrCtrl+Shift+S"),
      b.submenu({"Export", "書き出す"},
                {
                    b.item("export-pdf", {"PDF…", "PDF…"}),
                    b.item("export-pptx", {"PowerPoint", "PowerPoint"}),
                    b.item("export-html", {"HTML", "HTML"}),
                }),
      Separator{},
      b.item("reveal-in-finder", reveal_words(file_manager), "Alt+CmdOrCtrl+R"),
      Separator{},
      b.predefined(PredefinedKind::CloseWindow, {"Close Window", "ウインドウを閉じる"}),
  };
}

std::vector<Entry> edit_menu(const Builder& b) {
  return {
      b.predefined(PredefinedKind::Undo, {"Undo", "取り消す"}),
      b.predefined(PredefinedKind::Redo, {"Redo", "やり直す"}),
      Separator{},
      b.predefined(PredefinedKind::Cut, {"Cut", "カット"}),
      b.predefined(PredefinedKind::Copy, {"Copy", "コピー"}),
      b.predefined(PredefinedKind::Paste, {"Paste", "ペースト"}),
      b.predefined(PredefinedKind::SelectAll, {"Select All", "すべてを選択"}),
  };
}

// Show Memos is the one entry with a check state, so it bypasses `item`. A set value of false
// means switched off, which differs from the nullopt of the plain items.
std::vector<Entry> view_menu(const Builder& b, bool memos_shown) {
  return {
      b.item("view-slide", {"Slide Only", "スライドのみ"}),
      b.item("view-list", {"List and Slide", "一覧とスライド"}),
      b.item("view-grid", {"Grid", "グリッド"}),
      Separator{},
      b.item("show-source", {"Show Source", "ソースを表示"}),
      b.item("show-format", {"Show Properties", "プロパティを表示"}),
      b.item("show-notes", {"Show Speaker Notes", "発表者ノートを表示"}),
      b.item("show-problems", {"Show Problems", "問題を表示"}),
      Item{b.text({"Show Memos", "メモを表示"}), "show-memos", "Ctrl+Cmd+M", memos_shown},
      Separator{},
      b.item("zoom-in", {"Zoom In", "拡大"}, "Shift+CmdOrCtrl+Period"),
      b.item("zoom-out", {"Zoom Out", "縮小"}, "Shift+CmdOrCtrl+Comma"),
      b.item("zoom-fit", {"Fit to Window", "画面に合わせる"}, "Alt+CmdOrCtrl+0"),
      Separator{},
      b.item("navigate-back", {"Go Back", "前の位置へ戻る"}, "Ctrl+Minus"),
      b.item("navigate-forward", {"Go Forward", "次の位置へ進む"}, "Ctrl+Shift+Minus"),
      Separator{},
      b.predefined(PredefinedKind::Fullscreen, {"Enter Full Screen", "フルスクリーンにする"}),
  };
}

std::vector<Entry> window_menu(const Builder& b) {
  return {
      b.predefined(PredefinedKind::Minimize, {"Minimize", "しまう"}),
      b.predefined(PredefinedKind::Zoom, {"Zoom", "拡大/縮小"}),
  };
}

// The help entry is built directly because its label contains the name, and `item` would leave the
// braces in it.
std::vector<Entry> help_menu(const Builder& b) {
  return {
      b.item("shortcuts", {"Keyboard Shortcuts", "キーボードショートカット"}, "CmdOrCtrl+Slash"),
      b.item("open-diagnostic-logs", {"Open Diagnostic Logs Folder", "診断ログフォルダを開く"}),
      Separator{},
      Item{b.named({"{} Help", "{} ヘルプ"}), "help", std::nullopt, std::nullopt},
  };
}

}  // namespace

std::vector<Entry> layout(std::string_view name, app::MenuLanguage language, bool memos_shown,
                          FileManager file_manager) {
  Builder b(name, language);
  // Every top-level entry must be a Submenu: `menu` in native.cpp takes each with std::get, which
  // throws for another kind. The first one is titled with the bare name, so it has no pair of
  // words to choose from.
  return {
      Submenu{std::nullopt, std::string(name), application_menu(b)},
      b.submenu({"File", "ファイル"}, file_menu(b, file_manager)),
      b.submenu({"Edit", "編集"}, edit_menu(b)),
      b.submenu({"View", "表示"}, view_menu(b, memos_shown)),
      b.submenu({"Window", "ウインドウ"}, window_menu(b), kWindowMenuId),
      b.submenu({"Help", "ヘルプ"}, help_menu(b), kHelpMenuId),
  };
}

}  // namespace quillora::shell::menu::layout
