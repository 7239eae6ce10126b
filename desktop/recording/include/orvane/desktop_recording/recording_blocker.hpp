// Whether anything already running forbids a new recording: one short sentence naming
// what is in the way, or none. Every recording start asks it before it changes any
// shared state; the two related queries of the same family sit beside it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_recording::shortcut_manager {

// The first obstacle, in this order: a recording (this application's flag, a start
// under way, or a live `recording.pid`), a live transcript, a voice session, a
// dictation (the flag or a live `dictation.pid`), a sensitive meeting, an update being
// installed. Read without a common lock, so the answer may be outdated a moment later;
// the recording's claim of `recording.pid` settles a race between two starts.
std::optional<std::string> recording_blocker(const desktop_state::AppState& state);

}  // namespace orvane::desktop_recording::shortcut_manager

namespace orvane::desktop_recording::commands {

// What the starts refuse with while a recording runs or starts (a second recording, a
// dictation, a live transcript, an update's install): a notice that says so is true only
// until the recording ends.
inline constexpr std::array<std::string_view, 5> recording_runs_refusals = {
    "Already recording",
    "Recording in progress \u2014 stop recording before dictating",
    "Recording already in progress \u2014 it already includes a live transcript",
    "Pellum is recording. Stop the recording, then install the update.",
    "A recording is starting. Wait a moment and try again.",
};

// Takes back every notice that gave one of those refusals: the recording they named has
// ended.
void withdraw_recording_refusals();

// The meeting-delete gate's refusal while captures run.
inline constexpr std::string_view meeting_delete_refusal = "Wait until recording and processing finish to delete this.";

// Whether the tray should mark its icon for the updater: an offered version is
// remembered, or an install is waiting for a restart ("ready") or failed ("error").
bool update_needs_attention(const desktop_state::AppState& state);

}  // namespace orvane::desktop_recording::commands
