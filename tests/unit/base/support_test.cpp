// The shared test helpers are relied on by every other test, so they get
// tests of their own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "support/http_server.h"
#include "support/standin.h"
#include "support/temp_home.h"

namespace quillora::test {
namespace {

namespace fs = std::filesystem;

TEST(TempHomeTest, MakesAPrivateHomeAndRemovesEverything) {
  // Declared outside the block so the path outlives `temp`: the last check needs it after the
  // destructor has run.
  fs::path root;
  {
    TempHome temp;
    root = temp.root();
    EXPECT_TRUE(fs::is_directory(temp.home()));
    EXPECT_EQ(temp.mode_of(temp.home()), 0700u);

    fs::path file = temp.write_file("home/.config/app/settings.toml", "a = 1\n", 0600);
    EXPECT_EQ(file, root / "home/.config/app/settings.toml");
    EXPECT_EQ(temp.read_file(file), "a = 1\n");
    EXPECT_EQ(temp.mode_of(file), 0600u);
    // `file` is the absolute path returned above, while the first write passed a relative one;
    // both forms must reach the same file, as the relative read below confirms.
    temp.write_file(file, "b = 2\n", 0640);  // rewriting also takes the new mode
    EXPECT_EQ(temp.read_file("home/.config/app/settings.toml"), "b = 2\n");
    EXPECT_EQ(temp.mode_of(file), 0640u);

    // An absolute path outside the root must throw, not come back as a usable path.
    EXPECT_THROW(temp.path("/etc/passwd"), std::invalid_argument);

    // PATH holds the given folders first and then the two system ones. USER must be absent even
    // when the test process has it set, so this is no copy of the process environment.
    base::Environment environment = temp.environment({root / "bin"});
    EXPECT_EQ(environment.get("HOME"), temp.home().string());
    EXPECT_EQ(environment.get("PATH"), (root / "bin").string() + ":/usr/bin:/bin");
    EXPECT_FALSE(environment.contains("USER"));
  }
  EXPECT_FALSE(fs::exists(root));
}

// Runs `command` with sh; returns the exit status.
int run_shell(const std::string& command) {
  // `std::system` returns a wait status, not an exit code: `exit 3` arrives as 768 on Linux and
  // WEXITSTATUS turns it back into 3. A shell that did not exit normally gives -1, which no real
  // exit status (0 to 255) can equal.
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class StandinTest : public ::testing::Test {
 protected:
  TempHome temp;
  // Must stay below `temp`: members are initialised in declaration order, and this initialiser
  // calls into `temp`.
  fs::path bin = temp.path("bin");
};

TEST_F(StandinTest, RecordsArgvEnvAndStdinAndAnswersAsTold) {
  StandinReply reply;
  reply.stdout_text = "out line\n";
  reply.stderr_text = "err line\n";
  reply.exit_code = 3;
  fs::path tool = write_standin(bin, "tool", reply);
  fs::path out = temp.path("out");
  fs::path err = temp.path("err");

  int status = run_shell("printf 'in\\000put' | QUILLORA_PROBE='a b' " + shell_quote(tool.string()) +
                         " 'x y' '' \"it's\" > " + shell_quote(out.string()) + " 2> " + shell_quote(err.string()));
  EXPECT_EQ(status, 3);
  EXPECT_EQ(temp.read_file(out), "out line\n");
  EXPECT_EQ(temp.read_file(err), "err line\n");
  // The second call lacks the variable, and /dev/null gives it an immediate end of input. Its
  // record must not pick up anything from the first call.
  run_shell(shell_quote(tool.string()) + " second < /dev/null > /dev/null 2>&1");

  auto calls = standin_calls(bin, "tool");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, tool.string());
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"x y", "", "it's"}));
  EXPECT_EQ(calls[0].env_value("QUILLORA_PROBE"), "a b");
  // The explicit length is needed: built from the bare literal, the string would stop at the NUL
  // and hold just "in".
  EXPECT_EQ(calls[0].stdin_text, std::string("in\0put", 6));
  EXPECT_TRUE(calls[0].finished);
  EXPECT_EQ(calls[1].argv, std::vector<std::string>{"second"});
  EXPECT_EQ(calls[1].env_value("QUILLORA_PROBE"), std::nullopt);
  // `run_shell` waits for its command, so both calls are over and the count is already reached
  // when the wait starts.
  EXPECT_TRUE(wait_for_standin_calls(bin, "tool", 2));
}

TEST_F(StandinTest, CanLeaveStdinUnreadAndRunExtraLines) {
  StandinReply reply;
  reply.read_stdin = false;
  reply.stdout_text = "first\n";
  // `$n` is the number of the call. In call 1 the test succeeds and `||` skips the exit; in call 2
  // it fails and the status becomes 9.
  reply.script = "echo extra; [ \"$n\" = 1 ] || exit 9";
  fs::path tool = write_standin(bin, "quiet", reply);
  temp.write_file("input", "left for the next reader\n");

  // The stand-in does not consume the shared input, so cat still sees it.
  fs::path out = temp.path("out");
  EXPECT_EQ(run_shell("{ " + shell_quote(tool.string()) + "; cat; } < " + shell_quote(temp.path("input").string()) +
                      " > " + shell_quote(out.string())),
            0);
  EXPECT_EQ(temp.read_file(out), "first\nextra\nleft for the next reader\n");
  auto calls = standin_calls(bin, "quiet");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].stdin_text, "");
  // The extra lines know which call they are in.
  EXPECT_EQ(run_shell(shell_quote(tool.string()) + " > /dev/null"), 9);

  // Writing it again forgets the earlier calls.
  write_standin(bin, "quiet", reply);
  EXPECT_TRUE(standin_calls(bin, "quiet").empty());
}

