#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string_view>

#include "app/ipc/command_bodies.h"
#include "base/process.h"
#include "speech/jobs.h"

// One exchange with the speech engine: a fresh process, one request line
// in, one JSON reply out. Every failure is a JSON error value, and the
// engine never outlives the exchange on a failure or a cancel.
namespace quillora::speech::child {

// The reply as the caller sees it: the engine's "result", or the error.
using Outcome = app::Outcome;

// Everything read beyond this many bytes makes the reply unusable.
inline constexpr std::size_t kReplyLimit = 50'331'648;

// The pace of an exchange; tests shorten them.
struct Timing {
  // How often the cancel flag and the stop are looked at.
  std::chrono::milliseconds pass{25};
  // How long a cancelled engine has to end by itself before it is killed.
  std::chrono::milliseconds grace{1'000};
  // How long output may go on after the engine has ended (a process it
  // started may hold its output open); its group is killed then, and the
  // output is given up after as long again.
  std::chrono::milliseconds reader_bound{2'000};
};

struct Options {
  Timing timing{};
  // The application's stop: ends the exchange as a cancel does.
  std::stop_token stop{};
};

// Runs `command` (its standard streams and process group are set here),
// writes `request` and a line feed while reading the reply, and waits for
// the engine. With a job, its cancel flag ends the exchange with
// {"code":"cancelled"}; the caller still owns and releases the job.
[[nodiscard]] Outcome run(base::Command command, std::string_view request, const jobs::Job* job,
                          const Options& options = {});

}  // namespace quillora::speech::child
