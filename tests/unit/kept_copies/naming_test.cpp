// How a copy gets its name: whole or not at all on every file system, and
// only while the name leads to the file written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>

#include "base/files.h"
#include "keeper_fixture.h"

namespace quillora::kept_copies {
namespace {
namespace fs = std::filesystem;
using test_support::KeeperTest;

// The ways a copy may get its name, as the file system allows.
struct Way {
  const char* name;
  bool links;
  bool renames_without_replacing;
};
constexpr Way kWays[] = {
    {"links", true, true},
    {"no links (FAT)", false, true},
    {"no links, no rename without replacing (exFAT through FUSE)", false, false},
};

NamingCalls calls_for(const Way& way) {
  NamingCalls calls;
  if (!way.links) {
    calls.link = [](const char*, const char*) {
      errno = EPERM;
      return -1;
    };
  }
  if (!way.renames_without_replacing) {
    calls.rename_no_replace = [](const char*, const char*) {
      errno = EINVAL;
      return -1;
    };
  }
  return calls;
}

// A crash or a power loss while the copy's bytes are written or flushed
// leaves no copy under its name, however the file system names it: the
// folder is looked at in every flush, which a crash could interrupt; and a
// flush that fails leaves nothing at all.
TEST_F(KeeperTest, AFlushCutShortLeavesNoCopyUnderItsName) {
  for (const auto& way : kWays) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(way.name) + (fails ? ", the flush fails" : ""));
      NamingCalls calls = calls_for(way);
      std::vector<std::set<std::string>> while_flushing;
      calls.sync_file = [&](int fd) -> std::expected<void, int> {
        while_flushing.push_back(names_beside());
        if (fails) return std::unexpected(EIO);
        if (::fsync(fd) != 0) return std::unexpected(errno);
        return {};
      };
      auto kept = keeper(calls).keep_edits(deck_, "mine\n", Told::kAtNextStart);
      ASSERT_FALSE(while_flushing.empty());
      for (const auto& names : while_flushing) {
        EXPECT_FALSE(names.contains("talk (unsaved edits).vexa")) << "a crash here would leave part of a copy";
      }
      if (fails) {
        ASSERT_FALSE(kept.has_value());
        EXPECT_EQ(kept.error(), "Your edits could not be kept beside talk.vexa (Input/output error).");
        EXPECT_EQ(names_beside(), std::set<std::string>{"talk.vexa"}) << "the staged file goes";
        EXPECT_TRUE(keeper().take_untold().empty());
      } else {
        ASSERT_TRUE(kept.has_value()) << kept.error();
        EXPECT_EQ(base::read_file(*kept).value_or(""), "mine\n");
        EXPECT_EQ(keeper().take_untold(), std::vector<fs::path>{*kept});
        fs::remove(*kept);
      }
    }
  }
}

// Another user who may write the deck's folder moves the new copy aside
// and puts a file of their own, or a link to a file of the user's, at its
// name right after it was given: the user is told the edits were not
// kept (so the window keeps them), nothing is noted for the next start,
// and neither the planted file nor the one it leads to is touched.
TEST_F(KeeperTest, ANameTakenOverAsTheCopyIsMadeIsNotKept) {
  struct Plant {
    const char* name;
    std::function<void(const fs::path& at)> put;
  };
  const fs::path notes = temp_.write_file("notes.txt", "the user's own\n", 0600);
  const Plant plants[] = {
      {"a file of their own", [&](const fs::path& at) { temp_.write_file(at, "theirs, planted\n", 0666); }},
      {"a link to the user's notes", [&](const fs::path& at) { fs::create_symlink(notes, at); }},
  };
  for (const auto& way : kWays) {
    for (const auto& plant : plants) {
      SCOPED_TRACE(std::string(way.name) + ", " + plant.name);
      const fs::path name = beside("talk (unsaved edits).vexa");
      const fs::path aside = beside("moved aside");
      const auto take_over = [&] {
        fs::rename(name, aside);
        plant.put(name);
      };
      NamingCalls calls = calls_for(way);
      const auto then_take_over = [&](std::function<int(const char*, const char*)> real) {
        return [real = std::move(real), &take_over](const char* from, const char* to) {
          const int done = real(from, to);
          if (done == 0) take_over();
          return done;
        };
      };
      if (way.links) {
        calls.link = then_take_over(calls.link);
      } else if (way.renames_without_replacing) {
        calls.rename_no_replace = then_take_over(calls.rename_no_replace);
      } else {
        calls.rename_over_claim = then_take_over(calls.rename_over_claim);
      }

      auto kept = keeper(calls).keep_edits(deck_, "mine\n", Told::kAtNextStart);
      ASSERT_FALSE(kept.has_value()) << "told kept: " << *kept;
      EXPECT_EQ(kept.error(),
                "Your edits could not be kept beside talk.vexa: another program put a file of its own at the copy's "
                "name as it was made.");
      EXPECT_EQ(names_beside(), (std::set<std::string>{"talk.vexa", "talk (unsaved edits).vexa", "moved aside"}));
      EXPECT_EQ(base::read_file(notes).value_or(""), "the user's own\n");
      EXPECT_EQ(base::read_file(aside).value_or(""), "mine\n") << "what was moved aside stays where it was put";
      EXPECT_TRUE(keeper().take_untold().empty()) << "nothing to name at the next start";
      fs::remove(name);
      fs::remove(aside);
    }
  }
}

}  // namespace
}  // namespace quillora::kept_copies
