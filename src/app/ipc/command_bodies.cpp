/*
 * Checks that a body's parameters match its command's row and keeps the bodies in a vector
 * parallel to the command table. The check runs when a body is installed, so a later call can take
 * its arguments by position. A row's address gives its index, so the rows passed in must be those
 * of the table itself, not copies.
 */
#include "app/ipc/command_bodies.h"

#include <bit>

namespace quillora::app {

namespace bodies_detail {

namespace {
std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::String: return "string";
    case ArgType::Bool: return "bool";
    case ArgType::U16: return "u16";
    case ArgType::U32: return "u32";
    case ArgType::U64: return "u64";
    case ArgType::Bytes: return "bytes";
    case ArgType::Strings: return "strings";
    case ArgType::Json: return "json";
    case ArgType::Channel: return "channel";
    case ArgType::Record: return "record";
    case ArgType::Enumeration: return "enumeration";
  }
  return "?";
}
}  // namespace

std::expected<void, std::string> check_signature(const CommandRow& row, const std::vector<ParamShape>& params) {
  // Each context argument is one bit: kApp | kWindow counts 2, and with the three arguments of
  // `terminal_resize` the body needs five parameters. This equality keeps the indexing below in
  // range.
  std::size_t contexts = static_cast<std::size_t>(std::popcount(row.context));
  if (params.size() != contexts + row.args.size()) {
    return std::unexpected(fmt::format("`{}` takes {} context and {} page arguments, the body {} in all", row.name,
                                       contexts, row.args.size(), params.size()));
  }
  std::size_t index = 0;
  for (std::uint8_t context : {kApp, kWindow, kRequest}) {
    if ((row.context & context) == 0) continue;
    if (params[index].context != context) {
      return std::unexpected(fmt::format("`{}`: parameter {} must be its context argument", row.name, index + 1));
    }
    ++index;
  }
  for (const ArgRow& arg : row.args) {
    const ParamShape& param = params[index++];
    bool user_type = arg.type == ArgType::Record || arg.type == ArgType::Enumeration;
    // For a record or an enumeration the table knows just a name, so any type outside the built-in
    // list is accepted.
    bool fits = param.context == kNoContext && param.optional == arg.optional &&
                (user_type ? !param.builtin : param.builtin && param.type == arg.type);
    if (!fits) {
      return std::unexpected(fmt::format("`{}`: the parameter for `{}` must be {}{}", row.name, arg.key,
                                         arg.optional ? "optional " : "", type_name(arg.type)));
    }
  }
  return {};
}

}  // namespace bodies_detail

// One empty body per row, sized once, so pointers given out by find stay valid.
CommandBodies::CommandBodies() : bodies_(command_table().size()) {}

Body& CommandBodies::slot(const CommandRow& row) {
  return bodies_[static_cast<std::size_t>(&row - command_table().data())];
}

const Body* CommandBodies::find(const CommandRow& row) const {
  const Body& body = bodies_[static_cast<std::size_t>(&row - command_table().data())];
  return body ? &body : nullptr;
}

}  // namespace quillora::app
