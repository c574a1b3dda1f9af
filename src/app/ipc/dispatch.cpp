/*
 * Looks a page call up in the command table, runs its body and settles the call with the result.
 * The body runs on the calling thread, in a runtime task, or in a task started once the window's
 * turn comes; all three ways meet in `run`. There an outcome is settled at once, while a pending
 * answer takes the responder with it and settles later. The request is moved from only after its
 * name is found, so an unknown name leaves it whole for the framework.
 */
#include "app/ipc/dispatch.h"

#include <exception>

#include <fmt/format.h>

#include "app/ipc/window_order.h"
#include "base/json.h"
#include "framework/core/args.h"

namespace quillora::app {

namespace {

using framework::ArgsReader;
using Check = std::function<std::expected<std::monostate, std::string>(const nlohmann::json&)>;

// The value read is dropped and only the error kept, so checks for different types share the one
// `Check` signature.
template <class T>
Check reads_as() {
  return [](const nlohmann::json& value) -> std::expected<std::monostate, std::string> {
    auto read = base::read_value<T>(value);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::monostate{};
  };
}

// What a record or enumeration of a subsystem that is not built yet can be
// checked for without its own reader.
Check record_form(std::string_view name) {
  // Only the outer shape is tested: `{}` and `[]` pass whatever they hold, while a number or
  // string is refused with an error naming the struct. The closure keeps a view of `name`, which
  // must outlive it.
  return [name](const nlohmann::json& value) -> std::expected<std::monostate, std::string> {
    if (value.is_object() || value.is_array()) return std::monostate{};
    return std::unexpected(base::invalid_type_of(value, fmt::format("struct {}", name)));
  };
}

Check one_of(std::span<const std::string_view> values) {
  return [values](const nlohmann::json& value) -> std::expected<std::monostate, std::string> {
    auto index = base::read_variant(value, values);
    if (!index) return std::unexpected(std::move(index.error()));
    return std::monostate{};
  };
}

Check check_for(const ArgRow& arg) {
  switch (arg.type) {
    case ArgType::String: return reads_as<std::string>();
    case ArgType::Bool: return reads_as<bool>();
    case ArgType::U16: return reads_as<std::uint16_t>();
    case ArgType::U32: return reads_as<std::uint32_t>();
    case ArgType::U64: return reads_as<std::uint64_t>();
    case ArgType::Bytes: return reads_as<framework::Bytes>();
    case ArgType::Strings: return reads_as<std::vector<std::string>>();
    case ArgType::Record: return record_form(arg.type_name);
    case ArgType::Enumeration: return one_of(arg.values);
    case ArgType::Json:
    case ArgType::Channel: break;  // read by their own reader calls
  }
  // From `take_arguments` only an optional Json argument gets here; channels and required Json are
  // read before a check is asked for.
  return reads_as<nlohmann::json>();
}

Outcome failed(const CommandRow& row, std::string_view why) {
  return std::unexpected(nlohmann::ordered_json(fmt::format("command {} failed: {}", row.name, why)));
}

// Exceptions end here as rejections, so `run` has a reply to settle even when a body throws.
Reply run_body(const CommandRow& row, const Body* body, CommandCall& call) {
  try {
    if (body != nullptr) return (*body)(call);
    // Arguments are tried first, so a page sending a bad one hears of that and not that the
    // command is unavailable.
    if (auto taken = take_arguments(row, call); !taken) return std::unexpected(nlohmann::ordered_json(taken.error()));
    return std::unexpected(not_available(row));
  } catch (const std::exception& error) {
    return failed(row, error.what());
  } catch (...) {
    return std::unexpected(nlohmann::ordered_json(fmt::format("command {} failed", row.name)));
  }
}

// `turn`, when held, is the window's place in its order: given up once the
// call is settled (or when the window's order stops waiting for it), so the
// next call of the window starts after it.
void run(const CommandRow& row, const Body* body, framework::Request& request,
         std::shared_ptr<WindowOrder::Turn> turn = nullptr) {
  // `call` lives only until `run` returns, so a body that gives a pending answer must not leave a
  // reference to it there. The responder stays in `request` for the settling below.
  CommandCall call{row, request.app, request.window, std::move(request.payload), std::move(request.headers)};
  Reply reply = run_body(row, body, call);
  if (auto* outcome = std::get_if<Outcome>(&reply)) {
    // A held turn needs no release on this path: `turn` is let go when `run` returns, after the
    // answer.
    std::move(request.responder).settle(std::move(*outcome));
    return;
  }
  // Settled by whoever completes the pending answer; this thread is free.
  std::get<Pending>(reply).then([&row, responder = std::move(request.responder),
                                 turn = std::move(turn)](base::Future<Outcome>::Result result) mutable {
    // Settled before the turn is released; the other way round, the window's next call could
    // answer first. A result without an outcome becomes a text rejection.
    std::move(responder).settle(result ? std::move(*result) : failed(row, result.error()));
    if (turn) turn->release();
  });
}

// Queues the call behind the window's earlier ones; the task starts when
// they have answered. A refused task drops the request, which rejects the
// call, and gives the turn up.
void dispatch_in_window_order(const std::shared_ptr<const CommandBodies>& bodies,
                              const std::shared_ptr<base::Runtime>& runtime, const std::shared_ptr<WindowOrder>& order,
                              const CommandRow& row, framework::Request& request) {
  auto lock = order->lock_of(request.window.label());
  // The closure may run on the thread that hands the previous turn on, so it only starts a task
  // and leaves the body to the pool. It holds `bodies` because `body` comes from there.
  lock->lock([row = &row, body = bodies->find(row), bodies, runtime, order,
              request = std::move(request)](base::AsyncLock::Guard guard) mutable {
    // The hold is counted from here, not from when the page called: with a hold of 2000 ms, a call
    // that waited 1500 ms still has the full 2000, time queued in the pool included.
    auto turn = order->take(std::move(guard));
    (void)runtime->spawn([row, body, bodies, request = std::move(request), turn = std::move(turn)]() mutable {
      run(*row, body, request, std::move(turn));
    });
  });
}

}  // namespace

nlohmann::ordered_json not_available(const CommandRow& row) {
  constexpr std::string_view kCode = "not-available";
  // Only Json rows get the object `{"code": "not-available"}`; the other forms get the bare
  // string.
  if (row.rejects == Rejects::Json) return nlohmann::ordered_json{{"code", kCode}};
  return kCode;
}

std::expected<void, std::string> take_arguments(const CommandRow& row, CommandCall& call) {
  ArgsReader reader(row.name, call.payload, &call.window);
  for (const ArgRow& arg : row.args) {
    std::expected<void, std::string> taken;
    // Tested before `optional`, so a channel is read the same way whatever that flag says.
    if (arg.type == ArgType::Channel) {
      auto channel = reader.channel(arg.key);
      if (!channel) taken = std::unexpected(std::move(channel.error()));
    } else if (arg.type == ArgType::Json && !arg.optional) {
      auto value = reader.json(arg.key);
      if (!value) taken = std::unexpected(std::move(value.error()));
    } else if (arg.optional) {
      auto value = reader.optional<std::monostate>(arg.key, check_for(arg));
      if (!value) taken = std::unexpected(std::move(value.error()));
    } else {
      auto value = reader.value<std::monostate>(arg.key, check_for(arg));
      if (!value) taken = std::unexpected(std::move(value.error()));
    }
    // Stops at the first failure, so the page is told of one bad argument, the earliest in table
    // order.
    if (!taken) return taken;
  }
  return {};
}

bool dispatch_command(const std::shared_ptr<const CommandBodies>& bodies, base::Runtime& runtime,
                      framework::Request& request) {
  const CommandRow* row = find_command(request.command);
  if (row == nullptr) return false;
  const Body* body = bodies->find(*row);
  if (row->runs == Runs::Now) {
    run(*row, body, request);
    return true;
  }
  // The task takes the request over; if the runtime refuses it, dropping
  // the request rejects the call.
  (void)runtime.spawn([row, body, bodies, request = std::move(request)]() mutable { run(*row, body, request); });
  return true;
}

framework::CommandHandler command_handler(std::shared_ptr<const CommandBodies> bodies,
                                          std::shared_ptr<base::Runtime> runtime, std::chrono::milliseconds turn_hold) {
  // The order is shared by pointer, so copies of this handler queue a window's calls together; a
  // second `command_handler` call makes a separate order.
  return [bodies = std::move(bodies), runtime = std::move(runtime),
          order = std::make_shared<WindowOrder>(turn_hold)](framework::Request& request) {
    const CommandRow* row = find_command(request.command);
    // Decided before `runs` is looked at: a row that keeps window order goes to the runtime
    // whatever its `runs` says.
    if (row != nullptr && row->in_window_order) {
      dispatch_in_window_order(bodies, runtime, order, *row, request);
      return true;
    }
    return dispatch_command(bodies, *runtime, request);
  };
}

}  // namespace quillora::app
