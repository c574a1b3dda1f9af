#include "git/github_account/http.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/standin.h"
#include "support/temp_home.h"

namespace quillora::git::github_account::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The curl processes this test process started that still run.
int running_curls() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // An entry that is no process, or one that has ended since it was listed, gives a stream that
    // cannot be read and is skipped below.
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    long parent = 0;
    if (!(stat >> pid >> comm >> state >> parent)) continue;
    // The kernel puts the command name in parentheses. State Z marks a process that has ended but
    // was not yet collected by its parent.
    if (parent == ::getpid() && comm == "(curl)" && state != "Z") ++count;
  }
  return count;
}

// Leaves the tools at their defaults, so requests run the real curl unless a test replaces them.
// The environment is that of the temporary home.
base::Context context_with(const test::TempHome& temp) {
  base::Context context;
  context.environment = temp.environment();
  return context;
}

TEST(ConfiguredIdTest, AcceptsOnlyEightTo128WordCharacters) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  // "Iv1abcd" has 7 characters and fails, "Iv1abcde" has 8 and passes, and 128 is the last length
  // accepted. White space is trimmed before counting, so "  Iv1_abcd \n" counts as 8. An
  // underscore is a word character, a dash is not.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt},
      {"Iv1abcd", std::nullopt},
      {"Iv1abcde", "Iv1abcde"},
      {std::string(128, 'a'), std::string(128, 'a')},
      {std::string(129, 'a'), std::nullopt},
      {"Iv1-abcdef", std::nullopt},
      {"  Iv1_abcd \n", "Iv1_abcd"},
      {"Iv1abcd\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    base::Environment environment;
    // An unset variable and an empty one are separate cases, and both give no identifier.
    if (c.value) environment.set(std::string(kClientIdVariable), *c.value);
    EXPECT_EQ(configured_id(environment), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(RequestTest, GivesCurlTheFixedArgumentsAndTheBodyOnStandardInput) {
  test::TempHome temp;
  test::StandinReply reply;
  // What curl prints for this call: the body, then the line feed and status code added by
  // --write-out.
  reply.stdout_text = "{\"ok\":true}\n201";
  test::write_standin(temp.path("bin"), "curl", reply);
  base::Context context = context_with(temp);
  context.tools = base::ToolPaths::standins(temp.path("bin"));

  auto posted = request(context, "http://127.0.0.1:9/login/device/code",
                        Form{{"client_id", "Iv1 x&y=z/é"}, {"scope", "repo read:user"}});
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, nlohmann::json({{"ok", true}}));
  auto got = request(context, "http://127.0.0.1:9/user", Bearer{"gho_secret"});
  ASSERT_TRUE(got);

  const auto calls = test::standin_calls(temp.path("bin"), "curl");
  ASSERT_EQ(calls.size(), 2u);
  // The order is part of the check. Curl honours -q only as the first argument, and --url stands
  // last so that the address can follow it.
  const std::vector<std::string> common{"-q", "--silent", "--show-error", "--proto", "=https,http",
                                        "--connect-timeout", "4", "--max-time", "12", "--max-filesize",
                                        "1048576", "--header", "Accept: application/json", "--user-agent",
                                        "Quillora", "--write-out", "\n%{http_code}", "--url"};
  auto expected_form = common;
  expected_form.insert(expected_form.end(), {"http://127.0.0.1:9/login/device/code", "--header",
                                             "Content-Type: application/x-www-form-urlencoded", "--data-binary",
                                             "@-"});
  auto expected_bearer = common;
  expected_bearer.insert(expected_bearer.end(), {"http://127.0.0.1:9/user", "--config", "-"});
  EXPECT_EQ(calls[0].argv, expected_form);
  // Form encoding turns a space into '+' and writes other reserved characters as bytes in hex, so
  // é becomes the two bytes %C3%A9.
  EXPECT_EQ(calls[0].stdin_text, "client_id=Iv1+x%26y%3Dz%2F%C3%A9&scope=repo+read%3Auser");
  // The token must not appear among the arguments, which other processes can list. It reaches curl
  // as a config line on standard input instead.
  EXPECT_EQ(calls[1].argv, expected_bearer);
  EXPECT_EQ(calls[1].stdin_text, "header = \"Authorization: Bearer gho_secret\"\n");
}

TEST(RequestTest, ReadsOnlyABodyOfOneJsonValueFollowedByTheStatus) {
  struct Case {
    std::string name;
    std::string printed;
    bool parsed;
  };
  // The output is split at its last line feed: " [1]\n\n404" gives the body " [1]\n" and the
  // status 404. The status must be a number that fits in 16 bits, so 65536 fails, and the body
  // must hold exactly one JSON value in valid UTF-8.
  const std::vector<Case> cases{
      {"plain", "{\"a\":1}\n200", true},
      {"white space around the value", " [1]\n\n404", true},
      {"no line feed", "200", false},
      {"letters for the status", "{}\nOK", false},
      {"status past 65535", "{}\n65536", false},
      {"empty body", "\n200", false},
      {"two JSON values", "{} {}\n200", false},
      {"not UTF-8", "\"\xff\"\n200", false},
  };
  for (const auto& c : cases) {
    auto reply = parse_output(c.printed);
    EXPECT_EQ(reply.has_value(), c.parsed) << c.name;
    // The second condition keeps error() from being called on a reply that holds a value, which
    // would be undefined when a case fails.
    if (!c.parsed && !reply) {
      EXPECT_EQ(reply.error(), AccountError::kInvalidResponse) << c.name;
    }
  }
}

// A user's curlrc that would trace the request (token included) to a file
// and add a header of its own.
TEST(RequestTest, TheUsersCurlrcIsNeverRead) {
  test::TempHome temp;
  const std::filesystem::path trace = temp.path("curl-trace");
  // Both settings leave a trace that can be checked: a file on disk and a header at the server.
  // The file lies in the home folder that the request's environment names.
  temp.write_file("home/.curlrc", "trace-ascii = \"" + trace.string() + "\"\nheader = \"X-Curlrc: read\"\n");
  test::LoopbackHttpServer server;
  server.on("GET", "/user", test::HttpReply::json(R"({"login":"ada"})"));
  auto reply = request(context_with(temp), server.base_url() + "/user", Bearer{"gho_secret"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_FALSE(std::filesystem::exists(trace));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].header("X-Curlrc").has_value());
}

TEST(RequestTest, RealCurlAgainstALoopbackServer) {
  struct Case {
    std::string name;
    test::HttpReply reply;
    std::optional<AccountError> error;
  };
  // The two quotes bring this body to 2,000,000 bytes, above the limit of 1,048,576 passed to
  // curl. The next one has 1,000,000 and stays below it. In chunks no length is announced, so the
  // size shows only as the data arrives.
  test::HttpReply big_chunked{200, {}, "\"" + std::string(1'999'998, 'a') + "\"", true};
  test::HttpReply large_chunked{200, {}, "\"" + std::string(999'998, 'a') + "\"", true};
  // An error status with a JSON body is still a reply, left for the caller to judge. Content that
  // cannot be read is an invalid response, and a transfer that curl breaks off is a network error.
  const std::vector<Case> cases{
      {"a JSON reply with an error status", test::HttpReply::json("{\"error\":\"x\"}", 400), std::nullopt},
      {"an empty body", test::HttpReply::json(""), AccountError::kInvalidResponse},
      {"two JSON values", test::HttpReply::json("{}{}"), AccountError::kInvalidResponse},
      {"a body that is not UTF-8", test::HttpReply::json("\"\xc3\x28\""), AccountError::kInvalidResponse},
      {"2,000,000 bytes in chunks", big_chunked, AccountError::kNetwork},
      {"1,000,000 bytes in chunks", large_chunked, std::nullopt},
  };
  test::TempHome temp;
  const base::Context context = context_with(temp);
  for (const auto& c : cases) {
    test::LoopbackHttpServer server;
    server.on("POST", "/t", c.reply);
    auto reply = request(context, server.base_url() + "/t", Form{{"a", "b"}});
    if (c.error) {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->status, c.reply.status) << c.name;
    }
  }
  // Checked after the cases, including the one broken off for its size, so no request may leave
  // its curl behind.
  EXPECT_EQ(running_curls(), 0);

  std::uint16_t closed_port = 0;
  {
    // The server lives just long enough to learn a free port. Once it is gone nothing listens
    // there and the connection is refused.
    test::LoopbackHttpServer gone;
    closed_port = gone.port();
  }
  auto refused = request(context, "http://127.0.0.1:" + std::to_string(closed_port) + "/t", Form{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AccountError::kNetwork);
}

TEST(RequestTest, AStopKillsCurlInFlight) {
  test::TempHome temp;
  test::LoopbackHttpServer server;
  test::HttpReply held = test::HttpReply::json("{}");
  held.delay = 20s;
  server.on("POST", "/held", held);
  std::stop_source stop;
  // Stops from a second thread, since request() blocks this one. Waiting for the request to arrive
  // makes sure that curl is already running when the stop comes.
  std::jthread stopper([&] {
    ASSERT_TRUE(server.wait_for_requests(1));
    stop.request_stop();
  });
  auto reply = request(context_with(temp), server.base_url() + "/held", Form{}, stop.get_token());
  ASSERT_FALSE(reply);
  // A stop has no error of its own at this level and reads like a failed transfer.
  EXPECT_EQ(reply.error(), AccountError::kNetwork);
  EXPECT_EQ(running_curls(), 0);
}

// --- the device code ---------------------------------------------------

nlohmann::json device_reply(const Api& api) {
  // A reply that passes the checks. The cases below change one member at a time, so a rejection
  // can be put down to that member.
  return {{"device_code", "dev123"},
          {"user_code", "ABCD-1234"},
          {"verification_uri", api.device_page},
          {"expires_in", 900},
          {"interval", 5}};
}

TEST(StartTest, ChecksTheDeviceCodeReply) {
  test::TempHome temp;
  test::LoopbackHttpServer server;
  const Api api = Api::from({server.base_url(), server.base_url() + "/api"});
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> edit;
    int status = 200;
    std::optional<AccountError> error;
  };
  // Gives an edit that overwrites one member and leaves the others valid.
  auto set = [](const char* key, nlohmann::json value) {
    return [key, value](nlohmann::json& reply) { reply[key] = value; };
  };
  // "ABC-D1234" has the right total length but the dash in the wrong place, so both halves are
  // checked. A lifetime of 1800 is the largest accepted, and the interval may not exceed the
  // lifetime: 901 fails against 900. The page must match exactly, down to a trailing slash. With
  // status 403 the body is valid, so the status alone decides the error.
  const std::vector<Case> cases{
      {"letters and digits", [](nlohmann::json&) {}, 200, std::nullopt},
      {"lower-case letters", set("user_code", "abcd-1234"), 200, AccountError::kInvalidResponse},
      {"3 and 5 characters", set("user_code", "ABC-D1234"), 200, AccountError::kInvalidResponse},
      {"4 and 5 characters", set("user_code", "ABCD-12345"), 200, AccountError::kInvalidResponse},
      {"a trailing slash on the page", set("verification_uri", api.device_page + "/"), 200,
       AccountError::kInvalidResponse},
      {"expires_in 0", set("expires_in", 0), 200, AccountError::kInvalidResponse},
      {"expires_in 1801", set("expires_in", 1801), 200, AccountError::kInvalidResponse},
      {"expires_in 1800", set("expires_in", 1800), 200, std::nullopt},
      {"interval above expires_in", set("interval", 901), 200, AccountError::kInvalidResponse},
      {"a device code of 257 bytes", set("device_code", std::string(257, 'd')), 200,
       AccountError::kInvalidResponse},
      {"a missing member", [](nlohmann::json& reply) { reply.erase("interval"); }, 200,
       AccountError::kInvalidResponse},
      {"a negative interval", set("interval", -1), 200, AccountError::kInvalidResponse},
      {"a status that is not 2xx", [](nlohmann::json&) {}, 403, AccountError::kAuthorization},
  };
  for (const auto& c : cases) {
    nlohmann::json reply = device_reply(api);
    c.edit(reply);
    // Given as a function, the handler takes the place of the one from the case before.
    server.on("POST", "/login/device/code",
              [answer = test::HttpReply::json(reply.dump(), c.status)](const test::HttpRequest&) { return answer; });
    auto device = start(context_with(temp), api, "Iv1abcdef");
    if (c.error) {
      ASSERT_FALSE(device) << c.name;
      EXPECT_EQ(device.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(device) << c.name;
      // The public part holds the user code and the page but not the device code, which stays with
      // the polling side.
      EXPECT_EQ(device->public_device(), (PublicDevice{"ABCD-1234", api.device_page})) << c.name;
    }
  }
  EXPECT_EQ(server.requests().back().body, "client_id=Iv1abcdef&scope=repo+read%3Auser");
}

// --- polling -----------------------------------------------------------

// A GitHub on loopback whose token endpoint answers from a script, and a
// clock that each pause moves on at once.
class PollTest : public ::testing::Test {
 protected:
  PollTest() {
    context_ = context_with(temp_);
    // The deadline is measured on this clock, which moves only when the wait function below
    // advances it.
    context_.clock = clock_;
    server_.on("GET", "/api/user", test::HttpReply::json(R"({"login":"octo-cat"})"));
  }

  void token_replies(std::vector<test::HttpReply> replies) {
    // Replies registered one after another for the same path are given in that order, and the last
    // one keeps answering when more requests come.
    for (auto& reply : replies) server_.on("POST", "/login/oauth/access_token", std::move(reply));
  }

  Result<Credential> poll(std::uint64_t expires_in, std::uint64_t interval) {
    DeviceCode device{"dev123", "ABCD-1234", api_.device_page, expires_in, interval};
    // Stands in for the real pause: it notes the length in seconds, moves the clock by it and
    // returns at once. An empty result means that polling goes on; an error would end it.
    WaitFunction wait = [this](std::chrono::nanoseconds duration) -> std::optional<AccountError> {
      pauses_.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
      clock_->advance(duration);
      return std::nullopt;
    };
    return wait_for_account(context_, api_, "Iv1abcdef", device, wait);
  }

  std::size_t token_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == "/login/oauth/access_token";
    return count;
  }

  test::TempHome temp_;
  test::LoopbackHttpServer server_;
  Api api_ = Api::from({server_.base_url(), server_.base_url() + "/api"});
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  base::Context context_;
  std::vector<long> pauses_;
};

test::HttpReply token_error(std::string error, int status = 200, std::optional<int> interval = std::nullopt) {
  nlohmann::json body{{"error", std::move(error)}};
  // Without an interval the member is left out altogether, which the polling treats differently
  // from a given value.
  if (interval) body["interval"] = *interval;
  return test::HttpReply::json(body.dump(), status);
}

TEST_F(PollTest, PendingThenTheTokenThenTheUserGiveTheCredential) {
  // A pending reply keeps the polling going with status 200 as well as with 400.
  token_replies({token_error("authorization_pending"), token_error("authorization_pending", 400),
                 test::HttpReply::json(R"({"access_token":"gho_abc","token_type":"bearer"})")});
  auto credential = poll(900, 5);
  ASSERT_TRUE(credential);
  EXPECT_EQ(*credential, (Credential{"octo-cat", "gho_abc"}));
  // Three requests, three pauses: the wait comes before each request, the first included.
  EXPECT_EQ(pauses_, (std::vector<long>{5, 5, 5}));
  const auto requests = server_.requests();
  EXPECT_EQ(requests[0].body,
            "client_id=Iv1abcdef&device_code=dev123&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  // The token reply carries no login, so one more request with the new token has to fetch it.
  EXPECT_EQ(requests.back().path, "/api/user");
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer gho_abc");
}

TEST_F(PollTest, SlowDownLengthensTheInterval) {
  token_replies({token_error("slow_down"), token_error("slow_down", 200, 20), token_error("slow_down", 200, 9000),
                 token_error("access_denied")});
  // A lifetime longer than GitHub gives, so that the capped pause shows.
  auto result = poll(4000, 5);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AccountError::kDenied);
  // A slow_down without an interval adds 5 seconds, so 5 becomes 10. The next reply names 20,
  // which is taken as given, and 9000 is capped at 1800. The pauses add up to 1835 seconds, well
  // within the lifetime of 4000.
  EXPECT_EQ(pauses_, (std::vector<long>{5, 10, 20, 1800}));
}

TEST_F(PollTest, EndsWithTheOutcomeOfEachReply) {
  struct Case {
    std::string name;
    test::HttpReply reply;
    AccountError error;
  };
  // Status 401 ends the polling even though its body says pending. A token together with an error
  // is refused, and a null token counts as missing. The dash in "gho-a" breaks the form of a
  // token, which makes the reply invalid and not merely unauthorized.
  const std::vector<Case> cases{
      {"expired_token", token_error("expired_token"), AccountError::kExpired},
      {"access_denied", token_error("access_denied"), AccountError::kDenied},
      {"an unknown error", token_error("unsupported_grant_type"), AccountError::kAuthorization},
      {"status 401", token_error("authorization_pending", 401), AccountError::kAuthorization},
      {"both fields", test::HttpReply::json(R"({"access_token":"gho_a","error":"slow_down"})"),
       AccountError::kAuthorization},
      {"neither field", test::HttpReply::json(R"({"access_token":null})"), AccountError::kAuthorization},
      {"not an object", test::HttpReply::json("[]"), AccountError::kInvalidResponse},
      {"a token of bad form", test::HttpReply::json(R"({"access_token":"gho-a"})"), AccountError::kInvalidResponse},
  };
  for (const auto& c : cases) {
    // The reference to the case stays valid because the table outlives the polls made in this
    // loop.
    server_.on("POST", "/login/oauth/access_token", [&c](const test::HttpRequest&) { return c.reply; });
    auto result = poll(900, 5);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST_F(PollTest, AUserWithoutLoginIsAnInvalidResponse) {
  token_replies({test::HttpReply::json(R"({"access_token":"gho_abc"})")});
  // Takes the place of the user reply that the fixture registered, so the token arrives but no
  // login does.
  server_.on("GET", "/api/user", [](const test::HttpRequest&) { return test::HttpReply::json(R"({"id":1})"); });
  auto result = poll(900, 5);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AccountError::kInvalidResponse);
}

TEST_F(PollTest, ALifetimeEqualToTheIntervalExpiresWithoutARequest) {
  auto result = poll(5, 5);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AccountError::kExpired);
  EXPECT_EQ(pauses_, (std::vector<long>{5}));
  // After the first pause the clock stands exactly at the deadline. Reaching it already counts as
  // expired, so no request is sent.
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(PollTest, IntervalZeroPollsEverySecondUntilTheDeadline) {
  token_replies({token_error("authorization_pending")});
  auto result = poll(3, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AccountError::kExpired);
  // An interval of 0 is raised to 1 second, which keeps the polling from spinning. Requests go out
  // at seconds 1 and 2, and at second 3 the deadline is reached, hence three pauses but two
  // requests.
  EXPECT_EQ(pauses_, (std::vector<long>{1, 1, 1}));
  EXPECT_EQ(token_requests(), 2u);
}

TEST_F(PollTest, TheWaitingFunctionsErrorEndsThePolling) {
  DeviceCode device{"dev123", "ABCD-1234", api_.device_page, 900, 5};
  auto result = wait_for_account(context_, api_, "Iv1abcdef", device,
                                 [](std::chrono::nanoseconds) { return AccountError::kCancelled; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AccountError::kCancelled);
  EXPECT_EQ(token_requests(), 0u);
}

}  // namespace
}  // namespace quillora::git::github_account::http
