// The stand-in command-line tool's real session host (Node), started the way
// the application starts it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/loopback_listener.h"
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/environment.h"
#include "base/process.h"
#include "base/process_io.h"
#include "base/tools.h"
#include "base/unique_fd.h"
#include "host_fixture.h"
#include "session/url.h"

namespace quillora::session {
namespace {

using namespace testing_support;

// A status of 0 means that no HTTP status was read: the connection was refused, the request was
// not sent whole, or the reply was not HTTP. The check after a stop relies on this.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One HTTP/1.0 exchange with 127.0.0.1:port (the server closes after it).
HttpAnswer http(std::uint16_t port, const std::string& method, const std::string& target,
                const std::string& headers = "", const std::string& body = "") {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  // Port and address go into the structure in network byte order, hence htons and htonl.
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  // Content-Length follows the extra headers directly, so each header a caller passes must end in
  // its own "\r\n". An empty body sends a length of 0, also for GET.
  std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // MSG_NOSIGNAL turns a peer that has already closed into an error return; without it SIGPIPE
  // could end the whole test run. A partial send counts as a failure and is not continued.
  if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return {};
  }
  // The end of the stream marks the end of the reply; the reply's own length header is not
  // consulted.
  const std::string reply = base::read_to_end(socket.get());
  HttpAnswer answer;
  // In "HTTP/1.1 200 OK" the version fills positions 0 to 7 and a space position 8, so the code is
  // the three characters from 9. The size check keeps that substring inside the reply.
  if (reply.size() > 12 && reply.starts_with("HTTP/1.")) answer.status = std::stoi(reply.substr(9, 3));
  // The first blank line separates headers from body, and its four characters are skipped. A reply
  // without one leaves the body empty.
  const auto split = reply.find("\r\n\r\n");
  if (split != std::string::npos) answer.body = reply.substr(split + 4);
  return answer;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a comparison
// with expected text fails instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint16_t port_of(const std::string& url) {
  const auto start = std::string_view("http://127.0.0.1:").size();
  return static_cast<std::uint16_t>(std::stoi(url.substr(start, url.find('/', start) - start)));
}

// The marker is 14 characters long and everything after it is taken as the key. The address must
// contain the marker.
std::string key_of(const std::string& url) { return url.substr(url.find("#vexa-session=") + 14); }

class StandinHostTest : public HostTest {
 protected:
  // VEXA_REPO in the context's environment points the lookup at the tool in this source tree. A
  // failed lookup is a fatal failure in SetUp, so the test body does not run with an empty
  // launcher.
  void SetUp() override {
    base::Context context;
    context.tools = base::ToolPaths::standins(temp_.path("no-tools"));
    context.environment = base::Environment::process().with("VEXA_REPO", kCheckout.string());
    auto found = launcher(context, std::nullopt);
    ASSERT_TRUE(found) << found.error();
    launcher_ = *found;
  }

