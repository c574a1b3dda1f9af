#include "acp/commands_choice.h"

#include <vector>

#include <fmt/format.h>

#include "acp/error_codes.h"
#include "acp/commands.h"
#include "app/app_state.h"
#include "app/runtime.h"
#include "base/text.h"
#include "commands_terminal/terminals.h"
#include "framework/core/dialogs.h"

namespace quillora::acp::commands {

namespace {

using app::Outcome;
using Json = base::ordered_json;
using agents::Choice;
using agents::CustomAgent;
using agents::Preset;
using agents::Stored;

constexpr char kNotConfigured[] = "acp-not-configured";
constexpr char kDeclined[] = "acp-declined";

using app::rejected;

// Bidirectional formatting characters: they reorder how the text around
// them is displayed.
bool is_bidi_control(char32_t scalar) {
  return scalar == U'\u061C' || scalar == U'\u200E' || scalar == U'\u200F' ||
         (scalar >= U'\u202A' && scalar <= U'\u202E') || (scalar >= U'\u2066' && scalar <= U'\u2069');
}

// What would blur where one argument ends: every double quotation mark
// (the enclosing ones, the straight one, low, reversed, heavy and
// full-width ones, ditto marks), the other quotation marks (guillemets,
// corner brackets) and what reads as a double quote (double primes and
// accents, the diaeresis, the gershayim), and the backslash that starts an
// escape (else an argument could spell out an escape and pass for another).
bool is_delimiter_like(char32_t scalar) {
  switch (scalar) {
    case U'\\':
    case U'"':
    case U'\u00A8':  // diaeresis
    case U'\u00AB':
    case U'\u00BB':
    case U'\u02BA':  // modifier letter double prime
    case U'\u02DD':  // double acute accent
    case U'\u02EE':  // modifier letter double apostrophe
    case U'\u02F5':
    case U'\u02F6':
    case U'\u05F4':  // Hebrew punctuation gershayim
    case U'\u201C':
    case U'\u201D':
    case U'\u201E':  // low double quotation mark
    case U'\u201F':
    case U'\u2033':
    case U'\u2034':
    case U'\u2036':
    case U'\u2037':
    case U'\u2039':
    case U'\u203A':
    case U'\u2057':
    case U'\u275D':  // heavy double turned comma quotation mark ornament
    case U'\u275E':
    case U'\u2760':
    case U'\u2E42':  // double low-reversed-9 quotation mark
    case U'\u3003':  // ditto mark
    case U'\u300C':
    case U'\u300D':
    case U'\u300E':
    case U'\u300F':
    case U'\u301D':
    case U'\u301E':
    case U'\u301F':
    case U'\uFE41':
    case U'\uFE42':
    case U'\uFE43':
    case U'\uFE44':
    case U'\uFF02':
    case U'\uFF62':
    case U'\uFF63':
    case U'\U0001F676':  // sans-serif heavy double quotation mark ornaments
    case U'\U0001F677':
    case U'\U0001F678':
      return true;
    default:
      return false;
  }
}

// Single quotation marks and apostrophes: one alone reads as what it is
// ("it's"), but beside another quote character two of them read as a
// double quote.
bool is_single_quote_like(char32_t scalar) {
  switch (scalar) {
    case U'\'':
    case U'`':
    case U'\u00B4':
    case U'\u02B9':
    case U'\u02BB':
    case U'\u02BC':
    case U'\u02BD':
    case U'\u02C8':
    case U'\u2018':
    case U'\u2019':
    case U'\u201A':
    case U'\u201B':
    case U'\u2032':
    case U'\u2035':
    case U'\uFF07':
      return true;
    default:
      return false;
  }
}

bool is_quote_like(char32_t scalar) { return is_delimiter_like(scalar) || is_single_quote_like(scalar); }

bool shown_escaped(char32_t scalar) {
  return base::is_control(scalar) || scalar == U'\u2028' || scalar == U'\u2029' || is_bidi_control(scalar) ||
         is_delimiter_like(scalar) || base::is_invisible(scalar);
}

std::string escaped(std::string_view text) {
  std::vector<base::Utf8Step> steps;
  for (std::size_t offset = 0; offset < text.size(); offset += steps.back().length) {
    steps.push_back(base::decode_utf8_step(text, offset));
  }
  auto quote_at = [&](std::size_t i) { return i < steps.size() && steps[i].valid && is_quote_like(steps[i].scalar); };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const base::Utf8Step& step = steps[i];
    const bool paired = is_single_quote_like(step.scalar) && ((i > 0 && quote_at(i - 1)) || quote_at(i + 1));
    if (step.valid && (shown_escaped(step.scalar) || paired)) {
      out += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(step.scalar));
    } else {
      base::append_utf8(out, step.scalar);
    }
  }
  return out;
}

// The presets on the login PATH; none when the search fails.
std::vector<Preset> installed_presets(const framework::AppHandle& app) {
  auto* terminals = app.try_state<commands_terminal::Terminals>();
  if (terminals == nullptr) return {};
  try {
    return agents::installed(terminals->paths().search_path(app::stop_token(app)));
  } catch (...) {
    return {};
  }
}

