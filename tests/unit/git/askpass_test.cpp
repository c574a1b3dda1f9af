#include "git/remote/askpass.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "base/unique_fd.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace quillora::git::remote::askpass {
namespace {

namespace fs = std::filesystem;
using github_account::Credential;

// A stand-in for GitHub's web remote; the helper treats it exactly alike.
const GitHubRemote kHub{"https", "git.example.test", 443};
const Credential kAda{"ada", "gho_Secret42"};

using namespace std::chrono_literals;

base::UniqueFd connect_to(const fs::path& socket) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return {};
  return fd;
}

// Everything the helper answers on `fd` before closing; "<timeout>" is added
// when it neither answers nor closes within `wait`.
std::string answer_on(int fd, std::chrono::milliseconds wait) {
  std::string reply;
  char buffer[256];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return reply + "<timeout>";
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return reply;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
}

// Sends `bytes` to the helper's socket and gives everything it answers
// before closing (empty when it closes without an answer). `sent` runs
// once the bytes are written.
std::string ask(const fs::path& socket, std::string_view bytes, const std::function<void()>& sent = {},
                std::chrono::milliseconds wait = 30s) {
  base::UniqueFd fd = connect_to(socket);
  if (!fd) return "<no connect>";
  (void)::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent) sent();
  return answer_on(fd.get(), wait);
}

// Lets the helper accept a connection only when the test says so: a
// connection whose bytes are already written when it is accepted cannot
// lose them to the read limit, however long the test waited for the CPU.
class AcceptGate {
 public:
  void let_one_in() {
    {
      std::lock_guard lock(mutex_);
      ++tickets_;
    }
    opened_.notify_all();
  }

  // A listener without a ticket looks idle, so the helper keeps checking
  // whether it must stop.
  int accept(int fd) {
    std::unique_lock lock(mutex_);
    if (!opened_.wait_for(lock, 20ms, [&] { return tickets_ > 0; })) {
      errno = EAGAIN;
      return -1;
    }
    const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) --tickets_;
    return accepted;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int tickets_ = 0;
};

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

class AskPassTest : public ::testing::Test {
 protected:
  Settings settings() const {
    Settings settings;
    settings.base = base_;
    settings.github = kHub;
    // Generous: a helper must never give up on a test that waited for the
    // CPU. The cases about the limit use `hasty`.
    settings.read_limit = 30s;
    return settings;
  }
  // A short read limit, with connections accepted only through `gate`.
  Settings hasty(const std::shared_ptr<AcceptGate>& gate) const {
    Settings settings = this->settings();
    settings.read_limit = 200ms;
    settings.accept = [gate](int fd) { return gate->accept(fd); };
    return settings;
  }
  std::unique_ptr<AskPass> start(const Settings& settings) const {
    auto helper = AskPass::start(kAda, settings);
    EXPECT_TRUE(helper.has_value()) << helper.error();
    return helper ? std::move(*helper) : nullptr;
  }

  test::TempHome temp_;
  fs::path base_ = temp_.make_dir("base");
};

