/*
 * Turns each HTTP request into one run of a CGI program: the request becomes environment variables
 * and standard input, and the program's output is parsed back into a reply. The constructor
 * installs a handler that holds its own share of the state, so the handler stays valid even when
 * the server outlives this object. Requests run on the server's thread while a test changes
 * options and reads counters from another, so after construction the shared state is touched under
 * its mutex. One condition variable announces both a new push and the release of held ones.
 */
#include "support/git_http_backend.h"

#include <thread>

#include <fmt/format.h>

#include "base/base64url.h"
#include "base/process.h"

namespace quillora::test {

namespace {

HttpReply unauthorized() {
  HttpReply reply;
  reply.status = 401;
  reply.headers = {{"WWW-Authenticate", "Basic realm=\"git\""}};
  return reply;
}

// The decoded "user:password" of a Basic Authorization header.
std::optional<std::string> basic_credentials(const HttpRequest& request) {
  // The scheme must be spelled exactly "Basic " (6 bytes, skipped by the substr): "Basic dTpw"
  // gives "u:p". Another scheme or undecodable base64 counts as no credentials.
  auto header = request.header("Authorization");
  if (!header || !header->starts_with("Basic ")) return std::nullopt;
  auto decoded = base::base64_decode(header->substr(6));
  if (!decoded) return std::nullopt;
  return std::string(decoded->begin(), decoded->end());
}

// A CGI answer: header lines, a blank line, the body.
HttpReply from_cgi(const std::string& out) {
  HttpReply reply;
  // CGI output may end its lines with CRLF or a bare LF; `separator` remembers how many bytes of
  // blank line to skip before the body, 4 or 2.
  std::size_t head_end = out.find("\r\n\r\n");
  std::size_t separator = 4;
  if (head_end == std::string::npos) {
    head_end = out.find("\n\n");
    separator = 2;
  }
  if (head_end == std::string::npos) {
    reply.status = 502;
    return reply;
  }
  std::string_view head(out.data(), head_end);
  while (!head.empty()) {
    std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value(line.substr(colon + 1));
    // For a value of spaces only, find_first_not_of gives npos and the erase empties the value.
    value.erase(0, value.find_first_not_of(' '));
    // "Status" is meant for the server, not the client, so it is not passed on as a header. atoi
    // stops at the space: "404 Not Found" gives 404.
    if (name == "Status") {
      reply.status = std::atoi(value.c_str());
    } else {
      reply.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  reply.body = out.substr(head_end + separator);
  return reply;
}

}  // namespace

GitHttpBackend::GitHttpBackend(LoopbackHttpServer& server, GitHttpBackendOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
  server.on_any([shared = shared_](const HttpRequest& request) { return serve(*shared, request); });
}

// The server's thread may be waiting in `serve` without a time limit, and the server joins that
// thread when it is destroyed. The handler itself stays installed.
GitHttpBackend::~GitHttpBackend() { release_receive_packs(); }

void GitHttpBackend::require_credentials(std::optional<std::string> basic_credentials) {
  std::lock_guard lock(shared_->mutex);
  shared_->options.basic_credentials = std::move(basic_credentials);
}

void GitHttpBackend::hold_receive_pack(std::chrono::milliseconds hold) {
  std::lock_guard lock(shared_->mutex);
  shared_->options.hold_receive_pack = hold;
}

void GitHttpBackend::hold_receive_packs_until_released() {
  std::lock_guard lock(shared_->mutex);
  shared_->held = true;
}

void GitHttpBackend::release_receive_packs() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->held = false;
  }
  shared_->changed.notify_all();
}

// The count runs from construction and is never reset. It rises before git runs, so true does not
// mean that the push has been stored.
bool GitHttpBackend::wait_for_receive_packs(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->receive_packs >= count; });
}

std::vector<std::string> GitHttpBackend::authorizations() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->authorizations;
}

