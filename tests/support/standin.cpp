/*
 * Writes shell scripts that play outside programs and reads back what they recorded. write_standin
 * clears old calls, stores the output texts and generates the script; each run claims a numbered
 * folder and fills it. standin_calls turns those folders into structs, and wait_for_standin_calls
 * repeats that until enough carry the finished marker. The two sides meet in files on disk, so a
 * file name changed in the script must change in the reader too.
 */
#include "support/standin.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"

namespace quillora::test {

namespace fs = std::filesystem;

namespace {

void write_or_throw(const fs::path& path, std::string_view bytes, mode_t mode) {
  base::AtomicWriteOptions options;
  options.mode = mode;
  options.exact_mode = true;
  if (auto written = base::write_atomic(path, bytes, options); !written) throw std::runtime_error(written.error());
}

std::string read_or_empty(const fs::path& path) {
  // A file that cannot be read counts as empty, so a call still being recorded can be listed with
  // fields missing.
  auto content = base::read_file(path);
  return content ? std::move(*content) : std::string();
}

std::vector<std::string> split_nul(std::string_view data) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    // A last part without its NUL still counts. "a", NUL, NUL, "b", NUL gives "a", "" and "b":
    // empty arguments survive, and the closing NUL adds no extra part.
    if (end == std::string_view::npos) end = data.size();
    parts.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string> StandinCall::env_value(const std::string& name) const {
  auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  return found->second;
}

fs::path write_standin(const fs::path& dir, std::string_view name, const StandinReply& reply) {
  fs::create_directories(dir);
  const fs::path program = dir / name;
  const fs::path calls = dir / fmt::format("{}.calls", name);
  const fs::path answers = dir / fmt::format("{}.reply", name);
  std::error_code ec;
  // Folders left from earlier calls would push the script's numbering past them and show up again
  // in standin_calls.
  fs::remove_all(calls, ec);
  fs::create_directories(calls);
  fs::create_directories(answers);
  // The script prints these files with cat instead of embedding the text, so quotes and trailing
  // newlines need no escaping.
  write_or_throw(answers / "stdout", reply.stdout_text, 0644);
  write_or_throw(answers / "stderr", reply.stderr_text, 0644);

  // mkdir is atomic, so concurrent calls each get their own number.
  std::string script = fmt::format(
      "#!/bin/sh\n"
      "# Stand-in written by a test: records this call, then answers as told.\n"
      "calls={calls}\n"
      "reply={reply}\n"
      "[ -d \"$calls\" ] || exit 126\n"
      "n=1\n"
      "while ! mkdir \"$calls/$n\" 2>/dev/null; do\n"
      "  n=$((n + 1))\n"
      "  [ \"$n\" -le 100000 ] || exit 126\n"
      "done\n"
      "call=\"$calls/$n\"\n"
      "printf '%s' \"$0\" > \"$call/program\"\n"
      ": > \"$call/argv\"\n"
      "for arg in \"$@\"; do printf '%s\\000' \"$arg\" >> \"$call/argv\"; done\n"
      "cat /proc/$$/environ > \"$call/env\"\n"
      "# Descriptor 3 is read only when it is open for reading (a harness may\n"
      "# leave a write-only one). Tested first, so that no descriptor made for\n"
      "# the test itself can take number 3.\n"
      "if [ -e /proc/$$/fd/3 ]; then\n"
      "  fd3_flags=$(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/3)\n"
      "  if [ $((fd3_flags & 3)) -ne 1 ]; then cat <&3 > \"$call/fd3\" 2>/dev/null; fi\n"
      "fi\n"
      "{stdin}"
      "cat \"$reply/stdout\"\n"
      "cat \"$reply/stderr\" >&2\n"
      "{extra}\n"
      "{sleep}"
      ": > \"$call/finished\"\n"
      "exit {code}\n",
      fmt::arg("calls", shell_quote(calls.string())), fmt::arg("reply", shell_quote(answers.string())),
      fmt::arg("stdin", reply.read_stdin ? "cat > \"$call/stdin\"\n" : ": > \"$call/stdin\"\n"),
      fmt::arg("extra", reply.script),
      fmt::arg("sleep", reply.sleep_seconds > 0 ? fmt::format("sleep {}\n", reply.sleep_seconds) : std::string()),
      fmt::arg("code", reply.exit_code));
  write_or_throw(program, script, 0755);
  return program;
}

std::vector<StandinCall> standin_calls(const fs::path& dir, std::string_view name) {
  const fs::path calls_dir = dir / fmt::format("{}.calls", name);
  std::vector<std::pair<unsigned long, fs::path>> numbered;
  std::error_code ec;
  // When the folder cannot be opened, the iterator starts at its end and the result is an empty
  // list.
  for (const auto& entry : fs::directory_iterator(calls_dir, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.empty() || !std::all_of(file.begin(), file.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    numbered.emplace_back(std::stoul(file), entry.path());
  }
  // Sorting by number keeps start order: as text, folder 10 would come before folder 2.
  std::sort(numbered.begin(), numbered.end());

  std::vector<StandinCall> calls;
  for (const auto& [number, folder] : numbered) {
    StandinCall call;
    call.program = read_or_empty(folder / "program");
    call.argv = split_nul(read_or_empty(folder / "argv"));
    for (const std::string& entry : split_nul(read_or_empty(folder / "env"))) {
      // The first "=" splits, so "A=b=c" gives the name A and the value "b=c". Entries without one
      // are skipped, and emplace keeps the first of a repeated name.
      std::size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;
      call.env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    call.stdin_text = read_or_empty(folder / "stdin");
    // The script creates this file only when it tries to read descriptor 3, so an empty file means
    // empty input, and no file means none.
    if (fs::exists(folder / "fd3", ec)) call.fd3_text = read_or_empty(folder / "fd3");
    call.finished = fs::exists(folder / "finished", ec);
    calls.push_back(std::move(call));
  }
  return calls;
}

bool wait_for_standin_calls(const fs::path& dir, std::string_view name, std::size_t count,
                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto calls = standin_calls(dir, name);
    // Calls still running are left out, since their files may be incomplete.
    auto finished = std::count_if(calls.begin(), calls.end(), [](const StandinCall& c) { return c.finished; });
    if (static_cast<std::size_t>(finished) >= count) return true;
    // The deadline is checked after counting, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quillora::test
