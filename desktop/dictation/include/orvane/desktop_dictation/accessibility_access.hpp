// Text insertion's small operations on other applications: the frontmost application
// as a `TargetContext` (with its window), bringing a captured window back to the front,
// the own-window field check with its one retry, and the paste keystroke aimed at one
// window. On Linux the frontmost application is the X11 active window, activation is an
// EWMH request to the window manager, and the keystroke goes through XTest only while
// the captured window is still the active one. Higher layers decide what a failure means.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/desktop_dictation/insertion_error.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/window_probe.hpp"

namespace orvane::desktop_dictation::text_insertion {

// "{label}: {the first 120 characters of text}", for the field values a diagnostic quotes.
std::string detail_excerpt(std::string_view label, std::string_view text);

// Whether this process is frontmost or the front cannot be told (true), else the
// frontmost process id.
std::pair<bool, std::int32_t> frontmost_check(platform::desktop_context::WindowProbe& probe);

// The frontmost application and its active window; none when it cannot be read.
std::optional<desktop_state::text_insertion::TargetContext> target_identity(
    platform::desktop_context::WindowProbe& probe);

// How long an activation is given to take effect: the window manager may decline.
inline constexpr std::chrono::milliseconds activation_wait{500};

// Asks for the target's window to become the active one and looks again until it is.
std::expected<void, InsertionError> focus_target_app(platform::desktop_context::WindowProbe& probe,
                                                     const desktop_state::text_insertion::TargetContext& target,
                                                     std::chrono::milliseconds wait = activation_wait);

// focus_target_app with the sentence shown to the user on any failure.
std::expected<void, InsertionError> focus_captured_app(platform::desktop_context::WindowProbe& probe,
                                                       const desktop_state::text_insertion::TargetContext& target);

// Whether a text field of our own window has the focus (asked through its page), or
// the reason it could not be asked.
using OwnFieldCheck = std::function<std::expected<bool, InsertionError>()>;

// True at once when the check says so; otherwise 60 ms later the answer of one more.
std::expected<bool, InsertionError> self_target_field_check_with_retry(const OwnFieldCheck& check);

// Types the paste keystroke into the captured window: the target must name a process
// and a window, accessibility and key posting must be available, the frontmost
// application must still be the target (`check_paste_target`), and the layer types
// only while that window is active and no modifier is held.
std::expected<void, InsertionError> paste_into_target_process(
    platform::accessibility::Accessibility& layer, platform::desktop_context::WindowProbe& probe,
    const std::optional<desktop_state::text_insertion::TargetContext>& target, platform::accessibility::PasteKeys keys);

// A history entry pasted into the pending target: into our own window only when one of
// its text fields has the focus (else the copy sentence), elsewhere as above.
std::expected<void, InsertionError> paste_pending_into_target(
    platform::accessibility::Accessibility& layer, platform::desktop_context::WindowProbe& probe,
    const desktop_state::text_insertion::TargetContext& target, const OwnFieldCheck& own_field,
    platform::accessibility::PasteKeys keys);

}  // namespace orvane::desktop_dictation::text_insertion