  // Built from a path compiled into the test, so the result does not depend on the directory the
  // tests are run from.
  const fs::path kCheckout = fs::path(QUILLORA_SOURCE_DIR) / "standin/cli";
  Launcher launcher_;
};

TEST_F(StandinHostTest, ServesTheInterfaceAndTheDocumentUntilItsInputEnds) {
  auto session = launcher_.start(document_);
  ASSERT_TRUE(session) << session.error();
  const std::uint16_t port = port_of(session->url());
  const std::string key = key_of(session->url());
  // Putting the address together again from its parts shows that it holds nothing else: the path
  // is a bare "/" and there is no query.
  EXPECT_EQ(session->url(), "http://127.0.0.1:" + std::to_string(port) + "/#vexa-session=" + key);

  const HttpAnswer page = http(port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, read_file(kCheckout / "dist/index.html"));

  // The page above was served without a key, while the document refuses a request that brings
  // none.
  EXPECT_EQ(http(port, "GET", "/__vexa/document").status, 403);
  EXPECT_EQ(http(port, "GET", "/__vexa/document", "x-vexa-session: " + std::string(64, '0') + "\r\n").status, 403);
  const HttpAnswer document = http(port, "GET", "/__vexa/document", "x-vexa-session: " + key + "\r\n");
  ASSERT_EQ(document.status, 200);
  const auto json = nlohmann::json::parse(document.body);
  EXPECT_EQ(json.at("path"), document_.string());
  EXPECT_EQ(json.at("name"), "talk.vexa");
  EXPECT_EQ(json.at("text"), "+++\n[title: Talk]\n");

  // Here the key travels in the query, where the reads above send it as a header. The file is read
  // right after the answer, so the text must be on disk before the host says 204.
  EXPECT_EQ(http(port, "PUT", "/__vexa/document?key=" + key, "", "+++\n[title: Saved]\n").status, 204);
  EXPECT_EQ(read_file(document_), "+++\n[title: Saved]\n");

  // None of these may be served. "%2f" is an encoded slash, so the last target decodes to
  // "/../bin/quillora", which seen from dist is the tool's own command, a file that does exist.
  EXPECT_EQ(http(port, "GET", "/no-such-file.js").status, 404);
  EXPECT_EQ(http(port, "GET", "/CMakeLists.txt").status, 404);
  EXPECT_EQ(http(port, "GET", "/..%2fbin%2fquillora").status, 404);

  // Taken now because the session is moved away below.
  const pid_t pid = session->pid();
  // stop() is called on an rvalue, and a Session captured directly would be const inside this
  // lambda. The shared pointer leaves the session itself movable.
  auto stopped = within<bool>(kHangGuard, [s = std::make_shared<Session>(std::move(*session))] {
    std::move(*s).stop();
    return true;
  });
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(http(port, "GET", "/").status, 0) << "nothing listens after the stop";
}

// Someone who may write the deck's folder plants a link at the name the
// host's save once used: the save never writes through it, the deck is
// saved and keeps its private mode, and a save that fails leaves nothing
// beside the deck.
TEST_F(StandinHostTest, ASaveKeepsTheDecksModeAndNeverFollowsAPlantedLink) {
  // A newly created file usually gets 0644, so a save that lost the deck's mode would show in the
  // check below.
  ASSERT_EQ(::chmod(document_.c_str(), 0600), 0);
  const fs::path victim = temp_.write_file("victim", "victim\n");
  auto session = launcher_.start(document_);
  ASSERT_TRUE(session) << session.error();
  const std::uint16_t port = port_of(session->url());
  const std::string key = key_of(session->url());
  // The name contains the host's process id, for example ".talk.vexa.4242.part", so the link can
  // only be planted once the host runs.
  const std::string planted = ".talk.vexa." + std::to_string(session->pid()) + ".part";
  fs::create_symlink(victim, document_.parent_path() / planted);

  ASSERT_EQ(http(port, "PUT", "/__vexa/document?key=" + key, "", "+++\n[title: Saved]\n").status, 204);
  EXPECT_EQ(read_file(document_), "+++\n[title: Saved]\n");
  // Had the planted link been renamed onto the deck, the deck itself would now be a link.
  EXPECT_FALSE(fs::is_symlink(document_));
  EXPECT_EQ(temp_.mode_of(document_), 0600u);
  EXPECT_EQ(read_file(victim), "victim\n");
  EXPECT_TRUE(fs::is_symlink(document_.parent_path() / planted));
  // Listing the whole folder finds a leftover file whatever its name. The set makes the comparison
  // independent of the order in which the directory is read.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(document_.parent_path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"home", "talk.vexa", "victim", planted}));

  // The deck became a folder that cannot be replaced: the save fails and
  // its staged file goes.
  fs::remove(document_);
  // Writing below the deck's path turns that name into a folder with content, which a file cannot
  // be renamed over.
  temp_.write_file(document_ / "inside", "x");
  EXPECT_EQ(http(port, "PUT", "/__vexa/document?key=" + key, "", "lost?").status, 500);
  names.clear();
  for (const auto& entry : fs::directory_iterator(document_.parent_path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"home", "talk.vexa", "victim", planted}));

