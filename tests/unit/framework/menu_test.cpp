#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/core/menu.h"

namespace quillora::framework {
namespace {

struct AcceleratorCase {
  std::string text;
  std::optional<Shortcut> expected;
};

class AcceleratorTest : public ::testing::TestWithParam<AcceleratorCase> {};

TEST_P(AcceleratorTest, Parses) { EXPECT_EQ(parse_accelerator(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Texts, AcceleratorTest,
    ::testing::Values(
        AcceleratorCase{"CmdOrCtrl+N", Shortcut{.command_or_control = true, .key = "N"}},
        AcceleratorCase{"CmdOrCtrl+,", Shortcut{.command_or_control = true, .key = ","}},
        AcceleratorCase{"CmdOrCtrl+Shift+S", Shortcut{.command_or_control = true, .shift = true, .key = "S"}},
        AcceleratorCase{"Alt+CmdOrCtrl+R", Shortcut{.command_or_control = true, .alt = true, .key = "R"}},
        AcceleratorCase{"Shift+CmdOrCtrl+Period", Shortcut{.command_or_control = true, .shift = true, .key = "Period"}},
        AcceleratorCase{"Ctrl+Cmd+M", Shortcut{.command = true, .control = true, .key = "M"}},
        AcceleratorCase{"ctrl+shift+minus", std::nullopt},  // named keys are written as named
        AcceleratorCase{"Ctrl+Shift+Minus", Shortcut{.control = true, .shift = true, .key = "Minus"}},
        AcceleratorCase{"CmdOrCtrl+m", Shortcut{.command_or_control = true, .key = "M"}},
        AcceleratorCase{"F11", Shortcut{.key = "F11"}},
        AcceleratorCase{"CmdOrCtrl++", Shortcut{.command_or_control = true, .key = "+"}},
        AcceleratorCase{"CmdOrCtrl", std::nullopt},
        AcceleratorCase{"", std::nullopt},
        AcceleratorCase{"CmdOrCtrl+N+M", std::nullopt},
        AcceleratorCase{"Hyper+N", std::nullopt},
        AcceleratorCase{"CmdOrCtrl+F25", std::nullopt}));

}  // namespace
}  // namespace quillora::framework
