// What the floating note window ("libreta") shows, where it was when it was folded
// into the recording pill, and the rules that size and place it on the user's
// displays. Frames are logical points (physical pixels over the display's scale), the
// origin at the desktop's top-left, y downwards. The window steps that use them are in
// `libreta_window.hpp`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_libreta::commands {

struct LibretaFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LibretaFrame&) const = default;
};

struct LibretaPoint {
  double x = 0;
  double y = 0;
};

// A display's frame and the part panels and docks leave free, in points.
struct LibretaDisplay {
  LibretaFrame frame;
  LibretaFrame work;
  bool operator==(const LibretaDisplay&) const = default;
};

struct LibretaContext {
  // "note" (a note the user opened) or "recording" (the note beside a recording).
  std::string kind = "note";
  // Set once the page has created the note.
  std::optional<std::string> path{};
  std::optional<std::string> space_id{};
  std::optional<std::string> title{};
  std::vector<std::string> attendees{};
  // The call application's display name.
  std::optional<std::string> app{};
  bool from_call = false;
  bool folded = false;
  std::uint64_t generation = 0;
  bool operator==(const LibretaContext&) const = default;

  // {kind, path, spaceId, title, attendees, app, fromCall, folded, generation}, every key
  // present; the command answers null when there is no context.
  static const json::Record<LibretaContext>& json_record();
};

// The next identity of a context; the first is 1.
std::uint64_t next_libreta_generation();

// The process's one context slot: read as a copy, replaced whole.
std::optional<LibretaContext> libreta_state();
void set_libreta_state(std::optional<LibretaContext> context);
// Sets `folded` of the stored context; false when there is none.
bool set_libreta_folded(bool folded);
// Fills in the note's path; false (and nothing changed) without a context.
bool set_libreta_note_path(const std::string& path);

// Where the libreta was, or would have been, when it was folded; kept for the process.
std::optional<LibretaFrame> remembered_libreta_frame();
void remember_libreta_frame(const LibretaFrame& frame);

inline constexpr double libreta_min_width = 320;
inline constexpr double libreta_min_height = 300;
inline constexpr double libreta_max_width = 720;
inline constexpr double libreta_finished_width = 520;
inline constexpr double libreta_finished_height = 620;

// The saved finished size when both numbers are finite and positive, else 520 by 620.
std::array<double, 2> libreta_finished_size(const config::UiConfig& ui);

// The size kept within [320, 720] wide and [300, work height] high, both shrinking to a
// smaller work area; the corner kept inside `bounds`.
LibretaFrame clamp_libreta_frame(const LibretaFrame& requested, const LibretaFrame& bounds);
// The top-right corner of the display's work area, 16 points from the right and 8
// from the top.
LibretaFrame default_libreta_frame(const LibretaDisplay& display, double width, double height);
// The display the frame overlaps most (a later one winning a tie), else the first; none
// for an empty list.
std::optional<LibretaDisplay> display_for_frame(const LibretaFrame& frame, std::span<const LibretaDisplay> displays);
// The first display holding the point, else the first display. The list is not empty.
const LibretaDisplay& display_under(const LibretaPoint& point, std::span<const LibretaDisplay> displays);

// Monitors as the shell reports them (physical pixels, each with its scale and work
// area), in points; the primary first. An empty report gives one 1440 by 900 display.
std::vector<LibretaDisplay> libreta_displays(std::span<const desktop_state::DisplayArea> reported);

// `frame` moved off the floating cards on screen (the meeting reminder's) that it would
// cover: left of the first it meets at the same height, else below it, 12 points away
// and kept inside `work`; `frame` when it meets none or no place is clear of them all.
LibretaFrame libreta_clear_of(const LibretaFrame& frame, std::span<const LibretaFrame> cards,
                              const LibretaFrame& work);

// Where a new libreta goes. `main_window`: the main window's frame when it counts as
// an anchor (shown, not minimized, its frame read); `call_window`: the meeting
// window's frame when known.
struct LibretaPlacementInput {
  std::vector<LibretaDisplay> displays;  // not empty
  LibretaPoint cursor;
  double width = 360;
  double height = 440;
  bool from_recording = false;
  // A new note's `fromMain`, a recording's `fromCall`.
  bool anchor_flag = false;
  std::optional<LibretaFrame> main_window;
  std::optional<LibretaFrame> call_window;
};
struct LibretaPlacement {
  // The window's frame; none when a call recording starts folded without a window.
  std::optional<LibretaFrame> frame;
  bool focus = true;
  // Stored as the remembered frame when the call starts folded.
  std::optional<LibretaFrame> remembered;
};
LibretaPlacement plan_libreta_placement(const LibretaPlacementInput& input);

}  // namespace orvane::desktop_libreta::commands
