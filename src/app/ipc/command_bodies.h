#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/ipc/command_table.h"
#include "base/runtime_future.h"
#include "framework/core/app.h"
#include "framework/core/args.h"
#include "framework/core/ipc.h"
#include "framework/core/window.h"

// The bodies of the commands, filled in by the subsystems that serve them.
// The command table fixes each command's name, run mode and argument list;
// a subsystem only supplies a typed function, and the arguments are read for
// it in table order. A command without a body takes its arguments and then
// rejects with "not-available".
namespace quillora::app {

// A body's result: the value that resolves the page's call (records as
// ordered objects, in declared order), or the value that rejects it.
using Outcome = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;

// Rejects the page's call with `code`, the text its handler reads.
inline std::unexpected<nlohmann::ordered_json> rejected(std::string code) {
  return std::unexpected(nlohmann::ordered_json(std::move(code)));
}

// Resolves with null, or rejects with the error's text.
inline Outcome done(const std::expected<void, std::string>& result) {
  if (!result) return rejected(result.error());
  return nlohmann::ordered_json(nullptr);
}

// The `request` context argument: the payload and headers as they came.
struct CallRequest {
  framework::Payload payload;
  framework::Headers headers;
};

// One call as a body wrapper sees it.
struct CommandCall {
  const CommandRow& row;
  framework::AppHandle app;
  framework::Window window;
  framework::Payload payload;
  framework::Headers headers;
};

// The answer of a body that waits (a dialog, a lock, a child, the network):
// settled later, on any thread, while the body has long returned and holds
// no task worker. A failure text in it (the work was dropped or threw)
// rejects the call with "command {name} failed: {text}".
using Pending = base::Future<Outcome>;

// What a body gives back: its outcome now, or the promise of one.
using Reply = std::variant<Outcome, Pending>;

using Body = std::function<Reply(CommandCall&)>;

namespace bodies_detail {

// How a body's parameter type maps onto the table: a context argument, or a
// page argument of an ArgType (a type of the serving subsystem counts as a
// record or an enumeration).
template <class P>
struct Param {
  static constexpr std::uint8_t context = kNoContext;
  static constexpr bool builtin = false;
  static constexpr ArgType type = ArgType::Record;
  static constexpr bool optional = false;
};
template <std::uint8_t C>
struct ContextParam {
  static constexpr std::uint8_t context = C;
  static constexpr bool builtin = true;
  static constexpr ArgType type = ArgType::Json;
  static constexpr bool optional = false;
};
template <ArgType A>
struct PageParam {
  static constexpr std::uint8_t context = kNoContext;
  static constexpr bool builtin = true;
  static constexpr ArgType type = A;
  static constexpr bool optional = false;
};
template <>
struct Param<framework::AppHandle> : ContextParam<kApp> {};
template <>
struct Param<framework::Window> : ContextParam<kWindow> {};
template <>
struct Param<CallRequest> : ContextParam<kRequest> {};
template <>
struct Param<std::string> : PageParam<ArgType::String> {};
template <>
struct Param<bool> : PageParam<ArgType::Bool> {};
template <>
struct Param<std::uint16_t> : PageParam<ArgType::U16> {};
template <>
struct Param<std::uint32_t> : PageParam<ArgType::U32> {};
template <>
struct Param<std::uint64_t> : PageParam<ArgType::U64> {};
template <>
struct Param<framework::Bytes> : PageParam<ArgType::Bytes> {};
template <>
struct Param<std::vector<std::string>> : PageParam<ArgType::Strings> {};
template <>
struct Param<nlohmann::json> : PageParam<ArgType::Json> {};
template <>
struct Param<framework::Channel> : PageParam<ArgType::Channel> {};
template <class P>
struct Param<std::optional<P>> : Param<P> {
  static constexpr bool optional = true;
};

struct ParamShape {
  std::uint8_t context;
  bool builtin;
  ArgType type;
  bool optional;
};

template <class P>
constexpr ParamShape shape_of() {
  using Traits = Param<std::decay_t<P>>;
  return ParamShape{Traits::context, Traits::builtin, Traits::type, Traits::optional};
}

// Checks a body's parameters against the row; the error says what differs.
std::expected<void, std::string> check_signature(const CommandRow& row, const std::vector<ParamShape>& params);

template <class P>
struct Inner {
  using type = P;
};
template <class P>
struct Inner<std::optional<P>> {
  using type = P;
};

// Takes one argument into `slot`; false (with `error` set) when it cannot be
// taken.
template <class P>
bool take(std::optional<P>& slot, CommandCall& call, const framework::ArgsReader& reader, std::size_t& page_index,
          std::string& error) {
  using Traits = Param<P>;
  if constexpr (Traits::context == kApp) {
    slot = call.app;
  } else if constexpr (Traits::context == kWindow) {
    slot = call.window;
  } else if constexpr (Traits::context == kRequest) {
    slot = CallRequest{std::move(call.payload), std::move(call.headers)};
  } else {
    std::string_view key = call.row.args[page_index++].key;
    auto read = [&]() -> std::expected<P, std::string> {
      if constexpr (Traits::optional) {
        return reader.optional<typename Inner<P>::type>(key);
      } else if constexpr (Traits::type == ArgType::Json && Traits::builtin) {
        return reader.json(key);
      } else if constexpr (Traits::type == ArgType::Channel) {
        return reader.channel(key);
      } else {
        return reader.value<P>(key);
      }
    };
    auto value = read();
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    slot = std::move(*value);
  }
  return true;
}

template <class R, class... Params, std::size_t... I>
Reply invoke(const std::function<R(Params...)>& body, CommandCall& call, std::index_sequence<I...>) {
  std::tuple<std::optional<std::decay_t<Params>>...> values;
  framework::ArgsReader reader(call.row.name, call.payload, &call.window);
  std::size_t page_index = 0;
  std::string error;
  // Left to right; the first argument that cannot be taken stops the rest.
  bool taken = (take(std::get<I>(values), call, reader, page_index, error) && ...);
  if (!taken) return std::unexpected(nlohmann::ordered_json(error));
  return body(std::move(*std::get<I>(values))...);
}

}  // namespace bodies_detail

class CommandBodies {
 public:
  CommandBodies();

