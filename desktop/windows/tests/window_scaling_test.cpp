// The floating windows' scaling: sizes at a zoom, the keep-inside rule on its own, and
// the whole command over an in-memory shell, where every quiet end leaves the window
// as it was.
#include "orvane/desktop_windows/window_scaling.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/desktop_test_support/fake_shell.hpp"

namespace orvane::desktop_windows::commands {

using desktop_state::MonitorArea;
using desktop_state::PhysicalPosition;

namespace {

using desktop_test_support::FakeShell;

TEST(WindowScaling, SizesFollowTheZoomRoundingHalvesAway) {
  struct Case {
    std::string_view label;
    double zoom;
    LogicalSize size;
  };
  const Case cases[] = {
      {"palette", 16, {640, 420}},           {"note", 20, {525, 325}},
      {"dictation-overlay", 18, {360, 99}},  {"copilot-hud", 26, {930, 453}},  // 929.5 and 453.375
      {"meeting-prompt", 17, {412, 247}},    // 412.25 and 246.5
      {"note", 8, {210, 130}},
  };
  for (const Case& c : cases) {
    const auto designed = designed_size(c.label);
    ASSERT_TRUE(designed) << c.label;
    EXPECT_EQ(scaled_size(*designed, c.zoom), c.size) << c.label << " at " << c.zoom;
  }
  for (std::string_view other : {"main", "recording-pill", "menubar", ""}) EXPECT_FALSE(designed_size(other)) << other;
}

TEST(WindowScaling, KeepsAWindowInsideTheWorkArea) {
  const MonitorArea area{0, 32, 1920, 1048, 1.0};
  const MonitorArea doubled{0, 64, 3840, 2096, 2.0};
  struct Case {
    std::string_view what;
    PhysicalPosition position;
    LogicalSize size;
    MonitorArea area;
    std::optional<LogicalPoint> target;
  };
  const Case cases[] = {
      {"inside stays", {100, 100}, {525, 325}, area, std::nullopt},
      {"past the right edge ends at it", {1500, 100}, {525, 325}, area, LogicalPoint{1395, 100}},
      {"past the bottom ends at it", {100, 900}, {525, 325}, area, LogicalPoint{100, 755}},
      {"above the area comes down to it", {100, 0}, {525, 325}, area, LogicalPoint{100, 32}},
      {"larger than the area goes to its origin", {300, 300}, {2000, 1200}, area, LogicalPoint{0, 32}},
      {"a scaled screen counts in points", {3000, 200}, {525, 325}, doubled, LogicalPoint{1395, 100}},
      {"a scaled half point is no move", {2791, 200}, {525, 325}, doubled, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_inside(c.position, c.size, c.area), c.target) << c.what;
}

struct ScaleFixture : ::testing::Test {
  FakeShell shell;

  void open(const std::string& label, PhysicalPosition at) {
    desktop_state::WindowSpec spec;
    spec.label = label;
    spec.width = 1;
    spec.height = 1;
    ASSERT_TRUE(shell.create_window(spec));
    shell.place(label, at);
  }
  std::vector<std::string> geometry_calls() const {
    auto calls = shell.calls();
    std::erase_if(calls, [](const std::string& c) { return c.starts_with("create "); });
    return calls;
  }
};

TEST_F(ScaleFixture, ResizesAndMovesBackOnTheScreen) {
  shell.set_work_area(MonitorArea{0, 0, 1280, 800, 1.0});
  open("note", {1000, 600});
  ASSERT_TRUE(scale_window(shell, "note", 20));
  EXPECT_EQ(geometry_calls(), (std::vector<std::string>{"size 525x325 note", "move 755,475 note"}));
  EXPECT_EQ(shell.window("note")->spec.width, 525);
  EXPECT_EQ(shell.window("note")->position, (PhysicalPosition{755, 475}));
}

TEST_F(ScaleFixture, EndsQuietlyWhereTheCommandHasNothingToDo) {
  shell.set_work_area(MonitorArea{0, 0, 1280, 800, 1.0});
  open("main", {0, 0});
  // Not open, and a window without a designed size: nothing asked of them.
  EXPECT_TRUE(scale_window(shell, "palette", 20));
  EXPECT_TRUE(scale_window(shell, "main", 20));
  EXPECT_EQ(geometry_calls(), std::vector<std::string>{});
  EXPECT_EQ(shell.window("main")->spec.width, 1);
}

TEST_F(ScaleFixture, ARefusedResizeIsTheOnlyFailure) {
  shell.set_work_area(MonitorArea{0, 0, 1280, 800, 1.0});
  open("palette", {0, 0});
  open("note", {0, 0});
  open("dictation-overlay", {0, 0});
  shell.fail_label("palette");
  EXPECT_EQ(scale_window(shell, "palette", 16), desktop_state::desktop_error("cannot size 640x420 palette"));
  // Sizes no window can have are the shell's refusals too, nothing moved after them.
  EXPECT_EQ(scale_window(shell, "note", -4), desktop_state::desktop_error("-105 x -65 is not a window size"));
  EXPECT_EQ(scale_window(shell, "dictation-overlay", 1e300),
            desktop_state::desktop_error("1000000000 x 1000000000 is not a window size"));
  EXPECT_EQ(geometry_calls(), std::vector<std::string>{"size 640x420 palette"});
}

TEST_F(ScaleFixture, NoMonitorNoPositionOrARefusedMoveKeepTheResize) {
  open("note", {1000, 600});
  shell.set_work_area(std::nullopt);
  EXPECT_TRUE(scale_window(shell, "note", 20));
  EXPECT_EQ(geometry_calls(), std::vector<std::string>{"size 525x325 note"});

  // The place unknown: resized, not moved.
  FakeShell unplaced;
  desktop_state::WindowSpec spec;
  spec.label = "palette";
  ASSERT_TRUE(unplaced.create_window(spec));
  unplaced.set_work_area(MonitorArea{0, 0, 100, 100, 1.0});
  EXPECT_TRUE(scale_window(unplaced, "palette", 16));
  EXPECT_EQ(unplaced.calls().back(), "size 640x420 palette");
}

TEST_F(ScaleFixture, FallsBackToTheMainWindowsScreen) {
  open("main", {0, 0});
  open("copilot-hud", {2000, 0});
  // Only the main window's monitor is known.
  shell.set_work_area(MonitorArea{0, 0, 1600, 900, 1.0}, std::set<std::string>{"main"});
  ASSERT_TRUE(scale_window(shell, "copilot-hud", 16));
  EXPECT_EQ(shell.window("copilot-hud")->position, (PhysicalPosition{1028, 0}));
}

}  // namespace
}  // namespace orvane::desktop_windows::commands
