/*
 * Checks what list_displays reports for the monitors of the headless backend, seen from the window
 * that asks. An id is made of the display's left and top edge, such as "1440,0", and the avail
 * values describe the work area.
 */
#include <gtest/gtest.h>

#include "present_app.h"

namespace quillora::commands_present::testing {
namespace {

class ListDisplays : public PresentApp {};

TEST_F(ListDisplays, ListsEveryDisplayWithNamesAndMarks) {
  // A window at x 1500 lies on HDMI-1, which spans 1440 to 3360, so that display is the current
  // one.
  open("main", WindowUrl::external(kDeckPage), {1500, 100});
  IpcAnswer answer = call("main", "list_displays");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value.dump(),
            R"([{"id":"0,0","name":"eDP-1","left":0.0,"top":0.0,"width":1440.0,"height":900.0,)"
            R"("availLeft":0.0,"availTop":25.0,"availWidth":1440.0,"availHeight":875.0,)"
            R"("primary":true,"internal":true,"current":false},)"
            R"({"id":"1440,0","name":"HDMI-1","left":1440.0,"top":0.0,"width":1920.0,"height":1080.0,)"
            R"("availLeft":1440.0,"availTop":0.0,"availWidth":1920.0,"availHeight":1040.0,)"
            R"("primary":false,"internal":false,"current":true},)"
            R"({"id":"3360,0","name":"DP-1","left":3360.0,"top":0.0,"width":1280.0,"height":1024.0,)"
            R"("availLeft":3360.0,"availTop":0.0,"availWidth":1280.0,"availHeight":1000.0,)"
            R"("primary":false,"internal":false,"current":false}])");
}

TEST_F(ListDisplays, NoDisplaysIsAnEmptyList) {
  open("main");
  harness_.backend().set_monitors({});
  EXPECT_EQ(call("main", "list_displays"), (IpcAnswer{true, nlohmann::ordered_json::array()}));
}

TEST_F(ListDisplays, WithoutAPrimaryNoneIsMarked) {
  open("main", WindowUrl::external(kDeckPage), {9000, 9000});
  harness_.backend().set_monitors({kBig, kSide});
  IpcAnswer answer = call("main", "list_displays");
  ASSERT_EQ(answer.value.size(), 2U);
  for (const auto& display : answer.value) {
    EXPECT_FALSE(display["primary"].get<bool>());
    EXPECT_FALSE(display["current"].get<bool>());
  }
}

}  // namespace
}  // namespace quillora::commands_present::testing
