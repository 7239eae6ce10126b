// The display session every display-dependent facility decides by: Wayland wins over an
// X11 display beside it (XWayland sets both), and an empty variable counts as unset.
#include "orvane/platform/x11_session.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvane/test_support/env.hpp"

namespace orvane::platform::x11 {
namespace {

TEST(DisplaySession, IsDecidedByTheTwoVariables) {
  struct Case {
    std::optional<std::string> display, wayland;
    DisplaySession session;
  };
  const Case cases[] = {
      {":0", std::nullopt, DisplaySession::x11},
      {":0", "", DisplaySession::x11},
      {":0", "wayland-0", DisplaySession::wayland},
      {std::nullopt, "wayland-0", DisplaySession::wayland},
      {"", std::nullopt, DisplaySession::none},
      {std::nullopt, std::nullopt, DisplaySession::none},
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv display("DISPLAY", c.display);
    test_support::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(display_session(), c.session) << c.display.value_or("(unset)") << " " << c.wayland.value_or("(unset)");
    EXPECT_EQ(x11_session(), c.session == DisplaySession::x11);
  }
}

}  // namespace
}  // namespace orvane::platform::x11
