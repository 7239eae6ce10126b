// The libreta's placement rules as tables of frames: clamping into a work area, the
// display a frame belongs to, the conversion of reported monitors, and where a new
// libreta goes beside its anchor; and the context as the page reads it.
#include "orvane/desktop_libreta/libreta_state.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::desktop_libreta::commands {

// Found by the test framework beside the type, so a failed comparison shows the frame.
void PrintTo(const desktop_libreta::commands::LibretaFrame& f, std::ostream* os) {
  *os << "{" << f.x << ", " << f.y << ", " << f.width << ", " << f.height << "}";
}

namespace {

using F = LibretaFrame;

// Two displays side by side: a primary 1440 by 900 with a 25-point top panel, and one
// to its right whose work area has a 40-point panel at the bottom.
const LibretaDisplay left_display{{0, 0, 1440, 900}, {0, 25, 1440, 875}};
const LibretaDisplay right_display{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1040}};
const std::vector<LibretaDisplay> two_displays{left_display, right_display};

TEST(LibretaGeometry, AFrameIsClampedIntoItsWorkArea) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const F work{0, 25, 1440, 875};
  struct Case {
    const char* name;
    F requested;
    F bounds;
    F expected;
  };
  const Case cases[] = {
      {"inside stays", {100, 100, 400, 500}, work, {100, 100, 400, 500}},
      {"too small grows", {100, 100, 10, 10}, work, {100, 100, 320, 300}},
      {"too wide shrinks to 720", {100, 100, 2000, 500}, work, {100, 100, 720, 500}},
      {"too tall shrinks to the work height", {100, 100, 400, 2000}, work, {100, 25, 400, 875}},
      {"past the right edge moves in", {1400, 100, 400, 500}, work, {1040, 100, 400, 500}},
      {"above the work area moves down", {100, 0, 400, 500}, work, {100, 25, 400, 500}},
      {"a narrow work area gives its width", {0, 0, 400, 500}, {10, 0, 300, 900}, {10, 0, 300, 500}},
      {"a short work area gives its height", {0, 0, 400, 500}, {0, 0, 1440, 250}, {0, 0, 400, 250}},
      {"a size that is not a number takes the smallest", {100, 100, nan, nan}, work, {100, 100, 320, 300}},
      {"infinite sizes take their bounds", {100, 25, inf, -inf}, work, {100, 25, 720, 300}},
  };
  for (const Case& c : cases) EXPECT_EQ(clamp_libreta_frame(c.requested, c.bounds), c.expected) << c.name;
}

TEST(LibretaGeometry, TheDefaultFrameIsTheWorkAreasTopRightCorner) {
  EXPECT_EQ(default_libreta_frame(left_display, 360, 440), (F{1440 - 360 - 16, 33, 360, 440}));
  EXPECT_EQ(default_libreta_frame(right_display, 360, 440), (F{1440 + 1920 - 360 - 16, 8, 360, 440}));
  // A work area narrower than the libreta's minimum: the libreta takes its width.
  EXPECT_EQ(default_libreta_frame({{0, 0, 300, 900}, {0, 0, 300, 900}}, 360, 440), (F{0, 8, 300, 440}));
}

TEST(LibretaGeometry, AFrameBelongsToTheDisplayItOverlapsMost) {
  struct Case {
    const char* name;
    F frame;
    const LibretaDisplay& expected;
  };
  const Case cases[] = {
      {"on the left", {100, 100, 400, 400}, left_display},
      {"mostly right", {1340, 100, 400, 400}, right_display},
      {"an equal split goes to the later", {1240, 100, 400, 400}, right_display},
      {"off every display goes to the primary", {-5000, -5000, 400, 400}, left_display},
      {"an empty frame goes to the primary", {2000, 100, 0, 0}, left_display},
  };
  for (const Case& c : cases) EXPECT_EQ(display_for_frame(c.frame, two_displays), c.expected) << c.name;
  EXPECT_EQ(display_for_frame({0, 0, 1, 1}, {}), std::nullopt);

  EXPECT_EQ(display_under({1500, 10}, two_displays), right_display);
  EXPECT_EQ(display_under({1440, 0}, two_displays), right_display);
  EXPECT_EQ(display_under({-1, 10}, two_displays), left_display);
}

TEST(LibretaGeometry, ReportedMonitorsBecomePointsWithThePrimaryFirst) {
  // A 2x display reported second but primary, and a 1x one beside it.
  const desktop_state::DisplayArea reported[] = {
      {{0, 0, 1920, 1080, 1.0}, {0, 0, 1920, 1040, 1.0}, false},
      {{1920, 0, 2880, 1800, 2.0}, {1920, 50, 2880, 1750, 2.0}, true},
  };
  const auto displays = libreta_displays(reported);
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0], (LibretaDisplay{{960, 0, 1440, 900}, {960, 25, 1440, 875}}));
  EXPECT_EQ(displays[1], (LibretaDisplay{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}));
  EXPECT_EQ(libreta_displays({}), (std::vector<LibretaDisplay>{{{0, 0, 1440, 900}, {0, 0, 1440, 900}}}));
}