// Sends `request` over a fresh connection and reads until the server
// closes; `after_head` is sent once the first reply bytes arrive (for
// "Expect: 100-continue").
std::string exchange(std::uint16_t port, const std::string& request, const std::string& after_head = "") {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  // A server that has hung up would otherwise raise SIGPIPE and end the whole test program. The
  // result is ignored; the read loop then returns whatever did arrive.
  auto send = [&](const std::string& bytes) { ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); };
  send(request);
  std::string response;
  char buffer[4096];
  bool sent_rest = after_head.empty();
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative value an error such as a reset. Both end the loop
    // and keep the bytes so far, so a hang-up yields "" and not an exception.
    if (n <= 0) break;
    response.append(buffer, static_cast<std::size_t>(n));
    // The flag lets the rest go out once: the final reply may arrive in a later read, and the body
    // must not be sent again then.
    if (!sent_rest) {
      send(after_head);
      sent_rest = true;
    }
  }
  return response;
}

TEST(LoopbackHttpServerTest, AnswersScriptedRoutesAndRecordsRequests) {
  LoopbackHttpServer server;
  HttpReply created = HttpReply::json(R"({"id":7})", 201);
  created.headers.emplace_back("X-Trace", "abc");
  // Routes match on the path without the query: the request below asks for /v1/items?draft=1 and
  // still gets this reply.
  server.on("POST", "/v1/items", created);

  std::string response = exchange(server.port(),
                                  "POST /v1/items?draft=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Authorization: Bearer t0k\r\nContent-Length: 11\r\n\r\nhello world");

  EXPECT_TRUE(response.starts_with("HTTP/1.1 201 Created\r\n")) << response;
  EXPECT_NE(response.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(response.find("X-Trace: abc\r\n"), std::string::npos);
  // The server works out the length itself: {"id":7} is 8 bytes.
  EXPECT_NE(response.find("Content-Length: 8\r\n"), std::string::npos);
  EXPECT_TRUE(response.ends_with("\r\n\r\n{\"id\":7}")) << response;

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/items?draft=1");
  EXPECT_EQ(requests[0].path, "/v1/items");
  EXPECT_EQ(requests[0].query, "draft=1");
  // Sent as "Authorization" and found in lower case, so header lookup ignores case.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer t0k");
  EXPECT_EQ(requests[0].header("x-missing"), std::nullopt);
  EXPECT_EQ(requests[0].body, "hello world");
}

TEST(LoopbackHttpServerTest, QueuedRepliesThenTheLastRepeatsAndUnknownIs404) {
  LoopbackHttpServer server;
  // Replies for the same method and path queue up in the order they are added. Each request takes
  // the next one and the last stays: 400, 200, 200.
  server.on("GET", "/poll", HttpReply::json(R"({"error":"pending"})", 400));
  server.on("GET", "/poll", HttpReply::json(R"({"token":"t"})"));
  const std::string get = "GET /poll HTTP/1.1\r\nHost: x\r\n\r\n";

  EXPECT_TRUE(exchange(server.port(), get).starts_with("HTTP/1.1 400 "));
  EXPECT_TRUE(exchange(server.port(), get).starts_with("HTTP/1.1 200 "));
  EXPECT_TRUE(exchange(server.port(), get).starts_with("HTTP/1.1 200 "));
  // The path is known but not for POST, so the method is part of the match. This request is still
  // recorded and makes up the fourth in the wait below.
  EXPECT_TRUE(exchange(server.port(), "POST /poll HTTP/1.1\r\nContent-Length: 0\r\n\r\n").starts_with("HTTP/1.1 404 "));
  EXPECT_TRUE(server.wait_for_requests(4));
}

TEST(LoopbackHttpServerTest, HandlesContinueChunkedBodiesHandlersAndHangUps) {
  LoopbackHttpServer server;
  server.on("PUT", "/echo", [](const HttpRequest& request) {
    HttpReply reply;
    reply.body = request.query + ":" + request.body;
    return reply;
  });
  HttpReply dead;
  dead.hang_up = true;
  server.on("GET", "/dead", dead);

  // The chunked body is held back until the interim reply arrives. Its chunks of 5 and 6 bytes
  // join to "hello world", the zero chunk ends it, and the handler sees the decoded body without
  // the chunk sizes.
  std::string response = exchange(server.port(),
                                  "PUT /echo?n=2 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
                                  "Expect: 100-continue\r\n\r\n",
                                  "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << response;
  EXPECT_TRUE(response.ends_with("\r\n\r\nn=2:hello world")) << response;

  EXPECT_EQ(exchange(server.port(), "GET /dead HTTP/1.1\r\n\r\n"), "");
  // The request is recorded even though it got no answer.
  EXPECT_EQ(server.requests().back().path, "/dead");
  EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
}

TEST(LoopbackHttpServerTest, StopsPromptlyDuringADelayedReply) {
  // Held by pointer so that the test can destroy the server while the client is still waiting.
  auto server = std::make_unique<LoopbackHttpServer>();
  HttpReply slow;
  slow.delay = std::chrono::hours(1);
  server->on("GET", "/slow", slow);
  // The port is copied before the thread starts, so the thread never touches the server object
  // that is destroyed below.
  std::thread client([port = server->port()] { exchange(port, "GET /slow HTTP/1.1\r\n\r\n"); });
  // Without this wait the server could be gone before the request arrived, and the delay would not
  // be tested at all.
  ASSERT_TRUE(server->wait_for_requests(1));
  server.reset();  // must not wait out the hour
  // The client returns once its connection ends, which lets the read loop in `exchange` stop.
  client.join();
}

}  // namespace
}  // namespace quillora::test