  auto stopped = within<bool>(kHangGuard, [s = std::make_shared<Session>(std::move(*session))] {
    std::move(*s).stop();
    return true;
  });
  ASSERT_TRUE(stopped);
}

// A deck that is a symbolic link stays one, as the application's own
// writes keep it: the file it leads to is checked against the window's
// version, saved with its own mode, and the link is left as it was.
TEST_F(StandinHostTest, ADeckThatIsALinkStaysOneAndTheFileItLeadsToIsSaved) {
  auto session = launcher_.start(document_);
  ASSERT_TRUE(session) << session.error();
  const std::uint16_t port = port_of(session->url());
  const std::string key = key_of(session->url());
  // The deck becomes a link only after the host has started, so the host must follow it when a
  // request comes, not once at its start.
  const fs::path real = temp_.write_file("kept/real.vexa", "+++\n[title: Real]\n", 0600);
  fs::remove(document_);
  fs::create_symlink(real, document_);
  const std::string auth = "x-vexa-session: " + key + "\r\n";
  const HttpAnswer read = http(port, "GET", "/__vexa/document", auth);
  ASSERT_EQ(read.status, 200);
  // The version is sent back in If-Match exactly as the document's JSON gave it, with no quotes
  // added.
  const std::string version = nlohmann::json::parse(read.body).at("version");

  // A version that does not match gives 412, and the file behind the link must keep its text.
  EXPECT_EQ(http(port, "PUT", "/__vexa/document?key=" + key, "If-Match: \"0\"\r\n", "stale\n").status, 412);
  EXPECT_EQ(read_file(real), "+++\n[title: Real]\n");
  ASSERT_EQ(http(port, "PUT", "/__vexa/document?key=" + key, "If-Match: " + version + "\r\n", "+++\n[title: Saved]\n")
                .status,
            204);
  EXPECT_TRUE(fs::is_symlink(document_));
  EXPECT_EQ(fs::read_symlink(document_), real);
  EXPECT_EQ(read_file(real), "+++\n[title: Saved]\n");
  EXPECT_EQ(temp_.mode_of(real), 0600u);

  auto stopped = within<bool>(kHangGuard, [s = std::make_shared<Session>(std::move(*session))] {
    std::move(*s).stop();
    return true;
  });
  ASSERT_TRUE(stopped);
}

// The host's replace beside a second user who may write the deck's folder
// (each script under tests/unit/session/standin/ says what it tries):
//   replace_race.mjs   a file of theirs put at the deck's name just after
//                      the host's rename: the host must not answer that the
//                      text was saved;
//   replace_modes.mjs  a file of theirs, readable by all, at the deck's
//                      name before the save: the saved edits are the
//                      user's alone.
TEST_F(StandinHostTest, AReplaceBesideAnotherUserNeitherSaysSavedWronglyNorLendsTheirMode) {
  const auto node = base::find_program("node", base::Environment::process());
  if (!node) GTEST_SKIP() << "node is not installed";
  for (const char* script : {"replace_race.mjs", "replace_modes.mjs"}) {
    SCOPED_TRACE(script);
    // Each script gets a folder of its own, such as "raced/replace_race.mjs", so files left by the
    // first cannot change the result of the second.
    const fs::path scratch = temp_.make_dir(fs::path("raced") / script);
    base::Command command(node->string(),
                          {std::string(QUILLORA_SOURCE_DIR) + "/tests/unit/session/standin/" + script,
                           kCheckout.string(), scratch.string()});
    base::RunOptions options;
    // The deadline is a point in time, so it is set anew in each round and the second script also
    // gets the full span.
    options.deadline = std::chrono::steady_clock::now() + kHangGuard;
    const auto output = base::run(command, options);
    // Three failures are told apart: the script could not be run, it ran past its deadline, or it
    // exited with an error, in which case its own output explains why.
    ASSERT_TRUE(output) << output.error().text;
    EXPECT_FALSE(output->timed_out);
    EXPECT_TRUE(output->status.success()) << output->out << output->err;
  }
}