TEST(AskPassAnswer, OnlyGitsTwoPromptsForTheGitHubRemote) {
  struct Case {
    std::string prompt;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"Username for 'https://git.example.test': ", "ada"},
      {"Username for 'https://git.example.test/team/deck.git': ", std::nullopt},
      {"Password for 'https://ada@git.example.test/@evil.example': ", std::nullopt},
      {"Username for 'https://git.example.test/': ", "ada"},
      {"Password for 'https://ada@git.example.test': ", "gho_Secret42"},
      {"Password for 'https://git.example.test:443': ", std::nullopt},
      {"Password for 'https://bob@git.example.test': ", std::nullopt},
      {"Username for 'https://ada@git.example.test': ", std::nullopt},
      {"Username for 'https://bob@git.example.test': ", std::nullopt},
      {"Username for 'http://git.example.test': ", std::nullopt},
      {"Username for 'https://other.example.test': ", std::nullopt},
      {"Username for 'https://sub.git.example.test': ", std::nullopt},
      {"Username for 'https://git.example.test:8443': ", std::nullopt},
      {"Username for 'https://git.example.test/?q=1': ", std::nullopt},
      {"Password for 'https://ada:pw@git.example.test': ", std::nullopt},
      {"Passphrase for 'https://ada@git.example.test': ", std::nullopt},
      {"username for 'https://git.example.test': ", std::nullopt},
      {"Username for 'https://git.example.test':", std::nullopt},
      {"Username for 'ab': ", std::nullopt},
      {"Username: ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.prompt, kAda, kHub), c.expected) << c.prompt;
}

TEST_F(AskPassTest, FolderAndScriptArePrivateAndExact) {
  auto helper = start(settings());
  ASSERT_TRUE(helper);
  const fs::path folder = helper->folder();
  EXPECT_EQ(folder.parent_path(), base_);
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("vexa-git-[0-9a-f]{24}")));
  EXPECT_EQ(temp_.mode_of(folder), 0700);
  EXPECT_EQ(helper->script_path(), folder / "askpass");
  EXPECT_EQ(helper->socket_path(), folder / "request");
  EXPECT_EQ(temp_.mode_of(helper->script_path()), 0700);
  EXPECT_EQ(temp_.read_file(helper->script_path()), script_text("/usr/bin/nc"));
  EXPECT_EQ(script_text("/usr/bin/nc"),
            "#!/bin/sh\nprintf '%s\\n' \"$1\" | /usr/bin/nc -w 2 -U \"$VEXA_GITHUB_ASKPASS_SOCKET\"\n");
  EXPECT_EQ(script_text("/usr/bin/nc").size(), 81u);
  EXPECT_TRUE(fs::is_socket(helper->socket_path()));
}

TEST_F(AskPassTest, AnswersOverTheSocketAndRefusesBadLines) {
  auto gate = std::make_shared<AcceptGate>();
  auto helper = start(hasty(gate));
  ASSERT_TRUE(helper);
  const fs::path socket = helper->socket_path();
  auto let_in = [&] { gate->let_one_in(); };
  EXPECT_EQ(ask(socket, "Username for 'https://git.example.test': \n", let_in), "ada\n");
  EXPECT_EQ(ask(socket, "Password for 'https://ada@git.example.test': \nrest", let_in), "gho_Secret42\n");
  EXPECT_EQ(ask(socket, "Username for 'https://git.example.test': ", let_in), "") << "no line feed";
  EXPECT_EQ(ask(socket, std::string(5000, 'x'), let_in), "") << "past 4096 bytes";
  EXPECT_EQ(ask(socket, std::string(4090, 'x') + "\n", let_in), "");
  EXPECT_EQ(ask(socket, "Username for 'https://git.example.test/\xff': \n", let_in), "") << "not UTF-8";
  {
    // The test stays silent until the helper has given up and closed.
    base::UniqueFd silent = connect_to(socket);
    ASSERT_TRUE(silent);
    gate->let_one_in();
    ASSERT_EQ(answer_on(silent.get(), 30s), "") << "the helper never gave up on a silent connection";
    const std::string_view late = "Username for 'https://git.example.test': \n";
    (void)::send(silent.get(), late.data(), late.size(), MSG_NOSIGNAL);
    EXPECT_EQ(answer_on(silent.get(), 30s), "") << "silence past the read limit";
  }
  EXPECT_EQ(ask(socket, "Username for 'https://git.example.test': \n", let_in), "ada\n") << "still serving";
}

TEST_F(AskPassTest, SilentConnectionsQueuedAheadDoNotStarveThePrompt) {
  Settings patient = settings();
  patient.read_limit = std::chrono::minutes(10);
  auto helper = start(patient);
  ASSERT_TRUE(helper);
  std::vector<base::UniqueFd> silent;
  for (int i = 0; i < 5; ++i) {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, helper->socket_path().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    silent.push_back(std::move(fd));
  }
  EXPECT_EQ(ask(helper->socket_path(), "Username for 'https://git.example.test': \n", {}, std::chrono::seconds(30)),
            "ada\n");
}

