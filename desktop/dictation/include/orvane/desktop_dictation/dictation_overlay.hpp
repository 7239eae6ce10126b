// The dictation overlay: a 320 x 88 window that shows a running dictation's phase, words
// and failures at the anchor the user chose, on the main window's monitor. It never
// takes the keyboard (the text goes to the window the user works in), floats above other
// windows, and is built once: later dictations move and show it again, and the end of a
// session hides it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_dictation::commands {

inline constexpr std::string_view dictation_overlay_label = "dictation-overlay";
inline constexpr int hud_width = 320;
inline constexpr int hud_height = 88;
inline constexpr double hud_margin = 16;

// A work area in logical pixels.
struct HudArea {
  double x = 0;
  double y = 0;
  double width = 1440;
  double height = 900;
};
struct HudOrigin {
  double x = 0;
  double y = 0;
  bool operator==(const HudOrigin&) const = default;
};

// The overlay's top-left point for `anchor` ("top_left" ... "bottom_right"; anything
// else is centred at the top, or at the bottom when it begins with "bottom_"), kept
// inside the area.
HudOrigin hud_origin(std::string_view anchor, const HudArea& area);

// The main window's monitor's work area, else the primary one's, in logical pixels;
// 1440 x 900 at (0, 0) when the shell knows neither.
HudArea hud_area(const desktop_state::Shell& shell);

// Builds the overlay on first use, else moves it and shows it again. Never fails its
// caller: a failure is one line on standard error.
void show_dictation_overlay(desktop_state::Shell& shell, const config::Config& config);

// Hides the overlay, gives back the main window the start hid, and hands the keyboard
// back to the session's target.
void finish_overlay_lifecycle(const DictationServices& services, const std::optional<DictationSession>& session);

// The main window a dictation hid for another application, mapped again where it stood
// and not focused, so the target keeps the keyboard. Does nothing for a session that hid
// nothing.
void restore_main_window(const DictationServices& services, const DictationSession& session);

// At the session's end: the main window given back once, whether or not the overlay is
// still showing its outcome (the stored session then no longer counts it as hidden).
void give_back_main_window(const DictationServices& services);

// cmd_dismiss_dictation_overlay: the session taken and its overlay finished. `seen` is
// the revision of the last snapshot the overlay showed: the overlay dismisses itself a
// moment after an outcome, so its request can arrive once the next dictation started,
// and a request that never saw that start leaves it, its overlay and its hidden main
// window alone. Without `seen` (an overlay that never got a snapshot) the session is
// finished whatever it is.
void dismiss_dictation_overlay(const DictationServices& services, std::optional<std::uint64_t> seen = std::nullopt);

// The anchor nearest the overlay's place: "top_left" ... "bottom_right".
std::string hud_anchor_at(const desktop_state::PhysicalPosition& position, const desktop_state::PhysicalSize& size,
                          const desktop_state::MonitorArea& work);

// cmd_remember_dictation_hud_position: the anchor of the overlay's current place saved
// as `ui.dictation_hud_anchor`, or why not.
std::expected<std::string, DictationCommandError> remember_dictation_hud_position(const DictationServices& services);

}  // namespace orvane::desktop_dictation::commands