bool menu_in_japanese(const framework::AppHandle& app) {
  auto* menu = app.try_state<app::MenuState>();
  return menu != nullptr && menu->language.snapshot() == app::MenuLanguage::Japanese;
}

// A change of the choice, then the listing, runs on the blocking pool: a
// change waits for the one before it and for ending the sessions. A change
// lost there answers as one that could not be saved.
Outcome not_saved(const std::string&) { return rejected(kSaveFailed); }

// A change, answered with the listing of the new choice.
Outcome changed(const framework::AppHandle& app, AcpHost& host, const AcpHost::Edit& edit) {
  auto kept = host.change(edit);
  if (!kept) return rejected(std::move(kept.error()));
  return agents_answer(*kept, installed_presets(app));
}

}  // namespace

app::Reply list(const framework::AppHandle& app) {
  auto* host = app.try_state<AcpHost>();
  Stored stored = host != nullptr ? host->stored() : Stored{};
  return app::spawn_blocking(app, [app] { return installed_presets(app); })
      .map([stored](base::Future<std::vector<Preset>>::Result found) -> Outcome {
        return agents_answer(stored, found ? *found : std::vector<Preset>{});
      });
}

app::Reply choose(const framework::AppHandle& app, Choice choice) {
  auto* host = app.try_state<AcpHost>();
  if (host == nullptr) return Outcome(rejected(kSaveFailed));
  return app::on_blocking_pool(app, &not_saved, [app, host = *host, choice]() mutable {
    return changed(app, host, [choice](const Stored& current) -> std::expected<Stored, std::string> {
      if (choice == Choice::kCustom && !current.custom) return std::unexpected(kNotConfigured);
      Stored next = current;
      next.choice = choice;
      return next;
    });
  });
}

app::Reply save_custom(const framework::AppHandle& app, const framework::Window& window, std::string program,
                         std::vector<std::string> args) {
  auto* host = app.try_state<AcpHost>();
  if (host == nullptr) return Outcome(rejected(kSaveFailed));
  auto agent = agents::custom(base::trim(program), std::move(args));
  if (!agent) return Outcome(rejected(std::move(agent.error())));
  ConfirmText text = confirm_text(menu_in_japanese(app), *agent);
  framework::MessageDialog dialog{.title = std::move(text.title),
                                  .message = std::move(text.message),
                                  .kind = framework::MessageKind::Warning,
                                  .buttons = framework::MessageButtons::OkCancel,
                                  .ok_label = std::move(text.allow),
                                  .cancel_label = std::move(text.cancel),
                                  // Over the deck that asked, never behind it.
                                  .parent = window.label(),
                                  // Starting a program is what needs the
                                  // user's thought: Enter declines.
                                  .default_button = framework::MessageDefault::Negative};
  return app::on_blocking_pool(
      app, &not_saved, [app, host = *host, agent = std::move(*agent), dialog]() mutable -> Outcome {
        // The dialog is answered before the change waits for its turn: a user
        // who takes their time holds up no other change.
        bool allowed = false;
        try {
          allowed = framework::blocking_message(app.dialogs(), std::move(dialog), app::stop_token(app));
        } catch (...) {
          allowed = false;
        }
        if (!allowed) return rejected(kDeclined);
        return changed(app, host, [&agent](const Stored&) -> std::expected<Stored, std::string> {
          return Stored{Choice::kCustom, agent};
        });
      });
}

app::Reply forget_custom(const framework::AppHandle& app) {
  auto* host = app.try_state<AcpHost>();
  if (host == nullptr) return Outcome(rejected(kSaveFailed));
  return app::on_blocking_pool(app, &not_saved, [app, host = *host]() mutable {
    return changed(app, host, [](const Stored& current) -> std::expected<Stored, std::string> {
      Stored next = current;
      next.custom.reset();
      if (next.choice == Choice::kCustom) next.choice = Choice::kOff;
      return next;
    });
  });
}

std::string shown_command(const CustomAgent& agent) {
  std::string shown = "\u201C" + escaped(agent.program) + "\u201D";
  for (const auto& arg : agent.args) shown += " \u201C" + escaped(arg) + "\u201D";
  return shown;
}

ConfirmText confirm_text(bool japanese, const CustomAgent& agent) {
  std::string command = shown_command(agent);
  if (japanese) {
    return {"このプログラムを ACP エージェントとして起動しますか？",
            "Agent で話しかけると、Quillora は書類のフォルダでこのプログラムを起動します。\n\n" + command +
                "\n\n信頼できるプログラムだけを許可してください。",
            "許可", "キャンセル"};
  }
  return {"Start this program as an ACP agent?",
          "Quillora will start this program in the document\u2019s folder when you talk to it in Agent:\n\n" + command +
              "\n\nOnly allow a program you trust.",
          "Allow", "Cancel"};
}

Json agents_answer(const Stored& stored, const std::vector<Preset>& installed) {
  return {{"choice", agents::choice_name(stored.choice)},
          {"installed", agents::to_json(installed)},
          {"custom", stored.custom ? agents::to_json(*stored.custom) : Json(nullptr)}};
}

}  // namespace quillora::acp::commands
