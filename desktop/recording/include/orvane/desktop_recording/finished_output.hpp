// The finished output: a processed capture's outcome kept in the application state's
// latest-output slot, announced once with a desktop notice, taken back when the page
// dismisses it. The slot holds one record, replaced whole.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/capture_slots.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_dispatch {
class Rows;
}

namespace orvane::desktop_recording::commands {

// What announcing an output uses besides the slot.
struct NoticeContext {
  // Posts a desktop notice (commands::notify); nothing is shown while unset.
  std::function<void(std::string_view title, std::string_view body)> notify;
  // The completion-notification switch; unset counts as on.
  desktop_state::Flag completion_notifications;
  // Whether the main window is shown and has the focus; unset, or a window that cannot
  // be asked, counts as not.
  std::function<bool()> main_window_focused;
  // The first-artifact milestone, given the saved output's path; skipped while unset.
  std::function<void(const std::filesystem::path& output)> record_first_artifact;
};

// The notice context over the application state: the completion switch and the
// first-artifact milestone in `activation-state.json`.
NoticeContext notice_context_for(const desktop_state::AppState& state,
                                 std::function<void(std::string_view title, std::string_view body)> notify,
                                 std::function<bool()> main_window_focused);

// Whether the window "main" is shown and has the focus; a shell that cannot tell, or
// none, answers no.
bool main_window_in_front(const desktop_state::Shell* shell);

// Posts the output's notice unless the switch is off, the outcome is "empty" or the
// main window is shown and focused: its title, and "Your notes are ready." for a saved
// note, else its own text.
void notify_notes_ready(const NoticeContext& context, const desktop_state::LatestOutput& output);

// Records `output` in the slot and announces it. An output naming a note ("md" in any
// case) goes only while the note's mutation lock can be taken and the note exists, the
// lock held until the notice is posted, so a note being retired is never offered. True
// when it was recorded.
bool announce_finished_output(desktop_state::Guarded<std::optional<desktop_state::LatestOutput>>& slot,
                              const std::optional<desktop_state::LatestOutput>& output, const NoticeContext& context);

// Removes and returns the record when `expected_path` is absent or is its path byte for
// byte; otherwise the slot is left alone.
std::optional<desktop_state::LatestOutput> take_latest_output(
    desktop_state::Guarded<std::optional<desktop_state::LatestOutput>>& slot,
    const std::optional<std::string>& expected_path);

// `cmd_clear_latest_output`: takes the record and marks its job's notice dismissed (the
// record's job id, else a "job-" stem whose job produced exactly that path). A job
// that cannot be marked is reported on standard error only.
void clear_latest_output(desktop_state::Guarded<std::optional<desktop_state::LatestOutput>>& slot,
                         const std::optional<std::string>& expected_path);

// "cmd_clear_latest_output" {expectedPath?} -> null.
void bind_latest_output_rows(desktop_dispatch::Rows& rows);

}  // namespace orvane::desktop_recording::commands
