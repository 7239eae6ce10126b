// The notebook window's records with every key, and its frame: the size kept between
// its bounds (each cut to the work area) and the window in the area's top right corner.
#include "orvane/desktop/notebook_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop::commands {
namespace {

TEST(NotebookRecords, EveryKeyInOrderAndAbsentValuesNull) {
  EXPECT_EQ(json::dump(json::write(LibretaState{})), R"({"open":false,"path":null,"kind":null,"folded":false})");
  EXPECT_EQ(json::dump(json::write(LibretaState{true, "/m/a.md", "meeting", true})),
            R"({"open":true,"path":"/m/a.md","kind":"meeting","folded":true})");

  LibretaContext context{"note", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, false, false, 0};
  EXPECT_EQ(json::dump(json::write(context)), R"({"kind":"note","path":null,"spaceId":null,"title":null,)"
                                              R"("attendees":[],"app":null,"fromCall":false,"folded":false,)"
                                              R"("generation":0})");
  context = {"recording", "/m/b.md", "sp-1", "Sync", {"Ada", "Bo"}, "zoom.us", true, true, 18446744073709551615u};
  EXPECT_EQ(json::dump(json::write(context)),
            R"({"kind":"recording","path":"/m/b.md","spaceId":"sp-1","title":"Sync","attendees":["Ada","Bo"],)"
            R"("app":"zoom.us","fromCall":true,"folded":true,"generation":18446744073709551615})");
  EXPECT_EQ(json::dump(json::write(std::optional<LibretaContext>())), "null");
}

TEST(NotebookFrame, SizeWithinBoundsInTheTopRightCorner) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    double width, height;
    LogicalRect area;
    LogicalRect frame;
  } cases[] = {
      {"the usual request", 400, 600, {0, 25, 1440, 875}, {1024, 33, 400, 600}},
      {"too wide", 900, 600, {0, 0, 1440, 900}, {704, 8, 720, 600}},
      {"too narrow", 200, 600, {0, 0, 1440, 900}, {1104, 8, 320, 600}},
      {"an area under 320 wide", 400, 600, {0, 0, 300, 900}, {-16, 8, 300, 600}},
      {"too tall", 400, 2000, {0, 0, 1440, 900}, {1024, 8, 400, 900}},
      {"too short", 400, 100, {0, 0, 1440, 900}, {1024, 8, 400, 300}},
      {"too short in an area under 300 high", 400, 100, {0, 0, 1440, 250}, {1024, 8, 400, 250}},
      {"a second display", 400, 600, {1440, -200, 1920, 1080}, {2944, -192, 400, 600}},
      {"a fractional request", 400.5, 600.25, {0, 0, 1440, 900}, {1023.5, 8, 400.5, 600.25}},
      {"not a number", nan, nan, {0, 0, 1440, 900}, {1104, 8, 320, 300}},
      {"infinite", inf, -inf, {0, 0, 1440, 900}, {704, 8, 720, 300}},
  };
  for (const auto& c : cases) EXPECT_EQ(libreta_frame(c.width, c.height, c.area), c.frame) << c.what;
}

}  // namespace
}  // namespace orvane::desktop::commands
