// How long each command holds the loop thread that delivers every window's
// calls, on large fixtures built at run time in a temporary folder: a
// repository with 100,000 untracked files, a changed 100 MB binary and a
// changed 5 MB deck; a 10 MiB agent-app file; an agent that ignores the end
// of its input. A heartbeat thread posts to the loop every millisecond and
// records how late each post runs: the longest delay is the command's
// stall. One line per command: longest stall and answer time.
//
// Rows measured: every row whose work waits for git, a child, the secret
// store or a large file, and so must not run on the loop thread (the git
// rows, chatgpt_status,
// the MCP set-up rows, the recent list and note, forgetting a recent
// entry), ending an agent, a reload of a window whose rehearsal export is
// collecting frames (200 frames of 1 MiB on disk, one more being stored
// meanwhile), and forgetting a recent entry with both menu rows while
// notes are written one after the other (each writer of the recent list
// saves in its turn, with flushes); the recent list holds ten entries,
// each with a preview snapshot at its size bound. The other rows that run
// at once do bounded work in memory or
// a few system calls that never wait, and are not measured: acp_permission
// and acp_cancel (a line to the agent's input, written without waiting,
// the rest queued for the writer thread; the cancel watchdog has a thread
// of its own), terminal_resize and terminal_write (a request queued for
// the terminal's thread), desktop_set_menu_memos_shown and
// desktop_set_menu_language (a menu rebuild of fixed size from the recent
// list as last published, which never waits for a writer),
// diagnostics_report and diagnostics_heartbeat (one bounded line appended
// to the log, skipped while the log is busy), git_stop (requests the stop
// of the window's git runs; each ends on the thread that waits for it),
// speech_cancel, forget_pdf, list_displays, desktop_chooser_drops,
// desktop_window_ready, open_document (starts a dialog and returns), and the
// agent bridge rows (agent_mcp_respond, agent_mcp_info, agent_list_clients,
// agent_set_permissions, agent_disconnect_client, agent_set_exposure,
// agent_list_remembered_mcp_clients). agent_approve_client and
// agent_forget_remembered, which save the remembered names with flushes,
// are tasks.
//
// Every answer is written into the text the GTK backend hands the page, as
// that backend does: on the thread that settled the call. The headless
// backend alone writes nothing, and a large answer (a 5 MB deck's diff, a
// status of 100,000 files) costs its writing wherever that happens; the two
// reference modes below show what a row would cost the loop thread if its
// answer, or its whole body, ran there.
//
//   bench_main_loop_stall                  the commands as the table runs them
//   bench_main_loop_stall --at-once        each body run to its answer on the
//                                          loop thread
//   bench_main_loop_stall --answers-on-main  answers written for the page on
//                                          the loop thread

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "acp/commands.h"
#include "acp/session.h"
#include "app/app_state.h"
#include "app/desktop.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "base/files.h"
#include "base/process.h"
#include "commands_agent/register.h"
#include "commands_chatgpt/register.h"
#include "commands_doc/recent_commands.h"
#include "commands_doc/register.h"
#include "commands_git/register.h"
#include "framework/gtk/ipc_wire.h"
#include "framework/headless/harness.h"
#include "recent/previews.h"
#include "recent/store.h"
#include "session/session.h"
#include "shell/register.h"
#include "shell/desktop_events.h"
#include "speech/media.h"

namespace {

namespace fs = std::filesystem;
using namespace quillora;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Posts to the loop thread every millisecond; the longest delay seen since
// the last reset is the longest stall.
class Heartbeat {
 public:
  explicit Heartbeat(framework::AppHandle app) : app_(app), thread_([this] { beat(); }) {}
  ~Heartbeat() {
    stop_ = true;
    thread_.join();
  }
  void reset() { longest_ns_ = 0; }
  double longest_ms() const { return static_cast<double>(longest_ns_.load()) / 1e6; }

 private:
  void beat() {
    while (!stop_) {
      auto posted = Clock::now();
      auto ran = std::make_shared<std::atomic<bool>>(false);
      if (!app_.run_on_main([ran] { *ran = true; })) return;
      while (!*ran && !stop_) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        note(Clock::now() - posted);
      }
      note(Clock::now() - posted);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void note(Clock::duration late) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(late).count();
    auto seen = longest_ns_.load();
    while (ns > seen && !longest_ns_.compare_exchange_weak(seen, ns)) {
    }
  }

