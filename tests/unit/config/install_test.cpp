/*
 * Installs the real context into an application builder, runs it in the headless harness and tests
 * the two hooks from outside. Asset requests go through the backend's host and come back with the
 * table's bytes and headers. Commands are invoked from a window, and the error text of the answer
 * tells whether the permission check let them through.
 */
#include <gtest/gtest.h>

#include <string>

#include "asset_fixture.h"
#include "config/context.h"
#include "config/csp.h"
#include "config/install.h"
#include "config/serve.h"
#include "framework/headless/harness.h"

namespace quillora::config {
namespace {

using framework::AppBuilder;
using framework::AssetRequest;
using framework::Origin;
using framework::WindowUrl;
using framework::headless::Harness;
using testing::text_of;

// The context as start-up installs it: the framework asks the application
// for every request to the embedded address and checks every call.
class InstallTest : public ::testing::Test {
 protected:
  // The initialisers run in the order the members are declared, so context_ is complete when
  // make_builder reads it.
  InstallTest() : context_(*build_context(embedded_assets())), harness_(make_builder()) { harness_.start(); }

  AppBuilder make_builder() {
    AppBuilder builder(app_config(context_.config, std::nullopt));
    install(builder, context_);
    return builder;
  }

  // Has to stay declared before harness_: it is built first and destroyed last, so it outlives the
  // application it was installed into.
  ApplicationContext context_;
  Harness harness_;
};

TEST_F(InstallTest, EmbeddedRequestsAreAnsweredFromTheTableWithThePolicy) {
  AssetRequest request;
  // The query must not take part in the lookup: the page still comes back as /index.html.
  request.url = "quillora://localhost/index.html?start=home";
  const auto page = harness_.backend().host().asset(request);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(text_of(page->body), text_of(*embedded_assets().lookup("/index.html")));
  EXPECT_EQ(header_value(*page, "Content-Security-Policy"), csp_header_value());

  request.url = "quillora://localhost/app/main.js";
  const auto script = harness_.backend().host().asset(request);
  ASSERT_TRUE(script);
  EXPECT_EQ(header_value(*script, "Content-Type"), "text/javascript");
  EXPECT_FALSE(header_value(*script, "Content-Security-Policy"));
}

TEST_F(InstallTest, TheCheckDecidesByTheNativeOriginNotByThePayload) {
  ASSERT_TRUE(harness_.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")}));
  // Past the check, with no dispatcher installed, an application command is
  // "not found"; refused, it is "not allowed".
  auto allowed = harness_.invoke("main", "open_document", nlohmann::json{{"origin", "http://localhost:1/"}});
  harness_.pump();
  EXPECT_EQ(allowed.answer().value, "Command open_document not found");
  // The reverse case: the payload claims the application's own address while the call really comes
  // from a remote one.
  auto refused = harness_.invoke("main", "open_document", nlohmann::json{{"origin", "quillora://localhost/"}},
                                 {}, Origin::remote("http://localhost:41000/"));
  harness_.pump();
  EXPECT_EQ(refused.answer().value, "Command open_document not allowed by ACL");
}

}  // namespace
}  // namespace quillora::config
