// Agent setup through the shell's real dispatcher over the headless
// backend: the gate, the server command line and registration in a
// temporary home.
#include <gtest/gtest.h>

#include "commands_agent/setup_commands.h"
#include "unit/shell/shell_fixture.h"

namespace quillora::test {
namespace {

using framework::IpcAnswer;
using ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The address has a path, a query and a fragment, so the gate cases can change one part at a time
// and show which parts count.
constexpr std::string_view kSessionUrl = "http://127.0.0.1:41000/deck?view=1#vexa-session=abc";

// Each test starts with the main window, two document windows and a presenter window, but only
// document-1 has a session behind it. No launcher is set until a test calls use_launcher().
class BridgeSetup : public ShellTest {
 protected:
  void SetUp() override {
    start_past_start_screen();
    // A fatal failure inside the helper returns only from the helper, so without this check the
    // code below would go on with an app that may not have started.
    if (HasFatalFailure()) return;
    base::Context context;
    // The environment is read here, so a derived fixture that wants a different one must change
    // environment_ before it calls this SetUp.
    context.environment = environment_;
    ASSERT_TRUE(app().manage(context));
    open_window("document-1");
    open_window("document-2");
    open_window("presenter-document-1");
    desktop().sessions.insert(
        "document-1", session::Session("/d/talk.vexa", std::string(kSessionUrl), base::Child(), base::UniqueFd()));
    // The window must show the session's own address, or the gate would refuse document-1 in the
    // tests that expect it to pass.
    show("document-1", std::string(kSessionUrl));
  }

  void show(std::string_view label, std::string url) {
    backend().edit_window(label, [&](framework::headless::WindowState& w) { w.url = url; });
  }
  // The first path becomes the command and the third its first argument. The middle one does not
  // appear in the command line the tests expect.
  void use_launcher() {
    desktop().launcher = session::Launcher{"/opt/node/bin/node", "/q/host/session-host.mjs", "/q/bin/quillora"};
  }