  // Installs the body of `name`: a function returning Outcome (or Pending,
  // for a body that waits) whose
  // parameters are the row's context arguments (AppHandle, Window,
  // CallRequest, in that order) followed by its page arguments in table
  // order, typed as the row says (std::optional<T> for optional ones; a
  // type with a base::ValueReader for records and enumerations). Fails for
  // an unknown name or a signature that does not fit the row.
  template <class F>
  std::expected<void, std::string> set(std::string_view name, F&& body) {
    return install(name, std::function{std::forward<F>(body)});
  }

  // The body of the command at `row`, or null while none is installed.
  [[nodiscard]] const Body* find(const CommandRow& row) const;

 private:
  template <class R, class... Params>
  std::expected<void, std::string> install(std::string_view name, std::function<R(Params...)> body) {
    static_assert(std::is_same_v<R, Outcome> || std::is_same_v<R, Pending> || std::is_same_v<R, Reply>,
                  "a command body returns Outcome, or Pending (or Reply) when it waits");
    const CommandRow* row = find_command(name);
    if (row == nullptr) return std::unexpected(fmt::format("no command named `{}`", name));
    auto fits = bodies_detail::check_signature(*row, {bodies_detail::shape_of<Params>()...});
    if (!fits) return fits;
    slot(*row) = [body = std::move(body)](CommandCall& call) {
      return bodies_detail::invoke(body, call, std::index_sequence_for<Params...>{});
    };
    return {};
  }

  Body& slot(const CommandRow& row);
  std::vector<Body> bodies_;  // by table position
};

// How a module installs its bodies, one `install(bodies.set(...))` a
// command: every install runs, so one body that does not fit its row leaves
// the others in place, and the first failure is the module's answer.
class Installs {
 public:
  void operator()(std::expected<void, std::string> installed) {
    if (!installed && result_) result_ = std::move(installed);
  }
  [[nodiscard]] const std::expected<void, std::string>& result() const { return result_; }

 private:
  std::expected<void, std::string> result_;
};

}  // namespace quillora::app
