#pragma once

// Stand-ins for outside programs, written by a test into its temporary
// folder: a small /bin/sh script that records every call (arguments,
// environment, standard input) in files beside it and answers as told.
//
// For a stand-in "curl" in folder D:
//   D/curl               the executable script
//   D/curl.reply/        what it prints (stdout, stderr)
//   D/curl.calls/N/      one folder per call, N = 1, 2, … in start order:
//                        program ($0), argv (NUL-terminated arguments
//                        without $0), env (NUL-separated NAME=value, as the
//                        process received it), stdin, fd3 (what descriptor 3
//                        held, when it was open), and "finished" once it is
//                        about to exit

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "support/patience.h"

namespace quillora::test {

struct StandinReply {
  std::string stdout_text;
  std::string stderr_text;
  int exit_code = 0;
  // Read standard input to its end (and record it) before answering.
  // False: stdin is left alone, as a program that never reads it.
  bool read_stdin = true;
  // Extra sh lines run after the output is written, before the sleep.
  // They see $n (this call's number, from 1) and $call (its record
  // folder), e.g. to fail only the first call: [ "$n" = 1 ] && exit 7
  std::string script;
  // Stays alive this long after answering (a slow or hanging program).
  double sleep_seconds = 0;
};

struct StandinCall {
  std::string program;                       // $0
  std::vector<std::string> argv;             // arguments after $0
  std::map<std::string, std::string> env;
  std::string stdin_text;
  // What the program could read on descriptor 3; none when it was closed.
  std::optional<std::string> fd3_text;
  bool finished = false;                     // reached its exit

  std::optional<std::string> env_value(const std::string& name) const;
};

// Writes the stand-in `name` into `dir` (created when missing) and returns
// its path. Writing it again replaces the reply and forgets earlier calls.
// Throws std::runtime_error when it cannot be written.
std::filesystem::path write_standin(const std::filesystem::path& dir, std::string_view name,
                                    const StandinReply& reply = {});

// The recorded calls of the stand-in `name` in `dir`, in start order.
std::vector<StandinCall> standin_calls(const std::filesystem::path& dir, std::string_view name);

// Waits (polling briefly) until `count` calls have finished; false after
// `timeout`. For programs the code under test starts in the background.
bool wait_for_standin_calls(const std::filesystem::path& dir, std::string_view name, std::size_t count,
                            std::chrono::milliseconds timeout = kPatience);

using base::shell_quote;

}  // namespace quillora::test