// Silent connections that never give up (a hundred, or more than the
// helper serves at once) hold no slot that git's own script needs.
TEST_F(AskPassTest, ManySilentConnectionsDoNotStarveTheRealScript) {
  const std::string nc = base::ToolPaths::platform().nc;
  if (!base::is_executable_file(nc)) GTEST_SKIP() << nc << " is not installed";
  Settings patient = settings();
  patient.read_limit = std::chrono::minutes(10);
  patient.nc = nc;
  auto helper = start(patient);
  ASSERT_TRUE(helper);
  for (int crowd : {100, 300}) {
    SCOPED_TRACE(crowd);
    std::vector<base::UniqueFd> silent;
    for (int i = 0; i < crowd; ++i) {
      base::UniqueFd fd = connect_to(helper->socket_path());
      ASSERT_TRUE(fd);
      silent.push_back(std::move(fd));
    }
    base::Command script(helper->script_path().string(), {"Username for 'https://git.example.test': "});
    script.env_clear();
    script.env_set("PATH", "/usr/bin:/bin");
    script.env_set(std::string(kSocketVariable), helper->socket_path().string());
    auto ran = base::run(script);
    ASSERT_TRUE(ran.has_value()) << ran.error().text;
    EXPECT_EQ(ran->out, "ada\n") << ran->err;
  }
}

TEST_F(AskPassTest, TheRealScriptAnswersThroughNetcat) {
  const std::string nc = base::ToolPaths::platform().nc;
  if (!base::is_executable_file(nc)) GTEST_SKIP() << nc << " is not installed";
  Settings with_nc = settings();
  with_nc.nc = nc;
  auto helper = start(with_nc);
  ASSERT_TRUE(helper);
  for (const auto& [prompt, expected] : std::vector<std::pair<std::string, std::string>>{
           {"Username for 'https://git.example.test': ", "ada\n"},
           {"Password for 'https://ada@git.example.test': ", "gho_Secret42\n"},
           {"Password for 'https://bob@git.example.test': ", ""}}) {
    base::Command script(helper->script_path().string(), {prompt});
    script.env_clear();
    script.env_set("PATH", "/usr/bin:/bin");
    script.env_set(std::string(kSocketVariable), helper->socket_path().string());
    auto ran = base::run(script);
    ASSERT_TRUE(ran.has_value()) << ran.error().text;
    EXPECT_EQ(ran->out, expected) << prompt << " / " << ran->err;
  }
}

TEST_F(AskPassTest, TwoHelpersHaveTwoFoldersAndLeaveNothing) {
  {
    auto first = start(settings());
    auto second = start(settings());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->folder(), second->folder());
    EXPECT_EQ(entries(base_).size(), 2u);
    EXPECT_EQ(ask(second->socket_path(), "Username for 'https://git.example.test': \n"), "ada\n");
  }
  EXPECT_THAT(entries(base_), ::testing::IsEmpty());
}

// git's caller waits for the release; a helper that is idle between polls
// must not hold it for a whole pause (here an hour, so only the wake-up can
// end the wait).
TEST_F(AskPassTest, ReleaseWakesTheIdleThreadAtOnce) {
  Settings sleepy = settings();
  sleepy.accept_pause = std::chrono::hours(1);
  auto helper = start(sleepy);
  ASSERT_TRUE(helper);
  // Answered, so the thread is in its loop and then goes idle.
  ASSERT_EQ(ask(helper->socket_path(), "Username for 'https://git.example.test': \n"), "ada\n");
  const fs::path folder = helper->folder();
  auto released = std::make_shared<std::atomic<bool>>(false);
  std::thread([helper = std::move(helper), released]() mutable {
    helper.reset();
    released->store(true);
  }).detach();
  ASSERT_TRUE(test::eventually([&] { return released->load(); }))
      << "the release still waits for the accept thread's pause";
  EXPECT_FALSE(fs::exists(folder));
}

