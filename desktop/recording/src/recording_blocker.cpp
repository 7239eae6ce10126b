// The recording start blocker over the application's flags and the data directory's
// pid files, and the withdrawal of the refusals it and its kin gave.
#include "orvane/desktop_recording/recording_blocker.hpp"

#include <algorithm>

#include "orvane/base/captures.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_state/notification_copy.hpp"

namespace orvane::desktop_recording::shortcut_manager {

std::optional<std::string> recording_blocker(const desktop_state::AppState& state) {
  // A start under way is the claim of the capture: it counts as recording.
  if (state.recording_active->load() || state.recording_starting->load() ||
      desktop_main::commands::live_recording_owner())
    return "Already recording";
  if (state.live_transcript_active->load()) return "Live transcript in progress \u2014 stop it first";
  if (state.voice_session_active->load()) return "Voice is running \u2014 close it first";
  if (state.dictation_active->load()) return "Dictation in progress \u2014 stop it first";
  // What another process runs, `recording.pid` aside: the claim settles two recordings.
  if (auto other = capture_elsewhere(base::captures::Capture::Desktop,
                                     {.recording = {},
                                      .live_transcript = "Live transcript in progress \u2014 stop it first",
                                      .dictation = "Dictation in progress \u2014 stop it first",
                                      .voice = "Voice is running \u2014 close it first"}))
    return other;
  if (state.update_installing->load()) return "Pellum is installing an update. Try again when it finishes.";
  return std::nullopt;
}

}  // namespace orvane::desktop_recording::shortcut_manager

namespace orvane::desktop_recording::commands {

void withdraw_recording_refusals() {
  desktop_state::commands::withdraw_notices([](std::string_view, std::string_view body) {
    return std::ranges::find(recording_runs_refusals, body) != recording_runs_refusals.end();
  });
}

bool update_needs_attention(const desktop_state::AppState& state) {
  if (state.pending_update->get().has_value()) return true;
  const auto phase = state.update_progress->get().phase;
  return phase == desktop_state::commands::UpdatePhase::ready || phase == desktop_state::commands::UpdatePhase::error;
}

}  // namespace orvane::desktop_recording::commands
