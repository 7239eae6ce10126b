// The Coach surface: the commands that start, pause, resume, stop and query a Coach
// session from the desktop, the nudge's dismissal, the switch for important-nudge
// alerts, and the changes of the surface state the worker makes. Every change is
// broadcast as `copilot:state` after the state's lock is released; a failed emit is
// dropped. The session runs on its worker (coach_worker.hpp); the session files are the
// meeting copilot's (`copilot_coach::control`), shared with `pellum coach`.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/timefmt.hpp"
#include "orvane/copilot_coach/battle_card.hpp"
#include "orvane/copilot_coach/clock.hpp"
#include "orvane/copilot_coach/model.hpp"
#include "orvane/desktop_coach/coach_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/coach_surface_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/live/session_report.hpp"

namespace orvane::config {
struct Config;
struct CopilotConfig;
}  // namespace orvane::config

namespace orvane::copilot_coach {
class CopilotRunner;
}

namespace orvane::desktop_coach::commands {

inline constexpr std::string_view default_meeting_goal =
    "Help me move this meeting toward clear decisions, owners, and next steps.";

// What the Coach commands and its worker use of the running program. Every member but
// `state` may be left unset: its step is skipped, or the default named takes its place.
struct CoachServices {
  std::shared_ptr<desktop_state::AppState> state;
  // The running shell (events, the HUD); null before the loop runs.
  std::function<desktop_state::Shell*()> shell;
  // The settings file; unset: the default one.
  std::shared_ptr<const desktop_state::Settings> settings;
  // The tray, its menu, the call prompt and the recording pill follow the Coach.
  std::function<void()> refresh_capture_indicators;
  // A desktop notification (title, body).
  std::function<void(std::string_view title, std::string_view body)> notify;
  // Whose capture the shared live event cursor follows, in one sentence; unset: the
  // meeting copilot's own listening summary.
  std::function<std::string()> attachment_message;
  // Whether a recording or a live transcript runs now; unset: whether `recording.pid`
  // or `live-transcript.pid` names a live owner.
  std::function<bool()> capture_running;
  // The live transcript's session report; unset: read from the data directory.
  std::function<live::live_transcript::LiveSessionStatus()> live_status;
  // ---- The worker's ----
  // The coach model; unset: the local model server's, from the `copilot` section.
  std::function<std::shared_ptr<const copilot_coach::CopilotModel>(const config::CopilotConfig&)> make_model;
  // The pre-meeting brief for a goal; unset: assembled from the user's library.
  std::function<std::expected<copilot_coach::BattleCard, copilot_coach::BattleCardError>(const config::Config&,
                                                                                         std::string_view goal)>
      battle_card;
  // The clock of the loop and the engine, and the loop's pause; unset: the system
  // clock and a real sleep.
  std::shared_ptr<const copilot_coach::CopilotClock> clock;
  std::function<void(std::chrono::milliseconds)> sleep;
  // After each pass, the engine as it stands (its health, its latency records).
  std::function<void(const copilot_coach::CopilotRunner& engine)> after_pass;
  // Where the worker runs; unset: a new detached thread.
  std::function<void(std::function<void()> body)> spawn;
};

using CoachAnswer = std::expected<desktop_state::CopilotSurfaceState, CoachError>;

// ---- The state's rules ----

// The sentence of each state; Listening asks `attachment`, Degraded shows the limitation.
std::string coach_state_detail(copilot::CopilotState state, std::string_view model,
                               const std::optional<std::string>& limitation,
                               const std::function<std::string()>& attachment);

// "Paused" while paused; "Degraded" for a Listening engine with a limitation; else the
// engine's own state.
copilot::CopilotState effective_coach_state(copilot::CopilotState engine, bool paused,
                                            const std::optional<std::string>& limitation);

void set_coach_arming(desktop_state::CopilotSurfaceState& s, std::string goal, std::string_view model, bool critical);
// Applies the Off state under the lock, emits it and answers the copy.
desktop_state::CopilotSurfaceState set_coach_off(const CoachServices& services, bool critical);

// The worker's changes, under the lock; each answers the copy to emit.
desktop_state::CopilotSurfaceState apply_coach_nudge(const CoachServices& services, const copilot::Nudge& nudge,
                                                     const std::optional<std::string>& history_limitation);
// A state change the engine reported: the nudge leaves when the engine is Off or the
// nudge has expired at `now`.
desktop_state::CopilotSurfaceState apply_coach_state_change(const CoachServices& services, copilot::CopilotState engine,
                                                            bool paused, const std::optional<std::string>& limitation,
                                                            std::string_view model, const base::timefmt::DateTime& now);
// A health change: the nudge stays only while the health says Nudge.
desktop_state::CopilotSurfaceState apply_coach_health(const CoachServices& services, copilot::CopilotState engine,
                                                      bool paused, const std::optional<std::string>& limitation,
                                                      std::string_view model);
// Arming, the history read: "Meeting context ready. Warming the local {} model…".
desktop_state::CopilotSurfaceState apply_coach_context_ready(const CoachServices& services, std::string_view model,
                                                             const std::optional<std::string>& history_limitation);
// A failed suggestion: Degraded, with `limitation` as detail and limitation.
desktop_state::CopilotSurfaceState apply_coach_degraded(const CoachServices& services, const std::string& limitation);

// Sends the state as `copilot:state` to every window.
void emit_coach_state(const CoachServices& services, const desktop_state::CopilotSurfaceState& state);

// The session's end, once, on every path out of the worker: flags cleared, Off
// emitted, the HUD closed on the main thread, the indicators refreshed.
void finish_coach_session(const CoachServices& services);

// ---- The commands ----

desktop_state::CopilotSurfaceState coach_surface_status(const CoachServices& services);
// Starts a session (the worker on `spawn`), or reopens the HUD when one runs.
CoachAnswer start_copilot_surface(const CoachServices& services, std::optional<std::string> goal);
CoachAnswer pause_copilot_surface(const CoachServices& services);
CoachAnswer resume_copilot_surface(const CoachServices& services);
CoachAnswer stop_copilot_surface(const CoachServices& services);
desktop_state::CopilotSurfaceState dismiss_copilot_nudge(const CoachServices& services);
CoachAnswer set_copilot_critical_notifications(const CoachServices& services, bool enabled);

}  // namespace orvane::desktop_coach::commands