// An idle helper sleeps until somebody connects or a read limit is due,
// never on a timer: with its pause an hour long, each connection made
// while it waits is served at once, and a silent one is still dropped at
// its read limit (nothing else would wake the helper for it).
TEST_F(AskPassTest, AnIdleHelperWakesForEachConnectionAndEachReadLimit) {
  Settings sleepy = settings();
  sleepy.accept_pause = std::chrono::hours(1);
  auto helper = start(sleepy);
  ASSERT_TRUE(helper);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ask(helper->socket_path(), "Username for 'https://git.example.test': \n"), "ada\n") << i;
  }

  sleepy.read_limit = 200ms;
  auto hasty_helper = start(sleepy);
  ASSERT_TRUE(hasty_helper);
  base::UniqueFd silent = connect_to(hasty_helper->socket_path());
  ASSERT_TRUE(silent);
  EXPECT_EQ(answer_on(silent.get(), 30s), "") << "the helper never dropped a silent connection";
}

TEST_F(AskPassTest, StartFailuresLeaveNoFolder) {
  Settings no_thread = settings();
  no_thread.start_thread = [](std::function<void()>) -> std::expected<std::thread, std::string> {
    return std::unexpected(std::generic_category().message(EAGAIN));
  };
  auto refused = AskPass::start(kAda, no_thread);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable");
  EXPECT_THAT(entries(base_), ::testing::IsEmpty());

  Settings long_path = settings();
  long_path.base = temp_.make_dir(std::string(90, 'd'));
  auto too_long = AskPass::start(kAda, long_path);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), "File name too long");
  EXPECT_THAT(entries(long_path.base), ::testing::IsEmpty());

  Settings no_random = settings();
  no_random.random_source = temp_.path("missing");
  EXPECT_EQ(AskPass::start(kAda, no_random).error(), "No such file or directory");
  Settings no_base = settings();
  no_base.base = temp_.path("missing");
  EXPECT_EQ(AskPass::start(kAda, no_base).error(), "No such file or directory");
}

TEST_F(AskPassTest, AcceptErrorsThatPassDoNotEndTheThread) {
  for (int error : {EINTR, ECONNABORTED, EPROTO, EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
    Settings flaky = settings();
    auto failed_once = std::make_shared<std::atomic<bool>>(false);
    flaky.accept = [failed_once, error](int fd) {
      if (!failed_once->exchange(true)) {
        errno = error;
        return -1;
      }
      return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    };
    auto helper = start(flaky);
    ASSERT_TRUE(helper);
    EXPECT_EQ(ask(helper->socket_path(), "Username for 'https://git.example.test': \n"), "ada\n") << error;
    EXPECT_TRUE(*failed_once);
  }

  Settings broken = settings();
  auto failed = std::make_shared<std::atomic<bool>>(false);
  broken.accept = [failed](int) {
    failed->store(true);
    errno = EBADF;
    return -1;
  };
  auto helper = start(broken);
  ASSERT_TRUE(helper);
  ASSERT_TRUE(test::eventually([&] { return failed->load(); })) << "the helper never tried to accept";
  // A thread that still ran would answer at once; no answer in 300 ms is
  // what an ended thread looks like (a slow one cannot make this fail).
  EXPECT_NE(ask(helper->socket_path(), "Username for 'https://git.example.test': \n", {}, 300ms), "ada\n")
      << "any other error ends the thread";
}

TEST_F(AskPassTest, RedactsOnlyTheToken) {
  auto helper = start(settings());
  ASSERT_TRUE(helper);
  base::Output output;
  output.out = "fatal: gho_Secret42 and gho_Secret42 for ada\n";
  output.err = std::string("keep \xff bytes\n");
  helper->redact(output);
  EXPECT_EQ(output.out, "fatal: [redacted] and [redacted] for ada\n");
  EXPECT_EQ(output.err, std::string("keep \xff bytes\n"));
  output.err = std::string("\xff gho_Secret42");
  helper->redact(output);
  EXPECT_EQ(output.err, "\xef\xbf\xbd [redacted]");
  // Copies that git or a server wrapped over lines or percent-encoded.
  output.out = "remote: gho_Sec\nret42\nfatal: https://ada:gho%5FSecret42@git.example.test/\n";
  helper->redact(output);
  EXPECT_EQ(output.out, "remote: [redacted]\nfatal: https://ada:[redacted]@git.example.test/\n");
}

}  // namespace
}  // namespace quillora::git::remote::askpass