TEST(LibretaGeometry, ANewLibretaGoesBesideItsAnchorOrToTheCorner) {
  const F beside_room{100, 100, 800, 600};
  const F no_room{300, 100, 900, 600};
  const F maximized{0, 25, 1440, 875};
  const F full_screen_call{1440, 0, 1920, 1080};
  struct Case {
    const char* name;
    bool from_recording;
    bool anchor_flag;
    std::optional<F> main_window;
    std::optional<F> call_window;
    std::optional<F> frame;
    bool focus;
    std::optional<F> remembered;
  };
  const F corner{1064, 33, 360, 440};
  const F cursor_corner{1440 + 1920 - 376, 8, 360, 440};  // the cursor is on the right display
  const Case cases[] = {
      {"a note beside the main window", false, true, beside_room, {}, F{912, 100, 360, 440}, true, {}},
      {"a note not from the main window ignores it", false, false, beside_room, {}, cursor_corner, true, {}},
      {"no room on the right goes left", false, true, {{500, 100, 900, 600}}, {}, F{128, 100, 360, 440}, true, {}},
      {"no room either side goes to the corner", false, true, no_room, {}, corner, true, {}},
      {"a maximized main window gives the corner", false, true, maximized, {}, corner, true, {}},
      {"a hidden main window gives the cursor's display", false, true, {}, {}, cursor_corner, true, {}},
      {"a recording opens beside the main window", true, false, beside_room, {}, F{912, 100, 360, 440}, true, {}},
      {"a call beside its meeting window, unfocused", true, true, beside_room, {{100, 100, 800, 600}},
       F{912, 100, 360, 440}, false, {}},
      {"a full-screen call starts folded", true, true, beside_room, full_screen_call, {}, false, cursor_corner},
      {"a call without its window is placed unfocused", true, true, beside_room, {}, cursor_corner, false, {}},
  };
  for (const Case& c : cases) {
    LibretaPlacementInput in{two_displays, {2000, 500}, 360, 440, c.from_recording, c.anchor_flag, c.main_window,
                             c.call_window};
    const LibretaPlacement placed = plan_libreta_placement(in);
    EXPECT_EQ(placed.frame, c.frame) << c.name;
    EXPECT_EQ(placed.focus, c.focus) << c.name;
    EXPECT_EQ(placed.remembered, c.remembered) << c.name;
  }
}

// The meeting reminder's card (340 x 184 inside its window) at the corner the libreta
// opens at: the libreta goes to its left, else below it.
TEST(LibretaGeometry, ANewLibretaStepsAsideFromTheReminderOnScreen) {
  const F work = left_display.work;
  const F corner = default_libreta_frame(left_display, 360, 440);
  const F card{1440 - 356, 33, 340, 184};
  struct Case {
    const char* name;
    F frame;
    std::vector<F> cards;
    F expected;
  };
  const Case cases[] = {
      {"no card", corner, {}, corner},
      {"a card elsewhere", corner, {{40, 500, 340, 184}}, corner},
      {"the card at the corner: to its left", corner, {card}, {1440 - 356 - 12 - 360, 33, 360, 440}},
      {"no room to its left: below it", {0, 25, 360, 440}, {{20, 30, 340, 184}}, {0, 30 + 184 + 12, 360, 440}},
  };
  for (const Case& c : cases) EXPECT_EQ(libreta_clear_of(c.frame, c.cards, work), c.expected) << c.name;
}

TEST(LibretaGeometry, AnUnusableFinishedSizeGivesTheDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<std::array<double, 2>> saved;
    std::array<double, 2> expected;
  };
  const Case cases[] = {{std::nullopt, {520, 620}},
                        {std::array<double, 2>{0, 500}, {520, 620}},
                        {std::array<double, 2>{nan, 500}, {520, 620}},
                        {std::array<double, 2>{600, 700}, {600, 700}}};
  for (const Case& c : cases) {
    config::UiConfig ui;
    ui.libreta_finished_size = c.saved;
    EXPECT_EQ(libreta_finished_size(ui), c.expected);
    ui.libreta_size = c.saved;
    const std::array<double, 2> open = c.saved == c.expected ? c.expected : std::array<double, 2>{360, 440};
    EXPECT_EQ(ui.libreta_open_size(), open);
  }
}

TEST(LibretaContextSlot, TheContextIsWrittenInItsOrderAndItsPathFilledLater) {
  set_libreta_state(std::nullopt);
  EXPECT_FALSE(set_libreta_note_path("/m/a.md"));
  EXPECT_EQ(libreta_state(), std::nullopt);

  const std::uint64_t first = next_libreta_generation();
  EXPECT_GT(next_libreta_generation(), first);
  LibretaContext context{"recording", std::nullopt, std::nullopt, "Weekly sync", {"Ana"}, "Zoom", true, false, 7};
  set_libreta_state(context);
  EXPECT_TRUE(set_libreta_note_path("/m/a.md"));
  EXPECT_TRUE(set_libreta_folded(true));
  EXPECT_EQ(json::dump(json::write(*libreta_state())),
            R"({"kind":"recording","path":"/m/a.md","spaceId":null,"title":"Weekly sync","attendees":["Ana"],)"
            R"("app":"Zoom","fromCall":true,"folded":true,"generation":7})");
  set_libreta_state(std::nullopt);
}

}  // namespace
}  // namespace orvane::desktop_libreta::commands
