// A link of a document's page to another origin, in the real application:
// the window refuses it and the address goes to the same opener as every
// other address the application hands to the desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/environment.h"
#include "base/files.h"
#include "base/text.h"
#include "support/app_fixture.h"

#ifdef QUILLORA_E2E_APP

namespace quillora::e2e {
namespace {

namespace fs = std::filesystem;

class OutsideLink : public AppUnderXvfb {};

TEST_F(OutsideLink, GoesToTheDesktopsOpener) {
  // xdg-open, first on PATH, notes what it was asked to show.
  const fs::path bin = home_.make_dir("bin");
  const fs::path opened = home_.path("opened.txt");
  home_.write_file("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + base::shell_quote(opened.string()) + "\n",
                   0755);
  const std::string path = bin.string() + ":" + base::Environment::process().get("PATH").value_or("/usr/bin:/bin");
  launch({deck("talk.vexa")}, "outside-link.html", "[]", {{"PATH", path}});

  std::optional<std::string> asked;
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto text = base::read_file(opened); text && text->ends_with('\n')) {
      asked = *text;
      break;
    }
    ASSERT_FALSE(app_->try_wait()) << "the application ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(asked.has_value()) << "the opener never ran";
  EXPECT_TRUE(asked->starts_with("http://localhost:")) << *asked;
  EXPECT_TRUE(asked->ends_with("/elsewhere.html\n")) << *asked;
}

}  // namespace
}  // namespace quillora::e2e

#endif
