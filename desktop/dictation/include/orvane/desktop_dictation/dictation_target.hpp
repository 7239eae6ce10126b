// The dictation's target: the application and window in front when dictation began (the
// pending target taken at the key press, or one read at the start), its focused field,
// the focus log that lets a misdirected text be traced, and giving the focus back to the
// target's window before text is delivered, unless the user has moved on meanwhile.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_dictation/field_runner.hpp"
#include "orvane/desktop_dictation/target_checks.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/platform/window_probe.hpp"

namespace orvane::desktop_dictation::commands {

using desktop_state::text_insertion::TargetContext;

using PendingTargetSlot = desktop_state::Guarded<std::optional<desktop_state::PendingDictationTarget>>;

// The start uses a pending target at most this old.
inline constexpr std::chrono::seconds pending_target_max_age{5};

inline constexpr std::string_view focus_log_file = "dictation-focus-debug.jsonl";
inline constexpr std::string_view focus_frontmost_marker = "dictation-focus-frontmost.enabled";

// Reads the frontmost application and stores it as the pending target, replacing any
// older one; logs "pending_target_captured" with how long the read took.
void capture_pending_dictation_target(platform::desktop_context::WindowProbe& probe, PendingTargetSlot& slot);

// Appends one line to the focus log in the data directory. The file is owner-only
// (0600, its folders 0700), opened without following a link and only when it is our
// own regular file; any failure is dropped: the log never fails its caller. The
// current front is added when ORVANE_DICTATION_FOCUS_FRONTMOST is "true", "TRUE",
// "yes", "YES" or "1", or the marker file exists in the data directory.
void log_dictation_focus(platform::desktop_context::WindowProbe& probe, std::string_view step,
                         const std::optional<desktop_state::text_insertion::TargetContext>& target,
                         std::optional<bool> main_window_hidden, std::optional<std::string_view> note);

// The target's focused field, or why there is none.
using FocusCapture = std::expected<dictation_field::FocusedTarget, text_insertion::FocusFailure>;

// Captures the target's focused element ("focus_capture") and logs the step
// "dictation_focus_capture" with its reason and errors.
FocusCapture capture_target_focus(const dictation_field::FieldRunner& runner,
                                  const std::optional<desktop_state::text_insertion::TargetContext>& target);

// Whether the caret still stands at the end of the captured field ("focus_end_check").
bool caret_at_field_end(const dictation_field::FieldRunner& runner, const dictation_field::FocusedTarget& focus);

struct RestoreServices {
  platform::desktop_context::WindowProbe* probe = nullptr;
  std::string own_bundle_id;
  // Runs a script in the page of the program's window `window` (failures ignored).
  std::function<void(std::string_view window, std::string_view script)> run_in_window;
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds) {};
  std::chrono::milliseconds activation_wait{500};
  // The program's window whose focused element a dictation into the program remembered.
  std::shared_ptr<desktop_state::Guarded<std::string>> own_window =
      std::make_shared<desktop_state::Guarded<std::string>>("main");
};

inline constexpr std::chrono::milliseconds restore_settle{120};
inline constexpr std::string_view remember_focus_script =
    "window.__orvaneDictationFocusTarget = document.activeElement;";
inline constexpr std::string_view refocus_script =
    "(() => { const target = window.__orvaneDictationFocusTarget; if (target?.isConnected && typeof target.focus "
    "=== 'function') target.focus({ preventScroll: true }); })();";

// Brings the target's window back to the front unless the user moved to another
// application or window meanwhile; logs what it did and never fails its caller.
// Before a dictation into the program itself: its window with the focus (the main
// window when none says so) remembers its focused element, which `restore_target_focus`
// focuses again once the text is in.
void remember_own_focus(const desktop_state::Shell& shell, const RestoreServices& services);

void restore_target_focus(const RestoreServices& services,
                          const std::optional<desktop_state::text_insertion::TargetContext>& target);

}  // namespace orvane::desktop_dictation::commands