TEST_F(StandinHostTest, WithoutVexaRepoTheToolOfThisTreeIsUsed) {
  base::Context context;
  context.tools = base::ToolPaths::platform();
  context.environment = base::Environment::process().without("VEXA_REPO");
  auto found = launcher(context, std::nullopt);
  ASSERT_TRUE(found) << found.error();
  // Canonical paths compare the files and not their spelling. They also require both files to
  // exist, since fs::canonical throws for a missing path.
  EXPECT_EQ(fs::canonical(found->cli), fs::canonical(kCheckout / "bin/quillora"));
  EXPECT_EQ(fs::canonical(found->host), fs::canonical(kCheckout / "host/session-host.mjs"));
}

TEST_F(StandinHostTest, PortTakenFailsTheAttemptAtOnceWithTheHostsMessage) {
  // The listener stays in scope to the end of the test, which keeps the port taken while the host
  // tries it.
  auto holder = test::listen_on_loopback();
  ASSERT_TRUE(holder.has_value());
  const std::uint16_t port = holder->port;

  StartOptions options;
  options.address_limit = kForever;
  // The outer result tells whether the call returned in time, the inner one whether a session
  // started. With no address limit, a timely return means that the host's exit ended the attempt.
  auto result = within<std::expected<Session, std::string>>(
      kHangGuard, [launcher = launcher_, document = document_, port, options] {
        return launcher.start_on(document, port, options);
      });
  ASSERT_TRUE(result) << "the host did not exit when it could not listen";
  ASSERT_FALSE(*result);
  EXPECT_NE(result->error().find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << result->error();
}

TEST_F(StandinHostTest, ServesScenarioPagesAndStoresTheirResults) {
  temp_.write_file("pages/scenario.html", "<p>scenario</p>");
  // The file lies beside the pages folder, exactly where "../secret.txt" leads, so the 404 below
  // cannot be explained by a missing file.
  temp_.write_file("secret.txt", "outside the pages");
  // The host is spawned directly from the launcher's command line, so that the test can add
  // variables and hold the input pipe itself.
  base::Command command = base::Command::from_argv(launcher_.host_command_line(document_, 0));
  command.in = base::Stdio::pipe();
  command.env_set("VEXA_STANDIN_PAGES", temp_.path("pages").string());
  command.env_set("VEXA_STANDIN_START", "scenario.html");
  // Port 0 lets the system choose; the stand-in prints the port it got.
  auto child = base::spawn(command);
  ASSERT_TRUE(child) << child.error().text;
  // The pipe must stay open while the host is in use, because the end of its input is what makes
  // it stop.
  base::UniqueFd input = child->take_stdin();
  base::LineReader output(child->take_stdout());

  // Lines that are not an address are skipped. When the output ends first, the assertion leaves
  // the loop.
  std::optional<std::string> url;
  while (!url) {
    auto line = output.next();
    ASSERT_TRUE(line) << "the host ended without an address";
    url = session_url(*line);
  }
  const std::uint16_t port = port_of(*url);
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port) + "/__pages/scenario.html#vexa-session=" + key_of(*url));

  const HttpAnswer page = http(port, "GET", "/__pages/scenario.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>scenario</p>");
  const HttpAnswer escape = http(port, "GET", "/__pages/..%2fsecret.txt");
  EXPECT_EQ(escape.status, 404);
  EXPECT_EQ(escape.body.find("outside"), std::string::npos);

  // The test never creates the results folder, so the host has to make it before it stores the
  // file.
  EXPECT_EQ(http(port, "POST", "/__pages/results/run-1.json", "", R"({"ok":true})").status, 204);
  EXPECT_EQ(temp_.read_file("pages/results/run-1.json"), R"({"ok":true})");
  // Taken as a file name, ".." would mean the pages folder itself.
  EXPECT_EQ(http(port, "POST", "/__pages/results/..", "", "x").status, 404);

  // Closing the write end gives the host its end of input, and it must then exit by itself with
  // success.
  input.reset();
  auto status = child->wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(status) << "the host did not end at the end of its input";
  EXPECT_TRUE(status->success()) << status->to_string();
}

}  // namespace
}  // namespace quillora::session
