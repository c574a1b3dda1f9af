// http_post with the real curl against a loopback server of the test, and
// with a stand-in curl where what curl receives must be seen.

#include "chatgpt/http.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/loopback_listener.h"
#include "support/standin.h"
#include "support/temp_home.h"
#include "unit/chatgpt/own_children.h"

namespace quillora::chatgpt::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";

class HttpPostTest : public ::testing::Test {
 protected:
  base::Context context() const {
    base::Context context;
    context.environment = temp_.environment();
    return context;
  }
  base::Context standin_context() const {
    base::Context context = this->context();
    context.tools.curl_on_path = (standins_ / "curl").string();
    return context;
  }
  std::string url(std::string_view target) const { return server_.base_url() + std::string(target); }

  // Must stay declared before standins_, whose initializer calls it; members are initialized in
  // the order of declaration.
  test::TempHome temp_;
  fs::path standins_ = temp_.path("standins");
  test::LoopbackHttpServer server_;
};

TEST_F(HttpPostTest, EveryStatusIsAResult) {
  struct Case {
    test::HttpReply reply;
    HttpResponse expected;
  };
  // The body ends in a line feed just before the one curl adds for the status, and it comes in
  // chunks without a length announced. All 300,001 bytes must come back, the last line feed
  // included.
  test::HttpReply chunked;
  chunked.body = std::string(300'000, 'c') + "\n";
  chunked.chunked = true;
  // Error statuses such as 401 and 500 are values, not failures: http_post fails only when no HTTP
  // reply was obtained. Empty bodies are valid with 204 and with 200.
  const std::vector<Case> cases{
      {test::HttpReply::json(R"({"error":"invalid_token"})", 401), {401, R"({"error":"invalid_token"})"}},
      {test::HttpReply::json("line one\nline two\n"), {200, "line one\nline two\n"}},
      {test::HttpReply::json("", 204), {204, ""}},
      {test::HttpReply::json("", 200), {200, ""}},
      {test::HttpReply::json("oops", 500), {500, "oops"}},
      {test::HttpReply::json("bad \xff byte", 200), {200, "bad \xef\xbf\xbd byte"}},
      {chunked, {200, chunked.body}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A path of its own for each row keeps the replies registered for earlier rows from answering.
    const std::string path = "/v1/case" + std::to_string(i);
    server_.on("POST", path, c.reply);
    auto response = http_post(context(), url(path), kJson, "tok-1", R"({"q":1})");
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, c.expected.status);
    // Compared inside EXPECT_TRUE so that a failure prints the size instead of 300,000 characters.
    EXPECT_TRUE(response->body == c.expected.body) << response->body.size();
  }
  // Held in a local because last refers into it.
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  const auto& last = requests.back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.header("Content-Type"), std::string(kJson));
  EXPECT_EQ(last.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(last.body, R"({"q":1})");

  server_.on("POST", "/oauth/token", test::HttpReply::json("{}"));
  // With no token the header must be missing altogether, not sent with an empty value.
  ASSERT_TRUE(http_post(context(), url("/oauth/token"), kForm, std::nullopt, "a=1").has_value());
  EXPECT_EQ(server_.requests().back().header("Authorization"), std::nullopt);
}

TEST_F(HttpPostTest, ARedirectIsReturnedNotFollowed) {
  test::HttpReply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "/elsewhere"}};
  redirect.body = "moved";
  server_.on("POST", "/start", redirect);
  // The target answers both POST and GET, so a followed redirect would succeed and show up under
  // either method. The loop at the end then finds no path but the first.
  server_.on("POST", "/elsewhere", test::HttpReply::json("followed"));
  server_.on("GET", "/elsewhere", test::HttpReply::json("followed"));

  auto response = http_post(context(), url("/start"), kForm, std::nullopt, "x=1");
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(*response, (HttpResponse{302, "moved"}));
  for (const auto& request : server_.requests()) EXPECT_EQ(request.path, "/start");
}

TEST_F(HttpPostTest, LargeBodiesAndAwkwardCharactersArriveUnchanged) {
  server_.on("POST", "/v1/a'b", test::HttpReply::json("ok"));
  // The filler leaves room for one more byte, so the closing line feed brings the body to exactly
  // 3,000,000. Line breaks matter here: curl's plain --data drops them when it reads from a file
  // or standard input, while --data-binary keeps them.
  std::string body = "quote \" backslash \\ tab \t lf \n cr \r end\\";
  body += std::string(3'000'000 - body.size() - 1, 'x');
  body += "\n";
  ASSERT_EQ(body.size(), 3'000'000u);
  // The reply is registered for the path alone, while the comparison below takes the whole target.
  // The escapes must arrive as written, neither decoded nor encoded again.
  const std::string target = "/v1/a'b?q=%22%5C%09&r=a+b&s=~!$*()";

  auto response = http_post(context(), url(target), kJson, "tok", body);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target, target);
  EXPECT_TRUE(requests.back().body == body) << requests.back().body.size();
}

