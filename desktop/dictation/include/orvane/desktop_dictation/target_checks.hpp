// The pure checks around a dictation's target: whether the user moved on to another
// application or window, whether a focus read failed only because the application
// exposes no focused element, whether the front is still the target right before a
// paste, and what is said when our own window has no text field. Every check compares
// the window as well as the application: another window of the same program is another
// destination, and text typed there is text in the wrong place.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_dictation/insertion_error.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"

namespace orvane::desktop_dictation::text_insertion {

// Why a focus capture failed (its `FocusDiagnostics` reason and errors, or
// "target_missing", "native_guard_failed").
struct FocusFailure {
  std::string reason;
  std::optional<std::int32_t> ax_error = std::nullopt;
  std::optional<std::int32_t> initial_ax_error = std::nullopt;
  std::optional<std::int32_t> manual_accessibility_error = std::nullopt;
  bool operator==(const FocusFailure&) const = default;
};

inline constexpr std::string_view app_changed_on_clipboard = "app changed, text is on the clipboard";

// Changed when either is unknown, when they differ by identifier, process or window;
// not changed while our own application is in front (its overlay or window).
bool destination_changed(const std::optional<desktop_state::text_insertion::TargetContext>& target,
                         const std::optional<desktop_state::text_insertion::TargetContext>& current,
                         std::string_view own_bundle_id);

// True only when the same process, identifier and window (none of them ours) are still
// in front and both focus reads failed for want of a focused element. A capture that
// succeeded (none) makes it false.
bool focus_merely_unavailable(const std::optional<FocusFailure>& start, const std::optional<FocusFailure>& now,
                              const std::optional<desktop_state::text_insertion::TargetContext>& target,
                              const std::optional<desktop_state::text_insertion::TargetContext>& current,
                              std::string_view own_bundle_id);

// Run right before the paste keystroke: the front must be the expected process,
// identifier and window, each as far as the target names it.
std::expected<void, InsertionError> check_paste_target(
    const std::optional<desktop_state::text_insertion::TargetContext>& expected,
    const std::optional<desktop_state::text_insertion::TargetContext>& current);

// Given the own-window field check: nothing when a field has the focus, else the sentence.
std::optional<std::string> no_text_field_message(const std::expected<bool, InsertionError>& own_field);

}  // namespace orvane::desktop_dictation::text_insertion