  framework::AppHandle app_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> longest_ns_{0};
  std::thread thread_;
};

void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "fixture failed: %s\n", what.c_str());
  std::exit(1);
}

void git(const base::Environment& env, const fs::path& cwd, std::vector<std::string> args) {
  base::Command command("git", std::move(args));
  command.env_base(env);
  command.cwd = cwd;
  auto ran = base::run(command);
  must(ran && ran->status.success(), "git " + (ran ? ran->err : ran.error().text));
}

void write_random(const fs::path& file, std::size_t bytes, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block(1 << 16);
  std::ofstream out(file, std::ios::binary);
  for (std::size_t done = 0; done < bytes; done += block.size() * 8) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(bytes - done, block.size() * 8)));
  }
}

void write_text(const fs::path& file, std::size_t bytes, char fill) {
  std::ofstream out(file, std::ios::binary);
  std::string line(79, fill);
  line += '\n';
  for (std::size_t done = 0; done < bytes; done += line.size()) out << line;
}

std::string claude_config() {
  std::string text = "{\n  \"projects\": {\n";
  for (int i = 0; text.size() < (10u << 20); ++i) {
    text += fmt::format("    \"/home/user/project-{}\": {{ \"allowedTools\": [\"Read\"], \"lastCost\": {}.25 }},\n", i, i);
  }
  return text + "    \"/last\": {}\n  },\n  \"mcpServers\": {}\n}\n";
}

struct Row {
  std::string label;
  std::string command;
  Json args;
};

}  // namespace

