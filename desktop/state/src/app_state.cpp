// The application state's starting values, taken from the settings loaded at start-up.
#include "orvane/desktop_state/app_state.hpp"

#include "orvane/config/config.hpp"

namespace orvane::desktop_state {
namespace {

Flag flag(bool value = false) { return std::make_shared<std::atomic<bool>>(value); }

template <class T>
Shared<T> shared(T value = T{}) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

template <class T>
Shared<std::optional<T>> absent() {
  return std::make_shared<Guarded<std::optional<T>>>();
}

}  // namespace

AppState make_app_state(const config::Config& config, const config::Config& file_config, ActivationState activation) {
  CopilotSurfaceState coach;
  coach.critical_notifications_enabled = config.notifications.copilot_critical_enabled;
  const std::string live =
      file_config.live_transcript.shortcut.empty() ? "CmdOrCtrl+Shift+L" : file_config.live_transcript.shortcut;
  return AppState{
      .recording_active = flag(),
      .recording_starting = flag(),
      .recording_stop_requested = flag(),
      .processing_active = flag(),
      .status_text = absent<std::string>(),
      .latest_output = absent<LatestOutput>(),
      .resummarize_status = absent<std::string>(),
      .activation = shared(std::move(activation)),
      .call_capture_health = absent<NativeCaptureHealth>(),
      .completion_notifications_enabled = flag(config.notifications.completion_enabled),
      .hide_from_screen_share = flag(config.privacy.hide_from_screen_share),
      .global_hotkey_enabled = flag(config.global_hotkey.shortcut_enabled),
      .global_hotkey_shortcut = shared(config.global_hotkey.shortcut),
      .capture_marks = shared(CaptureMarks{}),
      .capture_marks_set = flag(),
      .terminal_sessions = std::make_shared<Guarded<pty::SessionTable>>(),
      .dictation_active = flag(),
      .dictation_stopping = flag(),
      .dictation_cancelled = flag(),
      .dictation_phase = shared<std::uint8_t>(2),
      .pending_dictation = absent<std::string>(),
      .dictation_target = absent<PendingDictationTarget>(),
      .dictation_delivery_guard = absent<Instant>(),
      .dictation_overlay_state = shared(DictationOverlayState{}),
      // The set-up sets these when registering the shortcut succeeds.
      .dictation_shortcut_enabled = flag(false),
      .dictation_shortcut = shared(config.dictation.shortcut),
      .live_transcript_active = flag(),
      .live_transcript_stopping = flag(),
      .live_shortcut_enabled = flag(file_config.live_transcript.shortcut_enabled),
      .live_shortcut = shared(live),
      .voice_session_active = flag(),
      .coach_active = flag(),
      .coach_stopping = flag(),
      .coach_hud_visible = flag(),
      .coach_status = shared(std::move(coach)),
      .coach_critical_notifications = flag(config.notifications.copilot_critical_enabled),
      .pending_update = shared(std::optional<PendingUpdate>{}),
      .update_installing = flag(),
      .update_cancel_requested = flag(),
      .update_progress = shared(commands::UpdateProgress{}),
      .palette_shortcut_enabled = flag(false),
      .palette_shortcut = shared(config.palette.shortcut),
      .palette_lifecycle = shared<std::uint8_t>(0),
      .palette_reopen_requested = flag(),
      .pending_meeting_prompts = shared(std::map<std::uint64_t, std::string>{}),
      .meeting_prompt_open = flag(),
      .auto_record_app = absent<std::string>(),
      .call_end_watch = flag(),
      .call_end_countdown_running = flag(),
      .call_end_dismissed = flag(),
      .recall_chat_history = shared(std::vector<commands::RecallTurnRecord>{}),
      .window_session = shared(WindowSession{}),
      .generation = std::make_shared<std::atomic<std::int64_t>>(1),
      .pending_note = absent<std::string>(),
      .discard_capture = std::make_shared<CaptureDiscard>(),
      .started_from_call = flag(),
      .quick_thought_hold = shared(QuickThoughtHold{}),
      .copilot_paused = flag(),
      .dictation_release = absent<std::chrono::steady_clock::time_point>(),
      .resummarize_slot = std::make_shared<commands::ResummarizeSlot>(),
  };
}

ManagedValues make_managed_values(AppState state) {
  return {std::make_shared<AppState>(std::move(state)), std::make_shared<Guarded<ShortcutManager>>(),
          std::make_shared<Guarded<ImportSelection>>(), std::make_shared<Guarded<MobileWatcher>>()};
}

}  // namespace orvane::desktop_state
