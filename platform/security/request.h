#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The few command lines of the Keychain tool the application speaks, read
// into plain values.
namespace quillora::security_adapter {

enum class Verb { kFind, kAdd, kDelete };

struct ItemRequest {
  Verb verb = Verb::kFind;
  std::string service;
  std::string account;
  // find: print only the password. add: replace an existing item.
  bool password_only = false;
  bool update = false;
  // add: the password data as hex digits.
  std::string hex_password;
};

// What the program was asked to do.
struct Invocation {
  enum class Mode { kItem, kInteractive };
  Mode mode = Mode::kItem;
  ItemRequest item;
};

// Reads the program's arguments (without argv[0]). The error is a short
// reason for the usage text; it never repeats an argument.
[[nodiscard]] std::expected<Invocation, std::string> parse_arguments(std::span<const std::string> args);

// Splits one line of interactive input into words: blanks separate them,
// double quotes group (a backslash inside quotes takes the next character
// as it is). An unterminated quote is an error.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> split_command_line(std::string_view line);

// Reads one interactive line: only "add-generic-password" with -s, -a and
// -X is accepted. Errors never repeat the line, which holds a secret.
[[nodiscard]] std::expected<ItemRequest, std::string> parse_interactive_line(std::string_view line);

}  // namespace quillora::security_adapter
