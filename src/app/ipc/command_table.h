#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The vocabulary between the page and the native side: every command a page
// may call, whether it runs at once or as a task, the context it is given and
// its page arguments in the order they are taken. Fixed at build time.
namespace quillora::app {

enum class Runs : std::uint8_t {
  Now,   // on the calling (main) thread, holding it until the body returns
  Task,  // on the runtime's task pool
};

// How a failure reaches the page.
enum class Rejects : std::uint8_t {
  Text,   // a string
  Json,   // an object with one member "code", or the speech engine's value
  Code,   // a code string of the GitHub account
  Never,  // only the arguments can fail
};

// Context arguments the framework supplies; always taken first, in this
// order, and never read from the payload.
enum ContextArgs : std::uint8_t {
  kNoContext = 0,
  kApp = 1,
  kWindow = 2,
  kRequest = 4,  // the payload and headers as they came
};

// The module whose `register_commands` installs a command's body.
enum class Module : std::uint8_t {
  Shell,
  Diagnostics,
  CommandsDoc,
  CommandsPresent,
  Speech,
  Acp,
  CommandsTerminal,
  CommandsAgent,
  CommandsChatgpt,
  CommandsGit,
  Updater,
};

// The module's folder under src/, as a reader looks for it.
std::string_view module_folder(Module module);

enum class ArgType : std::uint8_t {
  String,
  Bool,
  U16,
  U32,
  U64,
  Bytes,        // array of numbers 0..255
  Strings,      // array of strings
  Json,         // any value, null included; required
  Channel,      // a channel the page created for the call
  Record,       // a record of the serving subsystem
  Enumeration,  // one of `values`
};

struct ArgRow {
  std::string_view key;
  ArgType type = ArgType::String;
  bool optional = false;  // a missing member or null gives none
  std::string_view type_name = {};                // records and enumerations
  std::span<const std::string_view> values = {};  // enumerations
};

struct CommandRow {
  std::string_view name;
  Runs runs = Runs::Now;
  std::uint8_t context = kNoContext;
  std::span<const ArgRow> args = {};
  Module module = Module::Shell;  // the module that serves it
  Rejects rejects = Rejects::Text;
  // A task whose calls from one window answer in the order sent, each
  // starting once the one before it has answered (the page reads a
  // repository after changing it and must not see an older answer last).
  bool in_window_order = false;
};

// All commands, in table order.
std::span<const CommandRow> command_table();

// The command with exactly this name (same bytes; no folding, trimming or
// prefix match), or null.
const CommandRow* find_command(std::string_view name);

}  // namespace quillora::app
