#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kept_copies/kept_copies.h"
#include "support/temp_home.h"

namespace quillora::kept_copies::test_support {

// A deck in a folder of its own that a window read, the list of copies
// to name, and what the diagnostics log heard.
class KeeperTest : public ::testing::Test {
 protected:
  Keeper keeper(NamingCalls calls = {}) {
    return Keeper(record_, std::move(calls), [this](Problem problem) { problems_.push_back(problem); }, seen_);
  }
  std::set<std::string> names_beside() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(deck_.parent_path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::filesystem::path beside(const std::string& name) const { return deck_.parent_path() / name; }

  test::TempHome temp_;
  std::filesystem::path deck_ = temp_.write_file("decks/talk.vexa", "theirs\n");
  std::filesystem::path record_ = temp_.root() / "kept-copies";
  std::vector<Problem> problems_;
  std::shared_ptr<DecksSeen> seen_ = [this] {
    auto seen = std::make_shared<DecksSeen>();
    seen->read(deck_);
    return seen;
  }();
};

}  // namespace quillora::kept_copies::test_support