  IpcAnswer call(std::string_view label, const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto pending = harness_.invoke(label, command, std::move(args));
    // An ASSERT macro cannot be used in a function that returns a value, so a call that never
    // settles is recorded as a failure and the code still goes on to read the answer.
    EXPECT_TRUE(wait([&] { return pending.settled(); })) << command;
    return pending.answer();
  }
  // One answer serves several causes: a window the gate turns away, quitting, no usable home, no
  // launcher, and a client without a config file.
  static IpcAnswer refused() { return IpcAnswer{false, ordered("not-available")}; }
  std::string home_text(const std::string& relative) { return home_.read_file(fs::path("home") / relative); }
};

TEST_F(BridgeSetup, TheServerCommandLineComesFromTheLauncher) {
  // Without a launcher the answer falls back to the bare program name and says it is not bundled.
  EXPECT_EQ(call("main", "agent_mcp_info"),
            (IpcAnswer{true, ordered::parse(R"({"command":"quillora","args":["mcp"],"bundled":false})")}));
  use_launcher();
  // The presenter window may ask for the command line, although the gate keeps it from the setups
  // themselves.
  auto answer = call("presenter-document-1", "agent_mcp_info");
  EXPECT_EQ(answer.value.dump(), R"({"command":"/opt/node/bin/node","args":["/q/bin/quillora","mcp"],"bundled":true})");
  // The byte FF is not valid UTF-8, so the answer carries U+FFFD (EF BF BD) in its place.
  desktop().launcher = session::Launcher{"/opt/n\xFFo/node", "/h", "/q/bin/quillora"};
  EXPECT_EQ(call("main", "agent_mcp_info").value["command"], "/opt/n\xEF\xBF\xBDo/node");
}

struct GateCase {
  std::string name;
  std::string label;
  // The address the window shows; empty keeps it.
  std::string url;
  bool passes;
};

class Gate : public BridgeSetup, public ::testing::WithParamInterface<GateCase> {};

// The verdict is checked twice, through the command and through mcp_setup_home directly, so the
// two cannot drift apart unnoticed.
TEST_P(Gate, DecidesWhoMayUseBridgeSetup) {
  const GateCase& c = GetParam();
  if (!c.url.empty()) show(c.label, c.url);
  // With this one file present, a permitted caller gets exactly one entry, for cursor, which is
  // not yet registered.
  home_.write_file("home/.cursor/mcp.json", "{}");
  const IpcAnswer listed{true,
                         ordered::parse(R"([{"id":"cursor","registered":false,"managed":false,"invalid":false}])")};
  EXPECT_EQ(call(c.label, "agent_list_mcp_setups"), c.passes ? listed : refused());
  auto home = commands_agent::mcp_setup_home(app(), *app().window(c.label));
  EXPECT_EQ(home.has_value(), c.passes);
  if (home) {
    // The home comes back with links resolved, so the temporary path is resolved too before
    // comparing.
    EXPECT_EQ(*home, fs::canonical(home_.home()));
  }
}

// A document window passes when its address matches its session's in all but the fragment;
// localhost does not match 127.0.0.1. The main window passes only on the embedded interface, and
// that address does not help document-2, which has no session.
INSTANTIATE_TEST_SUITE_P(
    Windows, Gate,
    ::testing::Values(GateCase{"MainOnTheEmbeddedInterface", "main", "", true},
                      GateCase{"MainElsewhere", "main", "http://127.0.0.1:41000/", false},
                      GateCase{"MainOnAnotherEmbeddedHost", "main", "quillora://other/index.html", false},
                      GateCase{"SessionPage", "document-1", "", true},
                      GateCase{"OnlyTheFragmentDiffers", "document-1", "http://127.0.0.1:41000/deck?view=1", true},
                      GateCase{"DefaultPortWritten", "document-1", "http://127.0.0.1:41000/deck?view=1#x", true},
                      GateCase{"AnotherPath", "document-1", "http://127.0.0.1:41000/other?view=1#vexa-session=abc",
                               false},
                      GateCase{"AnotherQuery", "document-1", "http://127.0.0.1:41000/deck?view=2", false},
                      GateCase{"NoQuery", "document-1", "http://127.0.0.1:41000/deck", false},
                      GateCase{"AnotherPort", "document-1", "http://127.0.0.1:41001/deck?view=1", false},
                      GateCase{"AnotherHost", "document-1", "http://localhost:41000/deck?view=1", false},
                      GateCase{"DocumentWithoutSession", "document-2", "quillora://localhost/index.html", false},
                      GateCase{"PresenterConsole", "presenter-document-1", "", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(BridgeSetup, DefaultPortsCountAsWrittenAndAnEmptyQueryAsOne) {
  desktop().sessions.insert("document-2",
                            session::Session("/d/b.vexa", "http://127.0.0.1/x", base::Child(), base::UniqueFd()));
  // Port 80 is the default for http, so this matches the session's address without a port, and the
  // added fragment is ignored.
  show("document-2", "http://127.0.0.1:80/x#k");
  EXPECT_TRUE(commands_agent::mcp_setup_home(app(), *app().window("document-2")).has_value());
  // An empty query is not the absence of one.
  show("document-2", "http://127.0.0.1/x?#k");
  EXPECT_FALSE(commands_agent::mcp_setup_home(app(), *app().window("document-2")).has_value());
}

TEST_F(BridgeSetup, NothingIsAvailableWhileQuitting) {
  // The existing config file and the launcher rule out the other causes of refusal, leaving only
  // the quitting flag.
  home_.write_file("home/.claude.json", "{}");
  use_launcher();
  desktop().quitting.store(true);
  EXPECT_EQ(call("main", "agent_list_mcp_setups"), refused());
  EXPECT_EQ(call("main", "agent_set_mcp_setup", {{"client", "claudeCode"}, {"register", true}}), refused());
  EXPECT_EQ(home_text(".claude.json"), "{}");
  desktop().quitting.store(false);
  EXPECT_EQ(home_text(".claude.json"), "{}");
}

class BridgeSetupWithoutHome : public BridgeSetup {
 protected:
  void SetUp() override {
    // HOME names a folder that is never created. It must be changed before the base SetUp copies
    // the environment into the context.
    environment_ = environment_.with("HOME", (home_.root() / "gone").string());
    BridgeSetup::SetUp();
  }
};

TEST_F(BridgeSetupWithoutHome, NothingIsAvailable) {
  // This file sits in the folder HOME would normally name, so finding it unchanged shows that
  // nothing fell back to that folder.
  home_.write_file("home/.claude.json", "{}");
  use_launcher();
  EXPECT_EQ(call("main", "agent_list_mcp_setups"), refused());
  EXPECT_EQ(call("main", "agent_set_mcp_setup", {{"client", "claudeCode"}, {"register", true}}), refused());
  EXPECT_EQ(home_text(".claude.json"), "{}");
}

TEST_F(BridgeSetup, RegistersAndRemovesThroughTheCommands) {
  home_.write_file("home/.codex/config.toml", "# mine\n");
  // Without a launcher there is nothing to register, and nothing is touched.
  EXPECT_EQ(call("document-1", "agent_set_mcp_setup", {{"client", "codex"}, {"register", true}}), refused());
  EXPECT_EQ(home_text(".codex/config.toml"), "# mine\n");

  use_launcher();
  // The launcher is now set, but cursor has no config file in this home, so it is refused where
  // codex is accepted.
  EXPECT_EQ(call("document-1", "agent_set_mcp_setup", {{"client", "cursor"}, {"register", true}}), refused());
  const IpcAnswer registered{true,
                             ordered::parse(R"([{"id":"codex","registered":true,"managed":true,"invalid":false}])")};
  EXPECT_EQ(call("document-1", "agent_set_mcp_setup", {{"client", "codex"}, {"register", true}}), registered);
  // The entry is added after the user's own text, which stays as it was.
  EXPECT_EQ(home_text(".codex/config.toml"),
            "# mine\n\n[mcp_servers]\nquillora = { command = \"/opt/node/bin/node\", args = [\"/q/bin/quillora\", "
            "\"mcp\"] }\n");
  // A second file beside the config records the command and arguments that were registered.
  EXPECT_EQ(home_text(".codex/config.toml.quillora-mcp"),
            R"({"command":"/opt/node/bin/node","args":["/q/bin/quillora","mcp"]})");
  EXPECT_EQ(
      call("main", "agent_set_mcp_setup", {{"client", "codex"}, {"register", false}}),
      (IpcAnswer{true, ordered::parse(R"([{"id":"codex","registered":false,"managed":false,"invalid":false}])")}));
  // Removal takes out the entry but leaves the table header that registration added, so the file
  // does not return to its first form.
  EXPECT_EQ(home_text(".codex/config.toml"), "# mine\n\n[mcp_servers]\n");

  // Here mcp_servers is a number, so no entry can be put under it. That has its own error,
  // distinct from a refusal.
  home_.write_file("home/.codex/config.toml", "mcp_servers = 1\n");
  EXPECT_EQ(call("main", "agent_set_mcp_setup", {{"client", "codex"}, {"register", true}}),
            (IpcAnswer{false, ordered("invalid-config")}));
  EXPECT_FALSE(call("main", "agent_set_mcp_setup", {{"client", "vscode"}, {"register", true}}).ok);
}

}  // namespace
}  // namespace quillora::test
