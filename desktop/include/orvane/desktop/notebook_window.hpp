// What the notebook window ("libreta") page asks about itself: the window state (open,
// on which note, folded) and the note's context (kind, meeting or space, attendees,
// call application), written as compact text with every key present; and the rule that
// gives the window its frame from a requested size and the work area of a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::desktop::commands {

// {open, path, kind, folded}
struct LibretaState {
  bool open = false;
  std::optional<std::string> path;
  std::optional<std::string> kind;
  bool folded = false;

  static const json::Record<LibretaState>& json_record();
};

// {kind, path, spaceId, title, attendees, app, fromCall, folded, generation}; the
// command answers null when there is no context.
struct LibretaContext {
  std::string kind;
  std::optional<std::string> path;
  std::optional<std::string> space_id;
  std::optional<std::string> title;
  std::vector<std::string> attendees;
  std::optional<std::string> app;
  bool from_call = false;
  bool folded = false;
  std::uint64_t generation = 0;

  static const json::Record<LibretaContext>& json_record();
};

// A rectangle in logical points: a display's work area or a window's frame.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalRect&) const = default;
};

// The notebook's frame for a requested size: the width kept between 320 and 720 and
// the height between 300 and the area's height (each bound cut to the area), placed
// in the area's top right corner, 16 points from its right edge and 8 below its top.
// A request that is not a number takes the smallest size.
LogicalRect libreta_frame(double width, double height, const LogicalRect& work_area);

}  // namespace orvane::desktop::commands
