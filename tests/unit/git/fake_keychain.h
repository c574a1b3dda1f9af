#pragma once

// A stand-in `security` with memory, for the tests of everything that loads
// or saves the GitHub account.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/tools.h"
#include "support/standin.h"
#include "support/temp_home.h"

namespace quillora::git::testing_support {

namespace fs = std::filesystem;

inline constexpr std::string_view kNotFoundError =
    "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain.\n";

// A stand-in `security` that keeps items as files named after their
// service, so the store's tables run against a keychain with memory. Files
// beside the items make it misbehave: "locked" fails every command,
// "sticky-<service>" keeps that item through a delete, "tamper" stores
// other data than the save sent, "refuse-save" fails the interactive mode.
class FakeKeychain {
 public:
  explicit FakeKeychain(const test::TempHome& temp) : standins_(temp.path("standins")), items_(temp.path("items")) {
    fs::create_directories(items_);
    test::StandinReply reply;
    reply.script = fmt::format(R"sh(items={items}
[ -f "$items/locked" ] && {{ echo "security: the keychain is locked" >&2; exit 1; }}
case "$1" in
  find-generic-password)
    [ -f "$items/$3" ] || {{ printf '%s' '{not_found}' >&2; exit 44; }}
    cat "$items/$3" ;;
  delete-generic-password)
    [ -f "$items/sticky-$3" ] || rm -f "$items/$3" ;;
  -i)
    [ -f "$items/refuse-save" ] && exit 1
    service=$(sed -n 's/.* -s "\([^"]*\)" .*/\1/p' "$call/stdin")
    hex=$(sed -n 's/.* -X "\([^"]*\)"$/\1/p' "$call/stdin")
    [ -f "$items/tamper" ] && hex=$(printf '{{"login":"eve","token":"x"}}' | od -An -tx1 | tr -d ' \n')
    printf '%s\n' "$hex" > "$items/$service" ;;
esac
)sh",
                               fmt::arg("items", test::shell_quote(items_.string())),
                               fmt::arg("not_found", kNotFoundError));
    test::write_standin(standins_, "security", reply);
  }

  base::Context context(const test::TempHome& temp) const {
    base::Context context;
    context.tools = base::ToolPaths::standins(standins_);
    context.environment = temp.environment();
    return context;
  }

  void put(std::string_view service, std::string_view printed) const {
    std::ofstream(items_ / std::string(service)) << printed;
  }
  std::optional<std::string> item(std::string_view service) const {
    auto content = base::read_file(items_ / std::string(service));
    if (!content) return std::nullopt;
    return std::move(*content);
  }
  void flag(std::string_view name) const { std::ofstream(items_ / std::string(name)) << ""; }
  std::vector<test::StandinCall> calls() const { return test::standin_calls(standins_, "security"); }

 private:
  fs::path standins_;
  fs::path items_;
};

}  // namespace quillora::git::testing_support
