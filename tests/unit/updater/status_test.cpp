/*
 * Checks the statuses a local-checkout updater reports, its busy flag and the parser for commit
 * counts. The updaters are built over paths under /nowhere, so the answers come from the build
 * identity and from what the test records on the object. Statuses are compared as ordered JSON,
 * which makes key order and explicit nulls part of the check.
 */
#include <gtest/gtest.h>

#include "app/update_status.h"
#include "updater/backend.h"

namespace quillora::updater {
namespace {

LocalCheckoutUpdater updater_for(BuildInfo identity) {
  return LocalCheckoutUpdater(LocalCheckoutUpdater::Inputs{std::move(identity), "/nowhere/Quillora.app", "/nowhere",
                                                           std::nullopt, base::Context{}, {}});
}

// ordered_json iterates in insertion order, so the result shows the order in which the keys were
// written; a sorting JSON type would hide a change of order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(UpdateStatus, EveryPhaseWritesAllTenKeysInOrder) {
  const std::vector<std::string> order = {"phase",     "currentVersion", "currentSha", "currentDate", "latestVersion",
                                          "latestSha", "commitsBehind",  "progress",   "error",       "backend"};
  const std::vector<std::pair<app::UpdatePhase, const char*>> phases = {
      {app::UpdatePhase::Idle, "idle"},           {app::UpdatePhase::Checking, "checking"}, {app::UpdatePhase::UpToDate, "up-to-date"},
      {app::UpdatePhase::Available, "available"}, {app::UpdatePhase::Updating, "updating"}, {app::UpdatePhase::Ready, "ready"},
      {app::UpdatePhase::Error, "error"},
  };
  const auto updater = updater_for({"0.1.0", "abc", "2026-01-02"});
  for (const auto& [phase, name] : phases) {
    const auto json = to_json(updater.base_status(phase));
    EXPECT_EQ(keys_of(json), order) << name;
    EXPECT_EQ(json["phase"], name);
    EXPECT_EQ(json["currentVersion"], "0.1.0");
    EXPECT_EQ(json["currentSha"], "abc");
    EXPECT_EQ(json["currentDate"], "2026-01-02");
    // A field without a value is written as null and its key stays, so the key list is the same in
    // every phase.
    for (const char* absent : {"latestVersion", "latestSha", "commitsBehind", "progress", "error"}) {
      EXPECT_TRUE(json[absent].is_null()) << name << " " << absent;
    }
    EXPECT_EQ(json["backend"], "local-checkout");
  }
}

TEST(UpdateStatus, ReadyCarriesTheInstalledCommitOnceOneIsRecorded) {
  auto updater = updater_for({"0.1.0", "", "2026-01-02"});
  EXPECT_FALSE(updater.installed_status().has_value());
  // Recording a commit is what turns the empty installed status into a Ready one; from then on
  // check() answers with that same status.
  updater.record_installed("c2");
  const auto ready = updater.installed_status();
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(to_json(*ready).dump(),
            R"({"phase":"ready","currentVersion":"0.1.0","currentSha":"","currentDate":"2026-01-02",)"
            R"("latestVersion":"0.1.0","latestSha":"c2","commitsBehind":0,"progress":null,"error":null,)"
            R"("backend":"local-checkout"})");
  EXPECT_EQ(updater.check(), *ready);
}

TEST(UpdateStatus, TheBusyFlagIsClaimedOnceAndClearedByItsClaim) {
  auto updater = updater_for({"0.1.0", "abc", ""});
  {
    auto claim = updater.claim_busy();
    ASSERT_TRUE(claim.has_value());
    // The refused claim is a temporary that dies at once, and its end must not clear the flag the
    // first claim still holds.
    EXPECT_FALSE(updater.claim_busy().has_value());
    EXPECT_TRUE(updater.busy());
  }
  EXPECT_FALSE(updater.busy());
}

TEST(CommitCount, ReadsOnlyADecimalThirtyTwoBitCount) {
  // One leading plus and leading zeros are accepted. 4294967295 is the largest 32-bit value, and
  // one more yields no value instead of wrapping to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"0", 0u},         {"2", 2u},           {"+7", 7u},          {"007", 7u},        {"4294967295", 4294967295u},
      {"4294967296", {}}, {"99999999999999999999", {}}, {"", {}},  {"+", {}},          {"-1", {}},
      {"1 2", {}},       {"0x10", {}},        {"١", {}},           {"++1", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_commit_count(text), expected) << text;
}

}  // namespace
}  // namespace quillora::updater
