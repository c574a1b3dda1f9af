#include <gmock/gmock.h>

#include "app/host_events.h"
#include "shell_fixture.h"

namespace quillora::test {
namespace {

using ::testing::ElementsAre;

class MenuEvents : public ShellTest {
 protected:
  void SetUp() override {
    home_.write_file("home/Library/Application Support/com.quillora.desktop/recent.json",
                     "[\"/decks/gone.vexa\", \"/decks/old.vexa\"]");
    start();
    open_window("document-1");
    open_window("presenter-document-1");
  }

  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& shown : backend().dialogs_shown()) {
      if (shown.message) out.push_back(shown.message->message);
    }
    return out;
  }
};

struct TargetCase {
  const char* id;
  std::optional<std::string> focused;
  std::optional<std::string> target;
  std::string script;
};

class MenuTargets : public MenuEvents, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(MenuTargets, ReachTheRightWindow) {
  const auto& c = GetParam();
  if (c.focused) focus(*c.focused);
  harness_.fire_menu(c.id);
  for (const char* label : {"main", "document-1", "presenter-document-1"}) {
    bool expected = c.target && *c.target == label;
    EXPECT_EQ(evaluated(label, c.script), expected) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MenuTargets,
    ::testing::Values(
        TargetCase{"settings", std::nullopt, "main", std::string(host_events::kSettings)},
        TargetCase{"settings", "document-1", "document-1", std::string(host_events::kSettings)},
        TargetCase{"check-for-updates", "presenter-document-1", "main", std::string(host_events::kCheckUpdates)},
        TargetCase{"save-as", "presenter-document-1", std::nullopt, std::string(host_events::kSaveAs)},
        TargetCase{"save-as", "document-1", "document-1", std::string(host_events::kSaveAs)},
        TargetCase{"choose-document", std::nullopt, std::nullopt, std::string(host_events::kChooseDocument)},
        TargetCase{"zoom-in", std::nullopt, "main", host_events::command("zoom-in")},
        TargetCase{"navigate-back", "document-1", "document-1", host_events::command("navigate-back")}));

TEST_F(MenuEvents, ShowMemosRebuildsTheMenuThenTellsThePage) {
  int before = backend().menus_installed();
  harness_.fire_menu("show-memos");
  EXPECT_TRUE(evaluated("main", host_events::command("show-memos")));
  EXPECT_EQ(backend().menus_installed(), before + 1);
}

TEST_F(MenuEvents, LanguageAndMemoSwitchesRebuildOnlyOnChange) {
  int before = backend().menus_installed();
  auto call = [&](const char* command, nlohmann::json args) {
    auto pending = harness_.invoke("main", command, std::move(args));
    harness_.pump();
    return pending.answer();
  };
  EXPECT_TRUE(call("desktop_set_menu_language", {{"language", "ja"}}).ok);
  EXPECT_EQ(backend().menus_installed(), before + 1);
  EXPECT_EQ(backend().menu()->submenus.at(1).label, "ファイル");
  EXPECT_TRUE(call("desktop_set_menu_language", {{"language", "ja"}}).ok);
  EXPECT_EQ(backend().menus_installed(), before + 1);

  for (const char* wrong : {"JA", " en", ""}) {
    auto answer = call("desktop_set_menu_language", {{"language", wrong}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, nlohmann::json(std::string("unknown language: ") + wrong));
  }
  EXPECT_EQ(backend().menus_installed(), before + 1);

  EXPECT_TRUE(call("desktop_set_menu_memos_shown", {{"shown", false}}).ok);
  EXPECT_TRUE(call("desktop_set_menu_memos_shown", {{"shown", false}}).ok);
  EXPECT_EQ(backend().menus_installed(), before + 2);
}

TEST_F(MenuEvents, AMissingRecentDocumentIsRemovedWithAMessage) {
  harness_.fire_menu("recent:0");
  ASSERT_TRUE(wait([&] { return !messages().empty(); }));
  EXPECT_THAT(messages(), ElementsAre("gone.vexa — decks could not be found and was removed from Open Recent."));
  ASSERT_TRUE(wait([&] { return desktop().recent.snapshot().size() == 1; }));
  EXPECT_EQ(desktop().recent.snapshot(), recent::RecentList{"/decks/old.vexa"});
}

// A choice names a position in the menu the user saw; the list may have
// changed since the menu was built.
TEST_F(MenuEvents, ARecentChoiceOpensWhatItsLabelShowed) {
  {
    auto list = desktop().recent.lock();
    list->insert(list->begin(), "/decks/newer.vexa");
  }
  harness_.fire_menu("recent:0");
  ASSERT_TRUE(wait([&] { return !messages().empty(); }));
  EXPECT_THAT(messages(), ElementsAre("gone.vexa — decks could not be found and was removed from Open Recent."));
}

TEST_F(MenuEvents, MalformedRecentIdsDoNothing) {
  for (const char* id : {"recent:2", "recent:", "recent:a", "recent:-1", "recent-none"}) harness_.fire_menu(id);
  harness_.run_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(desktop().recent.snapshot().size(), 2u);
}

}  // namespace
}  // namespace quillora::test