int main(int argc, char** argv) {
  bool at_once = false;
  bool answers_on_main = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--at-once") {
      at_once = true;
    } else if (option == "--answers-on-main") {
      answers_on_main = true;
    } else {
      std::fprintf(stderr, "usage: %s [--at-once] [--answers-on-main]\n", argv[0]);
      return 2;
    }
  }
  auto dir = base::TempDir::create("quillora-stall-");
  must(dir.has_value(), "temporary folder");
  const fs::path root = dir->path();
  const fs::path home = root / "home";
  const fs::path repo = root / "repo";
  fs::create_directories(home);
  fs::create_directories(repo / "untracked");

  base::Context context = base::Context::from_process();
  context.environment.set("HOME", home.string())
      .set("GIT_CONFIG_NOSYSTEM", "1")
      .set("GIT_AUTHOR_NAME", "Bench")
      .set("GIT_AUTHOR_EMAIL", "bench@example.invalid")
      .set("GIT_COMMITTER_NAME", "Bench")
      .set("GIT_COMMITTER_EMAIL", "bench@example.invalid");
  const base::Environment& env = context.environment;

  std::fprintf(stderr, "building fixtures in %s\n", root.c_str());
  git(env, repo, {"init", "-q", "-b", "main"});
  write_random(repo / "big.bin", 100u << 20, 1);
  write_text(repo / "deck.vexa", 5u << 20, 'a');
  git(env, repo, {"add", "-A"});
  git(env, repo, {"commit", "-q", "-m", "large files"});
  write_random(repo / "big.bin", 100u << 20, 2);
  write_text(repo / "deck.vexa", 5u << 20, 'b');
  for (int i = 0; i < 100'000; ++i) {
    const fs::path folder = repo / "untracked" / std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(folder);
    std::ofstream(folder / fmt::format("slide-{}.txt", i)) << i << '\n';
  }
  {
    std::ofstream(home / ".claude.json") << claude_config();
  }

  auto runtime = std::make_shared<base::Runtime>();
  auto bodies = std::make_shared<app::CommandBodies>();
  must(commands_git::register_commands(*bodies).has_value(), "git bodies");
  must(commands_agent::register_commands(*bodies).has_value(), "agent bodies");
  must(commands_chatgpt::register_commands(*bodies).has_value(), "chatgpt bodies");
  must(commands_doc::register_commands(*bodies).has_value(), "document bodies");
  must(shell::register_commands(*bodies).has_value(), "shell bodies");

  // A full recent list, the window's deck first, each entry with a preview
  // at the bounds a snapshot may reach.
  const fs::path previews = home / "previews";
  fs::create_directories(previews);
  fs::create_directories(root / "decks");
  recent::RecentList recent_list{repo / "deck.vexa"};
  for (std::size_t i = 1; i < recent::kMaxEntries; ++i) {
    const fs::path deck = root / "decks" / fmt::format("deck-{}.vexa", i);
    std::ofstream(deck) << "# deck\n";
    recent_list.push_back(deck);
  }
  const std::string image =
      std::string(recent::previews::kPngPrefix) +
      std::string(recent::previews::kMaxImageBytes - recent::previews::kPngPrefix.size(), 'A');
  const std::string source(recent::previews::kMaxSourceBytes, 's');
  for (const fs::path& entry : recent_list) {
    recent::previews::Snapshot snapshot{.path = recent::path_text(entry), .title = "Deck", .page_count = 40,
                                        .modified_ms = 1, .preview_source = source, .preview_image = image};
    auto stored = recent::previews::store(previews, recent_list, snapshot);
    must(stored && *stored, "preview snapshot");
  }
  must(recent::save(home / "recent.json", recent_list).has_value(), "recent list");

  framework::AppBuilder builder(framework::AppConfig{"com.example.bench", "Bench", "1.0", std::nullopt});
  if (at_once) {
    // Each body runs to its answer here, blocking work included: what the
    // loop thread would pay if every row ran at once.
    builder.invoke_handler([bodies](framework::Request& request) {
      const app::CommandRow* row = app::find_command(request.command);
      if (row == nullptr) return false;
      app::CommandCall call{*row, request.app, request.window, std::move(request.payload),
                              std::move(request.headers)};
      app::Reply reply = (*bodies->find(*row))(call);
      app::Outcome outcome = std::unexpected(nlohmann::ordered_json("dropped"));
      if (auto* now = std::get_if<app::Outcome>(&reply)) {
        outcome = std::move(*now);
      } else if (auto got = std::get<app::Pending>(reply).get()) {
        outcome = std::move(*got);
      }
      std::move(request.responder).settle(std::move(outcome));
      return true;
    });
  } else {
    builder.invoke_handler(app::command_handler(bodies, runtime));
  }
  // A reload ends the window's exports as the application's hook does.
  builder.on_page_load(shell::desktop_events::page_load);
  framework::headless::Harness harness(std::move(builder));
  harness.backend().use_answer_form(&framework::gtk::answer_page_form, answers_on_main);
  harness.start();
  framework::AppHandle app = harness.app();
  (void)app.manage(context);
  app.emplace<app::AppStop>();
  // Without a registered runtime blocking work runs on the calling thread.
  if (!at_once) (void)app.manage(app::AppRuntime{runtime});
  app.emplace<app::Desktop>(std::unexpected(std::string("no launcher")), recent_list, home / "recent.json", previews,
                       nullptr, nullptr);
  app.emplace<app::MenuState>();
  app.emplace<speech::media::Stages>();
  must(app.create_window({.label = "main", .url = framework::WindowUrl::embedded("index.html")}).has_value(), "main");
  must(app.create_window({.label = "document-1", .url = framework::WindowUrl::external("http://127.0.0.1:4100/")})
           .has_value(),
       "document-1");
  app.state<app::Desktop>().sessions.insert(
      "document-1", session::Session(repo / "deck.vexa", "http://127.0.0.1:4100/#vexa-session=", base::Child(),
                                     base::UniqueFd()));
  const std::string head = [&] {
    base::Command command("git", {"rev-parse", "HEAD"});
    command.env_base(env);
    command.cwd = repo;
    auto ran = base::run(command);
    return ran ? ran->out.substr(0, 40) : std::string();
  }();

  const std::vector<Row> rows = {
      {"document-1", "git_status", Json::object()},
      {"document-1", "git_log", Json{{"limit", 30}}},
      {"document-1", "git_diff", Json{{"path", "big.bin"}}},
      {"document-1", "git_diff", Json{{"path", "deck.vexa"}}},
      {"document-1", "git_commit_diff", Json{{"sha", head}}},
      {"document-1", "git_set_remote", Json{{"url", "https://example.invalid/deck.git"}}},
      {"document-1", "git_commit", Json{{"message", "deck"}, {"paths", {"deck.vexa"}}}},
      {"document-1", "git_discard_file", Json{{"path", "big.bin"}}},
      {"document-1", "git_init", Json::object()},
      {"main", "chatgpt_status", Json::object()},
      {"main", "agent_list_mcp_setups", Json::object()},
      {"main", "agent_set_mcp_setup", Json{{"client", "claudeCode"}, {"register", false}}},
      {"main", "desktop_list_recent", Json::object()},
      {"document-1", "desktop_note_recent",
       Json{{"title", "Deck"}, {"pageCount", 40}, {"previewSource", source}, {"previewImage", image}}},
      {"main", "desktop_forget_recent", Json{{"path", recent_list.back().string()}}},
  };

  Heartbeat heartbeat(app);
  std::printf("%-34s %14s %14s\n", "command", "stall (ms)", "answer (ms)");
  {
    // The floor: the same loop with nothing to run for a few seconds. On a
    // busy machine this is what scheduling alone costs the heartbeat.
    (void)harness.run_until([] { return false; }, std::chrono::milliseconds(50));
    heartbeat.reset();
    constexpr auto kIdle = std::chrono::seconds(3);
    (void)harness.run_until([] { return false; }, kIdle);
    std::printf("%-34s %14.1f %14.1f\n", "(nothing, 3 s)", heartbeat.longest_ms(), ms(kIdle));
    std::fflush(stdout);
  }
  for (const Row& row : rows) {
    (void)harness.run_until([] { return false; }, std::chrono::milliseconds(50));
    heartbeat.reset();
    auto start = Clock::now();
    auto pending = harness.invoke(row.label, row.command, row.args);
    bool answered = harness.run_until([&] { return pending.settled(); }, std::chrono::minutes(10));
    auto answer = Clock::now() - start;
    (void)harness.run_until([] { return false; }, std::chrono::milliseconds(20));
    // Read before the answer is looked at: that copies it here, which is
    // the benchmark's own work, not the command's.
    const double stall = heartbeat.longest_ms();
    std::string name = row.command;
    if (row.command == "git_diff") name.append(" ").append(row.args["path"].get<std::string>());
    std::printf("%-34s %14.1f %14.1f%s\n", name.c_str(), stall, ms(answer),
                answered && pending.answer().ok ? "" : " (rejected)");
    std::fflush(stdout);
  }

  // A reload of a window whose rehearsal export collects frames: 200 frames
  // of 1 MiB on disk, and the page still uploading (a frame is stored under
  // the export's phase lock). The answer is the time until the frames are
  // gone.
  {
    namespace media = speech::media;
    auto& table = app.state<media::Stages>();
    const fs::path frames = root / "frames";
    fs::create_directories(frames);
    const media::Key key{"document-1", "abcdef01-0000-4000-8000-000000000001"};
    auto token = table.reserve(key);
    must(token.has_value(), "export entry");
    auto made = table.settle(key, *token, [&]() -> std::expected<std::shared_ptr<media::Export>, media::Error> {
      return std::make_shared<media::Export>(frames, root / "talk.mp4", "/usr/bin/ffmpeg", media::Format::Mp4);
    });
    must(made.has_value(), "export");
    made->reset();
    std::string frame = "\x89PNG\r\n\x1a\n";
    frame.resize(1u << 20, 'f');
    for (int n = 0; n < 200; ++n) std::ofstream(frames / fmt::format("page-{}.png", n), std::ios::binary) << frame;
    const framework::Bytes body(frame.begin(), frame.end());
    std::atomic<int> stored{0};
    std::thread uploader([&] {
      for (int n = 200;; n = n == 511 ? 200 : n + 1) {
        framework::Headers headers{{"x-vexa-export", key.request_id}, {"x-vexa-frame", std::to_string(n)}};
        if (!media::store_frame(table, key.label, body, headers)) return;
        ++stored;
      }
    });
    (void)harness.run_until([&] { return stored.load() >= 4; }, std::chrono::minutes(1));
    (void)harness.run_until([] { return false; }, std::chrono::milliseconds(50));
    heartbeat.reset();
    auto start = Clock::now();
    harness.fire_page_load(key.label, framework::PageLoadPhase::Started, "http://127.0.0.1:4100/");
    (void)harness.run_until([&] { return !fs::exists(frames); }, std::chrono::minutes(1));
    auto answer = Clock::now() - start;
    (void)harness.run_until([] { return false; }, std::chrono::milliseconds(20));
    uploader.join();
    std::printf("%-34s %14.1f %14.1f%s\n", "reload, export of 200 x 1 MiB", heartbeat.longest_ms(), ms(answer),
                fs::exists(frames) ? " (frames left)" : "");
    std::fflush(stdout);
  }

  // Forgetting a recent entry and both menu rows while notes are written
  // one after another: each note saves its preview in its writer's turn of
  // the recent list. The answer is the time until all three answered and
  // both menus were installed.
  {
    commands_doc::NotedPreview preview{"Deck", 40, source, image};
    std::atomic<bool> noting{true};
    std::atomic<int> notes{0};
    std::thread noter([&] {
      while (noting) {
        (void)commands_doc::note_recent(app, "document-1", preview);
        ++notes;
      }
    });
    (void)harness.run_until([&] { return notes.load() >= 2; }, std::chrono::minutes(1));
    (void)harness.run_until([] { return false; }, std::chrono::milliseconds(50));
    const int menus = harness.backend().menus_installed();
    heartbeat.reset();
    auto start = Clock::now();
    auto forget = harness.invoke("main", "desktop_forget_recent", Json{{"path", recent_list[1].string()}});
    auto memos = harness.invoke("main", "desktop_set_menu_memos_shown", Json{{"shown", false}});
    auto language = harness.invoke("main", "desktop_set_menu_language", Json{{"language", "ja"}});
    bool answered = harness.run_until(
        [&] {
          return forget.settled() && memos.settled() && language.settled() &&
                 harness.backend().menus_installed() >= menus + 2;
        },
        std::chrono::minutes(1));
    auto answer = Clock::now() - start;
    (void)harness.run_until([] { return false; }, std::chrono::milliseconds(20));
    const double stall = heartbeat.longest_ms();
    noting = false;
    noter.join();
    const bool ok = answered && forget.answer().ok && memos.answer().ok && language.answer().ok;
    std::printf("%-34s %14.1f %14.1f%s\n", "forget + menu rows, notes writing", stall, ms(answer),
                ok ? "" : " (rejected)");
    std::fflush(stdout);
  }

  // Ending an agent that ignores the end of its input: what acp_stop, a
  // reload and a window close do on the loop thread.
  {
    acp::session::Launch launch{"/usr/bin/env", {"node", QUILLORA_STANDINS_DIR "/acp-agent", "--stubborn"}, root, {}};
    auto started = acp::session::AcpSession::start(1, launch, std::nullopt, "0.1.0", acp::commands::default_timeouts(),
                                                   [](const acp::protocol::AcpEvent&) { return true; });
    if (!started) {
      std::printf("%-34s %s\n", "acp_stop", ("agent did not start: " + started.error()).c_str());
    } else {
      const pid_t agent = (*started)->inner().pid();
      // The loop was not run while the agent started: let the late beats in.
      (void)harness.run_until([] { return false; }, std::chrono::milliseconds(50));
      heartbeat.reset();
      auto start = Clock::now();
      auto session = std::move(*started);
      std::atomic<bool> ended{false};
      acp::commands::AcpHost host(std::nullopt);
      (void)app.run_on_main([&] {
        if (at_once) {
          session->inner().request_stop();
          session->inner().reap(session->inner().timeouts().reap_grace);
        }
        host.end(std::move(session));
        ended = true;
      });
      (void)harness.run_until([&] { return ended.load() && ::kill(-agent, 0) != 0; }, std::chrono::minutes(1));
      std::printf("%-34s %14.1f %14.1f\n", "acp_stop (agent ignores input)", heartbeat.longest_ms(),
                  ms(Clock::now() - start));
    }
    std::fflush(stdout);
  }
  runtime->shutdown();
  std::fprintf(stderr, "removing the fixtures\n");
  return 0;
}