TEST_F(HttpPostTest, SecretsReachCurlOnlyOnDescriptor3AndStandardInput) {
  test::StandinReply reply;
  reply.stdout_text = "{\"id\":1}\n200";
  test::write_standin(standins_, "curl", reply);
  const std::string token = "secret-token-\"7\"";
  const std::string body = "{\"input\":\"secret body\"}";
  const std::string target = url("/v1/responses?secret=1");

  auto response = http_post(standin_context(), target, kJson, token, body);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(*response, (HttpResponse{200, "{\"id\":1}"}));

  const auto calls = test::standin_calls(standins_, "curl");
  ASSERT_EQ(calls.size(), 1u);
  // The arguments equal the fixed list, so nothing about this request, not even its URL, can be
  // among them.
  EXPECT_EQ(calls[0].argv, curl_arguments());
  EXPECT_EQ(calls[0].stdin_text, body);
  // The quotes of the token appear escaped here, as they do in curl_config.
  EXPECT_EQ(calls[0].fd3_text, "url = \"" + target +
                                   "\"\nrequest = \"POST\"\nheader = \"Content-Type: application/json\"\n"
                                   "header = \"Authorization: Bearer secret-token-\\\"7\\\"\"\n");
  // The searches use "secret-token" without its quoted end, so a copy with escaped quotes would be
  // found too. The URL counts as a secret as well, and names of variables are searched like their
  // values.
  for (const auto& [name, value] : calls[0].env) {
    for (const std::string& secret : {std::string("secret-token"), std::string("secret body"), target}) {
      EXPECT_EQ(value.find(secret), std::string::npos) << name;
      EXPECT_EQ(name.find(secret), std::string::npos);
    }
  }
}

TEST_F(HttpPostTest, BadInputFailsBeforeCurlStarts) {
  test::write_standin(standins_, "curl", {});
  struct Case {
    std::string url;
    std::string content_type;
    std::optional<std::string> token;
    std::string body;
    std::string error;
  };
  const std::string good = "http://127.0.0.1:9/x";
  // A zero byte in the token gives the header text, while one in the body gives the text about
  // null bytes. A tab in the content type is refused like other control characters. The last two
  // rows show that http_post applies the allow-list itself and passes on its messages unchanged.
  const std::vector<Case> cases{
      {good, std::string(kJson), "tok\nInjected: 1", "{}", "Invalid control character in HTTP header"},
      {good, "application/\tjson", std::nullopt, "{}", "Invalid control character in HTTP header"},
      {good, std::string(kJson), std::string("tok\0", 4), "{}", "Invalid control character in HTTP header"},
      {good, std::string(kJson), "tok\x7f", "{}", "Invalid control character in HTTP header"},
      {good, std::string(kJson), "tok", std::string("a\0b", 3), "Null byte in HTTP parameter"},
      {"http://localhost:9/x", std::string(kJson), "tok", "{}", "Disallowed ChatGPT endpoint: http://localhost:9/x"},
      {"http://127.0.0.1:9/a b", std::string(kJson), "tok", "{}",
       "Disallowed characters in ChatGPT endpoint: http://127.0.0.1:9/a b"},
  };
  for (const auto& c : cases) {
    auto response = http_post(standin_context(), c.url, c.content_type, c.token, c.body);
    ASSERT_FALSE(response.has_value()) << c.error;
    EXPECT_EQ(response.error(), c.error);
  }
  EXPECT_TRUE(test::standin_calls(standins_, "curl").empty());
}

TEST_F(HttpPostTest, CurlMissingOrHostUnreachable) {
  base::Context without_curl = context();
  // PATH names a single directory that holds no curl, so the search finds nothing to start.
  without_curl.environment.set("PATH", temp_.path("empty").string());
  auto missing = http_post(without_curl, url("/x"), kJson, std::nullopt, "{}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to invoke curl: No such file or directory");

  // The listener is opened only to get a port number. It is gone at the end of the block, so a
  // connection to that port is refused, which curl reports as error 7.
  std::uint16_t closed_port = 0;
  {
    auto listener = test::listen_on_loopback();
    ASSERT_TRUE(listener.has_value());
    closed_port = listener->port;
  }
  // A body larger than a pipe holds: curl gives up before it reads it all.
  for (const std::string& body : {std::string("{}"), std::string(1 << 20, 'b')}) {
    auto unreachable =
        http_post(context(), "http://127.0.0.1:" + std::to_string(closed_port) + "/x", kJson, std::nullopt, body);
    ASSERT_FALSE(unreachable.has_value());
    // The second body is 1,048,576 bytes, more than the 65,536 a Linux pipe holds by default.
    // Writing it can break off when curl exits, and curl's own message must still be the one
    // reported.
    EXPECT_TRUE(unreachable.error().starts_with("HTTP request failed: curl: (7) ")) << unreachable.error();
  }
}

