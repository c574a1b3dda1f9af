/*
 * Turns program arguments or one interactive line into an ItemRequest. Both routes end in
 * parse_item, whose rules depend on the verb: parse_arguments lets find and delete through, and
 * parse_interactive_line lets add through once split_command_line has made words of the line.
 * Every error is a fixed text, so input that may hold a password is not repeated in it.
 */
#include "platform/security/request.h"

#include <optional>

namespace quillora::security_adapter {

namespace {

std::optional<Verb> verb_named(std::string_view name) {
  if (name == "find-generic-password") return Verb::kFind;
  if (name == "add-generic-password") return Verb::kAdd;
  if (name == "delete-generic-password") return Verb::kDelete;
  return std::nullopt;
}

// Options after the verb, in any order.
std::expected<ItemRequest, std::string> parse_item(Verb verb, std::span<const std::string> options) {
  ItemRequest request;
  request.verb = verb;
  // These flags record that an option was given, whatever its value, so an empty service or
  // account counts as present.
  bool has_service = false;
  bool has_account = false;
  bool has_password = false;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& option = options[i];
    // Moves the loop's index on, so the value is not read as an option itself: in "-s -w" the
    // service is "-w".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= options.size()) return std::nullopt;
      return options[++i];
    };
    if (option == "-s" || option == "-a" || (option == "-X" && verb == Verb::kAdd)) {
      auto given = value();
      if (!given) return std::unexpected("an option is missing its value");
      if (option == "-s") {
        // A repeated option replaces the earlier value.
        request.service = std::move(*given);
        has_service = true;
      } else if (option == "-a") {
        request.account = std::move(*given);
        has_account = true;
      } else {
        request.hex_password = std::move(*given);
        has_password = true;
      }
    } else if (option == "-w" && verb == Verb::kFind) {
      request.password_only = true;
    } else if (option == "-U" && verb == Verb::kAdd) {
      request.update = true;
    } else {
      return std::unexpected("unsupported option");
    }
  }
  if (!has_service || !has_account) return std::unexpected("the service (-s) and the account (-a) are required");
  if (verb == Verb::kAdd && !has_password) return std::unexpected("the password (-X) is required");
  // find has no other output to offer, so leaving out -w is an error and not a default.
  if (verb == Verb::kFind && !request.password_only) return std::unexpected("only the password (-w) can be printed");
  return request;
}

}  // namespace

std::expected<Invocation, std::string> parse_arguments(std::span<const std::string> args) {
  // -i has to stand alone; with more arguments it is looked up as a command name and refused.
  if (args.size() == 1 && args[0] == "-i") return Invocation{Invocation::Mode::kInteractive, {}};
  if (args.empty()) return std::unexpected("no command given");
  auto verb = verb_named(args[0]);
  // Passwords are taken only on standard input, never as arguments.
  if (!verb || *verb == Verb::kAdd) return std::unexpected("unsupported command");
  auto item = parse_item(*verb, args.subspan(1));
  if (!item) return std::unexpected(std::move(item.error()));
  return Invocation{Invocation::Mode::kItem, std::move(*item)};
}

std::expected<std::vector<std::string>, std::string> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // The carriage return counts as a blank, so a line ending in CR LF leaves no stray character on
  // its last word.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    // A word ends at a blank outside quotes, and quoted and bare parts join: ab"c d"e gives abc
    // de. A pair of quotes with nothing between them still makes a word, an empty one.
    while (i < line.size() && !blank(line[i])) {
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Escapes work inside quotes only and have no special letters: \" gives a quote and \n
        // gives the letter n. A backslash at the very end of the line is kept, but the quote is
        // then unterminated.
        if (c == '\\' && i < line.size()) {
          word += line[i++];
        } else {
          word += c;
        }
      }
      if (!closed) return std::unexpected("unterminated quote");
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::expected<ItemRequest, std::string> parse_interactive_line(std::string_view line) {
  auto words = split_command_line(line);
  if (!words) return std::unexpected(std::move(words.error()));
  // The empty test must come first, since a blank line gives no words to index.
  if (words->empty() || (*words)[0] != "add-generic-password") return std::unexpected("unsupported command");
  return parse_item(Verb::kAdd, std::span<const std::string>(*words).subspan(1));
}

}  // namespace quillora::security_adapter
