/*
 * Checks how a host's output is read from real pipes: cutting bytes into lines, keeping the last
 * error lines and finding the first session address. The reader tests write to one end of a pipe
 * while a background reader takes the other, and they wait with a deadline on the ErrorLines or
 * AddressChannel shared with it. Only closing the write end gives a reader its end of file. Large
 * inputs are written from a second thread, because a full pipe blocks its writer until someone
 * reads.
 */
#include "session/readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace quillora::session::readers {
namespace {

struct Pipe {
  base::UniqueFd read_end;
  base::UniqueFd write_end;
};

Pipe make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps both ends out of started programs: an inherited write end would hold the pipe
  // open and delay the end of file. EXPECT is used because ASSERT cannot return from a function
  // with a result.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

void write_all(int fd, const std::string& bytes) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct LinesCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> lines;
};

class LineReaderTest : public testing::TestWithParam<LinesCase> {};

TEST_P(LineReaderTest, SplitsLikeTheHostWritesThem) {
  Pipe pipe = make_pipe();
  std::thread writer([&] {
    write_all(pipe.write_end.get(), GetParam().bytes);
    // Without this the loop below would wait for more bytes after the last line and never end.
    pipe.write_end.reset();
  });
  base::LineReader reader(std::move(pipe.read_end));
  std::vector<std::string> lines;
  while (auto line = next_line(reader)) lines.push_back(*line);
  writer.join();
  EXPECT_EQ(lines, GetParam().lines);
}

// A carriage return is removed only right before a newline. Text after the last newline still
// counts as a line, while input without bytes gives none.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LineReaderTest,
    testing::Values(LinesCase{"empty", "", {}}, LinesCase{"one", "a\n", {"a"}},
                    LinesCase{"crlf", "a\r\nb\r\n", {"a", "b"}},
                    LinesCase{"last_line_without_newline", "a\nb", {"a", "b"}},
                    LinesCase{"empty_lines_kept", "\n\na\n", {"", "", "a"}},
                    LinesCase{"lone_cr_inside_kept", "a\rb\n", {"a\rb"}},
                    LinesCase{"longer_than_the_buffer", std::string(20000, 'x') + "\ny\n",
                              {std::string(20000, 'x'), "y"}}),
    [](const testing::TestParamInfo<LinesCase>& info) { return info.param.name; });

TEST(ErrorReader, KeepsTheLast20LinesAndStopsAtTextThatIsNotUtf8) {
  Pipe pipe = make_pipe();
  auto lines = std::make_shared<ErrorLines>();
  start_error_reader(std::move(pipe.read_end), lines);
  std::string bytes;
  // Thirty lines against a limit of 20 leave e11 to e30. The line "after" is valid but comes
  // behind the bad one, so it is not kept.
  for (int i = 1; i <= 30; ++i) bytes += "e" + std::to_string(i) + "\n";
  bytes += "bad \xff line\nafter\n";
  write_all(pipe.write_end.get(), bytes);

  // The write end is still open, so if this returns before the deadline, the reader has finished
  // at the bad line and not at an end of file.
  const auto kept = lines->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "e11");
  EXPECT_EQ(kept.back(), "e30");

  // The reader has stopped looking but still drains the pipe, so a host
  // writing on is neither blocked by a full pipe nor cut off.
  const std::string more(1 << 20, 'z');
  // 1 MiB is more than a pipe holds by default, so the join would hang if nobody read.
  std::thread writer([&] { write_all(pipe.write_end.get(), more); });
  writer.join();
  pipe.write_end.reset();
}

TEST(OutputReader, SendsTheFirstAddressAndClosesAtEndOfFile) {
  Pipe pipe = make_pipe();
  auto channel = std::make_shared<AddressChannel>();
  start_output_reader(std::move(pipe.read_end), channel);
  const std::string key(64, 'a');
  // Both addresses arrive in one write. The line "starting" is passed over, and port 41001 wins
  // because it comes first.
  write_all(pipe.write_end.get(), "starting\nhttp://127.0.0.1:41001/#vexa-session=" + key +
                                      "\nhttp://127.0.0.1:41002/#vexa-session=" + key + "\n");
  auto received = channel->receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  EXPECT_EQ(received.outcome, AddressChannel::Outcome::kAddress);
  EXPECT_EQ(received.address, "http://127.0.0.1:41001/#vexa-session=" + key);
}

TEST(OutputReader, LineThatIsNotUtf8EndsTheSearch) {
  Pipe pipe = make_pipe();
  auto channel = std::make_shared<AddressChannel>();
  start_output_reader(std::move(pipe.read_end), channel);
  // A valid address follows the bad line. The outcome is kClosed and not kTimedOut although the
  // pipe is still open, so the reader itself gave up.
  write_all(pipe.write_end.get(), "\xfe\nhttp://127.0.0.1:41001/#vexa-session=" + std::string(64, 'a') + "\n");
  auto received = channel->receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  EXPECT_EQ(received.outcome, AddressChannel::Outcome::kClosed);
}

TEST(OutputReader, LineLongerThanTheCapIsDroppedCountedAndReadPast) {
  Pipe pipe = make_pipe();
  auto channel = std::make_shared<AddressChannel>();
  start_output_reader(std::move(pipe.read_end), channel);
  const std::string address = "http://127.0.0.1:41001/#vexa-session=" + std::string(64, 'a');
  // A host that prints a huge line first: it is neither kept whole nor
  // allowed to hide the address after it.
  std::thread writer([&] {
    // Only the 8 MiB line exceeds the cap. The second has exactly kMaxLine bytes, so the count of
    // dropped lines stays at one.
    write_all(pipe.write_end.get(), std::string(8 << 20, 'x') + "\n" + std::string(kMaxLine, 'y') + "\n" + address + "\n");
    pipe.write_end.reset();
  });
  auto received = channel->receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  writer.join();
  EXPECT_EQ(received.outcome, AddressChannel::Outcome::kAddress);
  EXPECT_EQ(received.address, address);
  EXPECT_EQ(channel->dropped(), 1u);  // the line of exactly the cap is kept
}

TEST(ErrorReader, DropsAndCountsLinesLongerThanTheCap) {
  Pipe pipe = make_pipe();
  auto lines = std::make_shared<ErrorLines>();
  start_error_reader(std::move(pipe.read_end), lines);
  std::thread writer([&] {
    // One byte over the cap is the shortest line that is dropped. The lines on both sides of it
    // are kept.
    write_all(pipe.write_end.get(), "first\n" + std::string(kMaxLine + 1, 'e') + "\nlast\n");
    pipe.write_end.reset();
  });
  const auto kept = lines->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  writer.join();
  EXPECT_EQ(kept, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(lines->dropped(), 1u);
}

TEST(AddressChannel, TimesOutWithoutAddressOrEnd) {
  AddressChannel channel;
  // Nothing has been sent or closed, so only the deadline can end this wait. The channel stays
  // usable afterwards.
  EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)).outcome,
            AddressChannel::Outcome::kTimedOut);
  channel.send("first");
  channel.send("second");
  channel.close();
  // The deadline has already come, yet the stored address is returned. The first one sent wins
  // over the second and over the close.
  auto received = channel.receive_until(std::chrono::steady_clock::now());
  EXPECT_EQ(received.outcome, AddressChannel::Outcome::kAddress);
  EXPECT_EQ(received.address, "first");
}

}  // namespace
}  // namespace quillora::session::readers