std::size_t GitHttpBackend::receive_packs() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->receive_packs;
}

HttpReply GitHttpBackend::serve(Shared& shared, const HttpRequest& request) {
  // A copy taken under the lock, so that git runs without it; options changed meanwhile apply from
  // the next request. Credentials are recorded even when they are refused below.
  GitHttpBackendOptions options;
  auto credentials = basic_credentials(request);
  {
    std::lock_guard lock(shared.mutex);
    options = shared.options;
    if (credentials) shared.authorizations.push_back(*credentials);
  }
  std::optional<std::string> remote_user;
  if (options.basic_credentials) {
    // A request without credentials compares unequal too, so it gets the 401 challenge that makes
    // git send its login.
    if (credentials != options.basic_credentials) return unauthorized();
    remote_user = credentials->substr(0, credentials->find(':'));
  }
  // The ref discovery before a push names the service in its query, not its path, so each push
  // counts once.
  const bool receive_pack = request.path.ends_with("/git-receive-pack");
  if (receive_pack) {
    {
      std::lock_guard lock(shared.mutex);
      ++shared.receive_packs;
    }
    shared.changed.notify_all();
  }

  base::Command cgi("git", {"http-backend"});
  // The environment starts empty and HOME points at the project root, so the git settings of
  // whoever runs the tests do not leak in.
  cgi.env_clear();
  cgi.env_set("PATH", "/usr/bin:/bin");
  cgi.env_set("GIT_CONFIG_NOSYSTEM", "1");
  cgi.env_set("HOME", options.project_root.string());
  cgi.env_set("GIT_PROJECT_ROOT", options.project_root.string());
  cgi.env_set("GIT_HTTP_EXPORT_ALL", "1");
  // Without this setting, http-backend takes pushes only from an authenticated user, and
  // REMOTE_USER is absent when no login is required.
  cgi.env_set("GIT_CONFIG_COUNT", "1");
  cgi.env_set("GIT_CONFIG_KEY_0", "http.receivepack");
  cgi.env_set("GIT_CONFIG_VALUE_0", "true");
  cgi.env_set("GATEWAY_INTERFACE", "CGI/1.1");
  cgi.env_set("SERVER_PROTOCOL", "HTTP/1.1");
  cgi.env_set("REMOTE_ADDR", "127.0.0.1");
  cgi.env_set("REQUEST_METHOD", request.method);
  cgi.env_set("PATH_INFO", request.path);
  cgi.env_set("QUERY_STRING", request.query);
  // Taken from the body as read, since a chunked request carries no Content-Length of its own.
  cgi.env_set("CONTENT_LENGTH", std::to_string(request.body.size()));
  if (auto type = request.header("Content-Type")) cgi.env_set("CONTENT_TYPE", *type);
  if (auto encoding = request.header("Content-Encoding")) cgi.env_set("HTTP_CONTENT_ENCODING", *encoding);
  if (auto protocol = request.header("Git-Protocol")) cgi.env_set("HTTP_GIT_PROTOCOL", *protocol);
  if (remote_user) cgi.env_set("REMOTE_USER", *remote_user);
  cgi.in = base::Stdio::from_bytes(request.body);
  cgi.out = base::Stdio::pipe();
  cgi.err = base::Stdio::pipe();
  auto ran = base::run(cgi);
  if (!ran || !ran->status.success()) {
    HttpReply failed;
    failed.status = 500;
    failed.body = ran ? ran->err : ran.error().text;
    return failed;
  }
  HttpReply reply = from_cgi(ran->out);
  // The hold comes after git has finished, so the repository already has the push while the client
  // still waits. `held` is read live, unlike the copied options. A failed run returned above and
  // is not held.
  if (receive_pack) {
    reply.delay = options.hold_receive_pack;
    std::unique_lock lock(shared.mutex);
    shared.changed.wait(lock, [&] { return !shared.held; });
  }
  return reply;
}

}  // namespace quillora::test
