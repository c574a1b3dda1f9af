#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/acl.h"
#include "config/install.h"
#include "config/manifests.h"

namespace quillora::config {
namespace {

using framework::IpcCheck;
using framework::Origin;

struct Call {
  std::string command;
  std::string window;
  std::string webview;
  Origin origin;
};

// Calls that differ from one another in a single input, with different
// verdicts, so that a remembered verdict given to the wrong call shows.
std::vector<Call> calls() {
  const std::vector<std::string> commands{"forget_pdf", "open_document", "plugin:window|start_dragging",
                                          "plugin:app|version", "read_it", "write_it", "no_such_command",
                                          std::string("forget_pdf\0x", 12)};
  const std::vector<std::string> labels{"main", "document-1", "w1", "stranger"};
  const std::vector<Origin> origins{Origin::local(), Origin::remote(""),
                                    Origin::remote("http://127.0.0.1:41873/#vexa-session=00ff"),
                                    Origin::remote("http://localhost:41873/"), Origin::remote("https://example.com/")};
  std::vector<Call> out;
  for (const auto& command : commands) {
    for (const auto& window : labels) {
      for (const auto& origin : origins) out.push_back({command, window, window, origin});
      out.push_back({command, window, "view-1", Origin::local()});
    }
  }
  return out;
}

// The application's table, and a small one where the web view's label and a
// remote address decide on their own.
std::vector<std::shared_ptr<const CapabilityTable>> tables() {
  Manifests manifests;
  Manifest app = application_manifest(std::vector<std::string_view>{"read_it", "write_it"});
  manifests.emplace(app.key, app);
  const std::vector<Capability> capabilities{
      {"by-webview", {"nope"}, {"view-*"}, true, {}, {"allow-read-it"}},
      {"by-address", {"w*"}, {}, false, {"http://127.0.0.1:*"}, {"allow-write-it"}},
  };
  return {std::make_shared<const CapabilityTable>(*CapabilityTable::built_in()),
          std::make_shared<const CapabilityTable>(*CapabilityTable::resolve(manifests, capabilities))};
}

// What the table alone decides, as the guard words it.
std::expected<void, std::string> table_verdict(const CapabilityTable& table, const Call& call) {
  auto grants = table.check(call.command, call.window, call.webview, call.origin);
  if (!grants) return std::unexpected(grants.error());
  return {};
}

class IpcGuardTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(IpcGuardTest, EveryVerdictIsTheTablesOwnWhateverWasRememberedBefore) {
  const auto all = calls();
  // Forward, backward and forward again: each call meets the verdicts of
  // its neighbours remembered, and (with a small memory) forgotten.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < all.size(); ++i) order.push_back(i);
  for (std::size_t i = all.size(); i-- > 0;) order.push_back(i);
  for (std::size_t i = 0; i < all.size(); ++i) order.push_back(i);
  for (const auto& table : tables()) {
    const auto guard = make_ipc_guard(table, GetParam());
    std::size_t allowed = 0;
    for (const std::size_t index : order) {
      const Call& call = all[index];
      SCOPED_TRACE(call.command + " from " + call.window + "/" + call.webview + " at " +
                   (call.origin.is_local() ? std::string("local") : "\"" + call.origin.url + "\""));
      const auto verdict = guard(IpcCheck{call.command, call.window, call.webview, call.origin});
      EXPECT_EQ(verdict, table_verdict(*table, call));
      if (verdict) ++allowed;
    }
    // Both verdicts occur, or the table would prove nothing.
    EXPECT_GT(allowed, 0u);
    EXPECT_LT(allowed, order.size());
  }
}

// One shape remembered, a few, and all of them at once.
INSTANTIATE_TEST_SUITE_P(Memories, IpcGuardTest, ::testing::Values(1, 5, kRememberedVerdicts));

}  // namespace
}  // namespace quillora::config
