#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/process.h"
#include "base/unique_fd.h"
#include "local_model/client.h"
#include "support/http_server.h"
#include "support/standin.h"
#include "support/temp_home.h"
#include "unit/chatgpt/own_children.h"

namespace quillora::local_model {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = LocalModelError::Kind;
using nlohmann::json;

// ---- Endpoint rules ---------------------------------------------------------

struct EndpointCase {
  std::string name;
  std::string base_url;
  std::string url;  // empty: refused with the url kind
};

class EndpointCases : public ::testing::TestWithParam<EndpointCase> {};

// An accepted URL comes back normalised with the resource name appended. In the table the host is
// lowercased, outer blanks including Unicode spaces go, trailing slashes collapse, and /v1 is
// added when the URL has no path, while a path of the user's own is kept.
TEST_P(EndpointCases, AcceptsOnlyPlainLoopbackUrls) {
  const EndpointCase& c = GetParam();
  auto url = endpoint(c.base_url, "models");
  if (c.url.empty()) {
    ASSERT_FALSE(url) << *url;
    EXPECT_EQ(url.error().reason(), "local-model-url");
  } else {
    ASSERT_TRUE(url) << url.error().reason();
    EXPECT_EQ(*url, c.url);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndpointCases,
    ::testing::Values(EndpointCase{"Capitals", "http://LOCALHOST:11434", "http://localhost:11434/v1/models"},
                      EndpointCase{"UnicodeSpaces", "\u00a0 http://127.0.0.1:8080/v1/\u2003",
                                   "http://127.0.0.1:8080/v1/models"},
                      EndpointCase{"Ipv6PortAndSlash", "http://[::1]:9/", "http://[::1]:9/v1/models"},
                      EndpointCase{"TrailingSlashes", "https://127.0.0.1/v1///", "https://127.0.0.1/v1/models"},
                      EndpointCase{"OwnFolderKept", "http://localhost:1/custom/", "http://localhost:1/custom/models"},
                      EndpointCase{"OtherHost", "http://example.com/v1", ""},
                      EndpointCase{"Unspecified", "http://0.0.0.0:8080", ""},
                      EndpointCase{"UserName", "http://me@localhost:8080", ""},
                      EndpointCase{"Password", "http://:pw@localhost:8080", ""},
                      EndpointCase{"BareQuestionMark", "http://localhost:8080/v1?", ""},
                      EndpointCase{"Fragment", "http://localhost:8080/v1#top", ""},
                      EndpointCase{"OtherScheme", "ftp://localhost/v1", ""},
                      EndpointCase{"NotAUrl", "localhost:8080", ""},
                      EndpointCase{"LoopbackLookalike", "http://127.0.0.2/", ""}),
    [](const auto& info) { return info.param.name; });

// ---- Reading curl's output and the model list --------------------------------

struct ReplyCase {
  std::string name;
  std::string printed;
  // A body that was read is printed compactly again, so the line feed inside the first case's
  // object is gone from its outcome.
  std::string outcome;  // the JSON read, or the error's reason
};

class ReplyCases : public ::testing::TestWithParam<ReplyCase> {};

// The text after the last line feed is the status, so a body may contain line feeds of its own.
// Without any line feed there is no telling body from status, and the output is invalid.
TEST_P(ReplyCases, SplitsAtTheLastLineFeed) {
  const ReplyCase& c = GetParam();
  auto read = read_reply(c.printed);
  EXPECT_EQ(read ? read->dump() : read.error().reason(), c.outcome);
}

// The status is judged before the body: an HTML page with 404 gives the HTTP error, not a JSON
// one. A redirect is an error as well, since 301 is reported and not followed. A status that is
// empty, not a number or as large as 65536 makes the whole output invalid, while a leading plus
// sign is tolerated.
INSTANTIATE_TEST_SUITE_P(Table, ReplyCases,
                         ::testing::Values(ReplyCase{"Ok", "{\"a\":\n1}\n200", "{\"a\":1}"},
                                           ReplyCase{"PlusSign", "[]\n+204", "[]"},
                                           ReplyCase{"NoLineFeed", "200", "local-model-invalid-response"},
                                           ReplyCase{"LettersStatus", "{}\nabc", "local-model-invalid-response"},
                                           ReplyCase{"StatusTooBig", "{}\n65536", "local-model-invalid-response"},
                                           ReplyCase{"EmptyStatus", "{}\n", "local-model-invalid-response"},
                                           ReplyCase{"NotFound", "<html></html>\n404", "local-model-http:404"},
                                           ReplyCase{"Redirect", "\n301", "local-model-http:301"},
                                           ReplyCase{"NotJson", "hello\n200", "local-model-invalid-json"}),
                         [](const auto& info) { return info.param.name; });

// Entries without a usable string id are skipped one by one and do not spoil the list; cloud names
// are dropped here as they are refused in a request. Ids are not trimmed, so " b" and "b" stay
// distinct, and the space sorts first.
TEST(ModelIds, FiltersSortsAndDropsDuplicates) {
  json reply = {{"data", json::array({json{{"id", "b"}}, json{{"id", "a"}}, json{{"id", "b"}},
                                      json{{"id", "big:cloud"}}, json{{"id", "x-cloud"}}, json{{"id", ""}},
                                      json{{"name", "c"}}, json{{"id", 3}}, json{{"id", " b"}}})}};
  EXPECT_EQ(model_ids(reply), (std::vector<std::string>{" b", "a", "b"}));
  // An empty array is a valid answer with no models, whereas a missing or wrongly typed "data", or
  // a reply that is not an object, is an error.
  EXPECT_EQ(model_ids(json{{"data", json::array()}}), std::vector<std::string>{});
  EXPECT_EQ(model_ids(json{{"models", json::array()}}).error().reason(), "local-model-no-model-list");
  EXPECT_EQ(model_ids(json{{"data", json::object()}}).error().reason(), "local-model-no-model-list");
  EXPECT_EQ(model_ids(json::array()).error().reason(), "local-model-no-model-list");
}

// The number after the colon is the HTTP status, or the byte limit that was exceeded: 2097152 is 2
// MiB and 262144 is 256 KiB.
TEST(LocalModelErrorReason, NamesEveryKindWithItsNumber) {
  EXPECT_EQ(LocalModelError(Kind::Url).reason(), "local-model-url");
  EXPECT_EQ(LocalModelError(Kind::SendFailed).reason(), "local-model-send-failed");
  EXPECT_EQ(LocalModelError::http(404).reason(), "local-model-http:404");
  EXPECT_EQ(LocalModelError(Kind::DocumentTooLarge).reason(), "local-model-document-too-large:2097152");
  EXPECT_EQ(LocalModelError(Kind::ProposalTooLarge).reason(), "local-model-proposal-too-large:262144");
  EXPECT_EQ(LocalModelError(Kind::Interrupted).reason(), "local-model-interrupted");
}

// ---- Exchanges through curl -----------------------------------------------------

test::HttpReply reply(int status, std::string body, bool chunked = false) {
  test::HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.chunked = chunked;
  return reply;
}

test::StandinReply printing(std::string out, int exit_code = 0) {
  test::StandinReply reply;
  reply.stdout_text = std::move(out);
  reply.exit_code = exit_code;
  return reply;
}

class ExchangeTest : public ::testing::Test {
 protected:
  // As the application does: a client gone early is an error, not a signal.
  static void SetUpTestSuite() { base::ignore_sigpipe(); }

  // The environment comes from the temporary home, so settings in the home of whoever runs the
  // tests do not take part.
  base::Context context() const {
    base::Context context;
    context.environment = temp_.environment();
    return context;
  }
  base::Context standin_context() const {
    base::Context context = this->context();
    context.tools.curl = (standins_ / "curl").string();
    return context;
  }
  std::string base_url() const { return server_.base_url() + "/v1"; }

  test::TempHome temp_;
  // Initialised from temp_, so it has to stay declared after it.
  fs::path standins_ = temp_.path("standins");
  test::LoopbackHttpServer server_;
};

// Pins the full argument list in order. -q must come first, because curl honours it only there. A
// URL naming localhost gets a --resolve entry for its port, the scheme's default 80 or 443 when
// none is written, while a literal address needs no entry. The body travels on standard input
// through "@-", which keeps it off the command line.
TEST_F(ExchangeTest, ArgumentsPinLocalhostAndCarryTheBodyOnStdin) {
  struct Case {
    std::string url;
    bool with_body;
    std::vector<std::string> tail;  // after "--url" and the URL
  };
  const std::vector<Case> cases = {
      {"http://localhost:8080/v1/models", false, {"--resolve", "localhost:8080:127.0.0.1,[::1]"}},
      {"http://localhost/v1/models", false, {"--resolve", "localhost:80:127.0.0.1,[::1]"}},
      {"https://localhost/v1/chat/completions", true,
       {"--resolve", "localhost:443:127.0.0.1,[::1]", "--header", "Content-Type: application/json", "--data-binary",
        "@-"}},
      {"http://127.0.0.1:9/v1/models", false, {}},
  };
  // The -w format makes curl print a line feed and the status after the body, which is the layout
  // read_reply takes apart.
  const std::vector<std::string> head = {"-q", "-sS", "--noproxy", "*", "--proto", "=http,https",
                                         "--connect-timeout", "4", "--max-time", "120", "--max-filesize", "2097152",
                                         "-w", "\n%{http_code}", "--url"};
  base::Context context = standin_context();
  // A variable added by the caller must reach the child along with the rest of the environment.
  context.environment.set("MARK", "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Written again in each round, which also has to start the record of calls afresh, as one call
    // is expected every time.
    test::write_standin(standins_, "curl", printing("{\"data\":[]}\n200"));
    auto reply = request(context, c.url, c.with_body ? std::optional<json>(json{{"b", 1}}) : std::nullopt);
    ASSERT_TRUE(reply) << reply.error().reason();
    auto calls = test::standin_calls(standins_, "curl");
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> expected = head;
    expected.push_back(c.url);
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(calls[0].argv, expected);
    EXPECT_EQ(calls[0].stdin_text, c.with_body ? "{\"b\":1}" : "");
    EXPECT_EQ(calls[0].env_value("MARK"), "kept");
  }
}

// The base URL gets leading blanks and different endings, yet the server must see /v1/models each
// time.
TEST_F(ExchangeTest, ServerAnswersBecomeKinds) {
  struct Case {
    test::HttpReply reply;
    std::string base_path;
    std::string outcome;  // the ids joined by ",", or the reason
  };
  const std::vector<Case> cases = {
      {reply(404, "<html><body>missing</body></html>"), "/v1", "local-model-http:404"},
      {reply(200, "not json"), "/v1", "local-model-invalid-json"},
      {reply(200, R"({"object":"list"})"), "/v1", "local-model-no-model-list"},
      {reply(200, R"({"data":[]})"), "/v1", ""},
      {reply(200, R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"id":"q:cloud"},{"id":"r-cloud"},{"id":""},)"
                  R"({"object":"model"}]})"),
       "/v1///", "a,b"},
      {reply(200, R"({"data":[{"id":"m"}]})"), "", "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    // A server per case, so that the count of one request below belongs to this case alone.
    test::LoopbackHttpServer server;
    server.on("GET", "/v1/models", c.reply);
    auto ids = models(context(), "  " + server.base_url() + c.base_path);
    std::string outcome;
    if (!ids) outcome = ids.error().reason();
    // After an error the fallback list is empty, so the loop adds nothing to the reason. An
    // outcome that stays empty therefore means success with no models.
    for (const auto& id : ids.value_or(std::vector<std::string>{})) outcome += (outcome.empty() ? "" : ",") + id;
    EXPECT_EQ(outcome, c.outcome);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/v1/models");
    EXPECT_FALSE(server.requests()[0].header("Authorization"));
  }
}

// A user's curlrc that would trace the exchange to a file and add a header
// of its own.
TEST_F(ExchangeTest, TheUsersCurlrcIsNeverRead) {
  const fs::path trace = temp_.path("curl-trace");
  // If curl read this file, two separate signs would show it: the trace file would exist and the
  // server would see the extra header.
  temp_.write_file("home/.curlrc", "trace-ascii = \"" + trace.string() + "\"\nheader = \"X-Curlrc: read\"\n");
  server_.on("GET", "/v1/models", test::HttpReply::json(R"({"data":[{"id":"m"}]})"));
  auto ids = models(context(), server_.base_url());
  ASSERT_TRUE(ids) << ids.error().reason();
  EXPECT_FALSE(fs::exists(trace));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(server_.requests()[0].header("X-Curlrc").has_value());
}

TEST_F(ExchangeTest, LocalhostReachesTheServerWithoutALookup) {
  server_.on("GET", "/v1/models", test::HttpReply::json(R"({"data":[{"id":"m"}]})"));
  // A HOSTS_ALIASES or resolver trick would not apply: the name is pinned.
  auto ids = models(context(), "http://localhost:" + std::to_string(server_.port()));
  ASSERT_TRUE(ids) << ids.error().reason();
  EXPECT_EQ(*ids, std::vector<std::string>{"m"});
}

// Uses a socket of its own to listen on ::1 and answers a single connection by hand.
TEST_F(ExchangeTest, Ipv6LoopbackAsksUnderV1) {
  base::UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // The port is still zero here, so the kernel picks a free one. A machine without IPv6 fails at
  // this step, and the test is skipped rather than failed.
  if (!probe.valid() || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    GTEST_SKIP() << "this machine has no IPv6 loopback";
  }
  ::listen(probe.get(), 4);
  // Reads back the port the kernel chose. The socket is already listening, so a client that
  // connects before the thread reaches accept4 waits in the queue.
  socklen_t length = sizeof address;
  ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin6_port);
  // The request reaches [::1] (the connection is accepted); the closed
  // connection without a reply ends it.
  std::thread server([&] {
    base::UniqueFd client(::accept4(probe.get(), nullptr, nullptr, SOCK_CLOEXEC));
    char buffer[4096];
    const ssize_t n = client.valid() ? ::recv(client.get(), buffer, sizeof buffer, 0) : -1;
    std::string head(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    // The request line alone is compared, up to the first carriage return; it shows that the
    // bracketed host was reached and that /v1 was added.
    EXPECT_EQ(head.substr(0, head.find('\r')), "GET /v1/models HTTP/1.1");
    // Content-Length counts the eleven bytes of the object and the line feed after it. A wrong
    // count would make curl wait for more or cut the body short.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n{\"data\":[]}\n";
    (void)::send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
  });
  auto ids = models(context(), "http://[::1]:" + std::to_string(port) + "/");
  // The thread uses the sockets and buffers of this scope, and destroying a std::thread that is
  // still joinable would end the program.
  server.join();
  EXPECT_EQ(ids, std::vector<std::string>{});
}

TEST_F(ExchangeTest, ClosedPortGivesNoResponse) {
  std::uint16_t port = 0;
  {
    // Lives just long enough to learn a port number; once it is destroyed nothing listens there
    // and the connection is refused.
    test::LoopbackHttpServer gone;
    port = gone.port();
  }
  EXPECT_EQ(models(context(), "http://127.0.0.1:" + std::to_string(port)).error().reason(), "local-model-no-response");
}

// Sends 4 MiB without a declared length, so the client itself has to count what arrives and end
// curl once the cap is passed.
TEST_F(ExchangeTest, ChunkedReplyPastTheCapIsCutOff) {
  // curl's own size limit misses a reply without a length.
  server_.on("GET", "/v1/models", reply(200, std::string(4u << 20, ' '), true));
  EXPECT_EQ(models(context(), base_url()).error().reason(), "local-model-no-response");
  // Ending the call early must also reap curl, not merely stop reading from it.
  EXPECT_TRUE(chatgpt::testing::own_children().empty());
}

// Here the 3 MiB length is announced, so curl can refuse by --max-filesize before reading the
// body. Both ways of being too long give the same reason.
TEST_F(ExchangeTest, LongReplyWithALengthIsRefusedByCurl) {
  server_.on("GET", "/v1/models", reply(200, std::string(3u << 20, ' ')));
  EXPECT_EQ(models(context(), base_url()).error().reason(), "local-model-no-response");
}

// The cap is inclusive: the body is exactly kMaxReplyBytes long. The line feed and status that
// curl prints after it must not count against the cap, or this reply would be cut off.
TEST_F(ExchangeTest, ReplyJustUnderTheCapIsRead) {
  std::string body = R"({"data":[{"id":"m"}],"pad":")";
  // Leaves room for the two closing bytes: the 28 bytes before the padding, kMaxReplyBytes - 30 of
  // padding and 2 at the end make up the full size.
  body += std::string(kMaxReplyBytes - body.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), kMaxReplyBytes);
  server_.on("GET", "/v1/models", reply(200, body, true));
  EXPECT_EQ(models(context(), base_url()), std::vector<std::string>{"m"});
}

