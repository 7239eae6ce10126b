// The recording pill's sizes and places, as tables over logical pixels.
#include "orvane/desktop_windows/pill_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::desktop_windows::commands {

using desktop_state::MonitorArea;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(PillGeometry, FitWidthClampsRoundsUpAndPads) {
  const struct {
    double requested;
    double width;
  } cases[] = {
      {500, 344}, {10, 184}, {std::nan(""), 232}, {inf, 232}, {-inf, 232}, {200.2, 225}, {160, 184}, {320, 344},
  };
  for (const auto& c : cases) EXPECT_EQ(pill_fit_width(c.requested), c.width) << c.requested;
}

TEST(PillGeometry, WorkAreasAreLogicalWithTheFallbackWhenUnknown) {
  EXPECT_EQ(logical_pill_area(std::nullopt), (PillArea{0, 0, 1440, 900}));
  EXPECT_EQ(logical_pill_area(MonitorArea{0, 0, 2880, 1800, 2.0}), (PillArea{0, 0, 1440, 900}));
  EXPECT_EQ(logical_pill_area(MonitorArea{3840, 64, 2560, 1376, 2.0}), (PillArea{1920, 32, 1280, 688}));
  EXPECT_EQ(logical_pill_area(MonitorArea{0, 0, 1920, 1080, 0.0}), fallback_pill_area)
      << "no usable scale";
}

// The libreta stands at the top right where the pill would: the pill goes beside it,
// else below or above it, and stays put where they do not meet.
TEST(PillGeometry, ThePillKeepsClearOfTheLibreta) {
  const PillArea area{0, 0, 1440, 900};
  const PillArea libreta{1064, 8, 360, 440};
  const struct {
    const char* what;
    PillPoint asked;
    PillArea other;
    PillArea area;
    PillPoint kept;
  } cases[] = {
      {"clear already", {100, 100}, libreta, area, {100, 100}},
      {"touching edge to edge", {1064 - 232, -4}, libreta, area, {1064 - 232, -4}},
      {"over its header: to its left", {1220, -4}, libreta, area, {1064 - 232, -4}},
      {"no room left of it: below", {20, 100}, {0, 0, 400, 440}, area, {20, 440}},
      {"nor below: above", {20, 700}, {0, 100, 400, 812}, area, {20, 42}},
      {"nowhere clear: where it was", {20, 20}, {-20, -20, 1480, 940}, area, {20, 20}},
  };
  for (const auto& c : cases) EXPECT_EQ(pill_clear_of(c.asked, 232, std::span(&c.other, 1), c.area), c.kept) << c.what;
}

// With the meeting reminder's card beside the libreta at the top right, the place left
// of the libreta is the card's: the pill goes below the libreta instead.
TEST(PillGeometry, ThePillKeepsClearOfTheLibretaAndTheReminderBesideIt) {
  const PillArea area{0, 0, 1920, 1080};
  const PillArea libreta{1544, 8, 360, 440};
  const PillArea card{1192, 8, 340, 184};
  const PillArea both[] = {libreta, card};
  EXPECT_EQ(pill_clear_of({1684, -4}, 232, both, area), (PillPoint{1684, 448}));
  // The card alone, at the corner: the pill goes to its left.
  const PillArea corner_card{1564, 8, 340, 184};
  EXPECT_EQ(pill_clear_of({1684, -4}, 232, std::span(&corner_card, 1), area), (PillPoint{1564 - 232, -4}));
}

TEST(PillGeometry, PositionsAreClampedUpToTheOvershootPastEachEdge) {
  const PillArea area{100, 50, 1000, 700};
  const struct {
    const char* what;
    PillArea area;
    PillPoint asked;
    double width;
    PillPoint kept;
  } cases[] = {
      {"inside", area, {400, 300}, 232, {400, 300}},
      {"past the left and top", area, {0, 0}, 232, {88, 38}},
      {"past the right and bottom", area, {2000, 2000}, 232, {880, 704}},
      {"a wide pill", area, {2000, 300}, 344, {768, 300}},
      {"an area narrower than the pill", {100, 50, 150, 700}, {500, 300}, 232, {88, 300}},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_pill_position(c.asked, c.width, c.area), c.kept) << c.what;
}

TEST(PillGeometry, ANewPillGoesToTheTopRightOrWhereItWasRemembered) {
  // 16 from the right and 8 from the top, counting the 12 of overshoot.
  EXPECT_EQ(initial_pill_position(std::nullopt, 232, fallback_pill_area), (PillPoint{1204, -4}));
  EXPECT_EQ(initial_pill_position(std::nullopt, 344, PillArea{1920, 32, 1280, 688}), (PillPoint{2852, 28}));
  EXPECT_EQ(initial_pill_position(PillPoint{300, 200}, 232, fallback_pill_area), (PillPoint{300, 200}));
  // Remembered on a monitor that is gone: brought back onto this one.
  EXPECT_EQ(initial_pill_position(PillPoint{3000, 1200}, 232, fallback_pill_area), (PillPoint{1220, 854}));
}

TEST(PillGeometry, APillRightOfTheCentreKeepsItsRightEdgeWhenItsWidthChanges) {
  const struct {
    double x;
    double from;
    double to;
    double fitted;
  } cases[] = {
      {1204, 232, 344, 1092},  // right half: grows to the left
      {1092, 344, 184, 1252},  // and shrinks to the right
      {100, 232, 344, 100},    // left half: the left edge stays
      {604, 232, 344, 604},    // centred exactly: not right of the centre
  };
  for (const auto& c : cases) EXPECT_EQ(fitted_pill_x(c.x, c.from, c.to, fallback_pill_area), c.fitted) << c.x;
}

TEST(PillGeometry, ThePanelGrowsTowardsTheRoomAndCollapsesBackToThePill) {
  const struct {
    const char* what;
    PillArea area;
    PillPoint anchor;
    bool right;
    bool bottom;
    PillPoint panel;
  } cases[] = {
      {"top left", fallback_pill_area, {100, 100}, false, false, {100, 100}},
      // The panel's right and bottom edges match the pill's (1436, 888).
      {"bottom right corner", fallback_pill_area, {1204, 830}, true, true, {1072, 556}},
      {"top right", fallback_pill_area, {1204, -4}, true, false, {1072, -4}},
      {"an area too small either way", PillArea{0, 0, 300, 250}, {0, 0}, true, true, {-12, -12}},
  };
  for (const auto& c : cases) {
    const PillPanelPlan plan = plan_pill_panel(c.anchor, 232, c.area);
    EXPECT_EQ(plan.expansion, (PillExpansion{c.anchor, c.right, c.bottom})) << c.what;
    EXPECT_EQ(plan.position, c.panel) << c.what;
  }
  // Where the panel stood, the collapsed pill's corner is read back.
  const PillPanelPlan corner = plan_pill_panel({1204, 830}, 232, fallback_pill_area);
  EXPECT_EQ(collapsed_pill_corner(corner.position, corner.expansion, 232), (PillPoint{1204, 830}));
  EXPECT_EQ(collapsed_pill_corner({500, 400}, PillExpansion{{}, false, false}, 232), (PillPoint{500, 400}));
}

}  // namespace
}  // namespace orvane::desktop_windows::commands