TEST_F(HttpPostTest, AReplyPastTheCapIsCutOff) {
  test::HttpReply huge;
  // 17 MiB is 1 MiB past the cap of 16 MiB. Sent in chunks, the reply does not announce its size,
  // so the excess shows only while it is being read.
  huge.body = std::string(17u << 20, 'h');
  huge.chunked = true;
  server_.on("POST", "/big", huge);
  auto response = http_post(context(), url("/big"), kJson, std::nullopt, "{}");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "HTTP request failed: reply larger than 16 MiB");
  // Giving up on the reply must also end curl and collect it, leaving no child process behind.
  EXPECT_TRUE(testing::own_children().empty());
}

TEST_F(HttpPostTest, ACurlThatExitsWithoutReadingIsReaped) {
  struct Case {
    int exit_code;
    std::string error;
  };
  // With exit code 0 the unread body is itself the failure, even though the output "{}\n200" would
  // parse. With another exit code curl's message explains more and takes the place of the broken
  // pipe.
  for (const Case& c : {Case{0, "Broken pipe"}, Case{3, "HTTP request failed: curl: (3) gave up"}}) {
    test::StandinReply reply;
    reply.read_stdin = false;
    reply.exit_code = c.exit_code;
    reply.stdout_text = "{}\n200";
    reply.stderr_text = c.exit_code == 0 ? "" : "curl: (3) gave up\n";
    test::write_standin(standins_, "curl", reply);
    auto response = http_post(standin_context(), url("/x"), kJson, std::nullopt, std::string(3'000'000, 'b'));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), c.error);
    EXPECT_TRUE(testing::own_children().empty());
  }
}

TEST_F(HttpPostTest, TheTokenNeverShowsInCurlsMessage) {
  // curl printing the request headers, as a verbose run does.
  const std::string token = "sk-live-0123456789";
  test::StandinReply reply;
  reply.stderr_text = "> POST /v1/responses HTTP/1.1\n> Authorization: Bearer " + token +
                      "\ncurl: (52) Empty reply from server\n";
  reply.exit_code = 52;
  test::write_standin(standins_, "curl", reply);

  auto response = http_post(standin_context(), url("/v1/responses"), kJson, token, "{}");
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().starts_with("HTTP request failed: ")) << response.error();
  // curl's own line and the name of the header must survive. Dropping the whole text would hide
  // the token as well but leave nothing to diagnose with.
  EXPECT_NE(response.error().find("curl: (52)"), std::string::npos) << response.error();
  EXPECT_NE(response.error().find("Authorization: Bearer [redacted]"), std::string::npos) << response.error();
  EXPECT_EQ(response.error().find(token), std::string::npos);
}

// A user's curlrc that would trace the request (token and body included)
// to a file and add a header of its own.
TEST_F(HttpPostTest, TheUsersCurlrcIsNeverRead) {
  const fs::path trace = temp_.path("curl-trace");
  // Reading this file would leave two marks: the trace file on disk and an extra header at the
  // server. The test looks for both.
  temp_.write_file("home/.curlrc", "trace-ascii = \"" + trace.string() + "\"\nheader = \"X-Curlrc: read\"\n");
  server_.on("POST", "/oauth/token", test::HttpReply::json(R"({"access_token":"at"})"));

  auto response = http_post(context(), url("/oauth/token"), kForm, "bearer-secret", "refresh_token=rt-secret");
  // The request has to succeed first; a curl that never ran would leave no marks either.
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_FALSE(fs::exists(trace));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(server_.requests()[0].header("X-Curlrc").has_value());
}

TEST_F(HttpPostTest, AStopEndsARequestInFlight) {
  // The delay is well below curl's own limit of 600 seconds. If the stop had no effect, the reply
  // would arrive after a minute as a success and fail the test.
  test::HttpReply never;
  never.delay = 60s;
  never.body = "too late";
  server_.on("POST", "/slow", never);
  std::stop_source quit;
  // Waiting for the first request makes sure the stop comes while curl is waiting for the reply,
  // not before it starts. The thread is declared after quit, so it is joined before the stop
  // source it refers to is destroyed.
  std::jthread quitter([&] {
    server_.wait_for_requests(1);
    quit.request_stop();
  });
  auto response = http_post(context(), url("/slow"), kJson, "tok", "{}", quit.get_token());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "HTTP request failed: stopped");
  // Returning early is not enough: the curl that was still waiting must be ended and collected as
  // well.
  EXPECT_TRUE(testing::own_children().empty());
}

}  // namespace
}  // namespace quillora::chatgpt::http