TEST_F(ExchangeTest, HangUpGivesNoResponse) {
  test::HttpReply gone;
  gone.hang_up = true;
  server_.on("GET", "/v1/models", gone);
  EXPECT_EQ(models(context(), base_url()).error().reason(), "local-model-no-response");
}

// The stop is requested once the server has the request, so it meets a call that is truly under
// way and not one that has yet to start. The reply is delayed by 600 seconds, far beyond curl's
// own limit of 120.
TEST_F(ExchangeTest, StopEndsACallTheServerNeverAnswers) {
  test::HttpReply silent = reply(200, "{}");
  silent.delay = 600s;
  server_.on("GET", "/v1/models", silent);
  std::stop_source stop;
  std::thread stopper([&] {
    ASSERT_TRUE(server_.wait_for_requests(1));
    stop.request_stop();
  });
  auto ids = models(context(), base_url(), stop.get_token());
  stopper.join();
  // Ending curl also leaves no usable answer, but a requested stop has to be reported as an
  // interruption and not as a missing response.
  EXPECT_EQ(ids.error().reason(), "local-model-interrupted");
  EXPECT_TRUE(chatgpt::testing::own_children().empty());
}

// The send fails because the reader has closed its input, which relies on SIGPIPE being ignored
// for the suite; otherwise the write would end the test program.
TEST_F(ExchangeTest, BodyNotReadGivesSendFailedAndLeavesNoChild) {
  // A client that closes its input and lingers must be ended, not waited for.
  test::StandinReply deaf;
  deaf.read_stdin = false;
  // The second exec replaces the shell, so the sleeping process is the very child the client
  // started, and ending that child leaves nothing running.
  deaf.script = "exec 0<&-; exec sleep 30";
  test::write_standin(standins_, "curl", deaf);
  // The 2 MiB body is far larger than a pipe usually buffers, so the write cannot finish unnoticed
  // before the input is closed.
  auto reply = request(standin_context(), "http://127.0.0.1:9/v1/chat/completions",
                       json{{"content", std::string(2u << 20, 'x')}});
  EXPECT_EQ(reply.error().reason(), "local-model-send-failed");
  EXPECT_TRUE(chatgpt::testing::own_children().empty());
}

// Three failures on the client's side, none needing a server: a program that cannot be started,
// output that cannot be split, and a failing exit.
TEST_F(ExchangeTest, ClientProblemsBecomeKinds) {
  base::Context missing = context();
  missing.tools.curl = temp_.path("no-curl-here").string();
  EXPECT_EQ(request(missing, "http://127.0.0.1:9/v1/models", std::nullopt).error().reason(),
            "local-model-client-failed");

  test::write_standin(standins_, "curl", printing("{}\nabc"));
  EXPECT_EQ(request(standin_context(), "http://127.0.0.1:9/v1/models", std::nullopt).error().reason(),
            "local-model-invalid-response");

  // The printed text alone would be a good answer with status 200. The non-zero exit code has to
  // win, since a failed transfer may have printed a partial body.
  test::write_standin(standins_, "curl", printing("{}\n200", 28));
  EXPECT_EQ(request(standin_context(), "http://127.0.0.1:9/v1/models", std::nullopt).error().reason(),
            "local-model-no-response");
}

}  // namespace
}  // namespace quillora::local_model
