// The desktop application's managed state: `AppState`, 57 members each shared on its own
// (a command, a thread or a closure holds one member without holding the record), and
// the three other values the shell hands to commands by type. Flags and counters are
// atomics; every other member sits behind its own lock, so no lock order exists here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/desktop_state/activation_state.hpp"
#include "orvane/desktop_state/capture_slots.hpp"
#include "orvane/desktop_state/coach_surface_state.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/desktop_state/pty.hpp"
#include "orvane/desktop_state/recall_records.hpp"
#include "orvane/desktop_state/shortcut_registry.hpp"
#include "orvane/desktop_state/update_progress.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_state {

using Flag = std::shared_ptr<std::atomic<bool>>;
using Counter = std::shared_ptr<std::atomic<std::int64_t>>;

// A value behind its own lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    const std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  template <class F>
  auto with(F&& f) {
    const std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;

using Instant = std::chrono::system_clock::time_point;

// Records whose layout belongs to the commands that use them; here only their starting
// values are fixed.
struct CaptureMarks {  // member 14
  std::optional<Instant> first;
  std::optional<Instant> second;
  std::uint64_t count = 0;
  std::uint8_t state = 0;
  std::uint8_t phase = 2;
};
// The dictation overlay's state as its `dictation:overlay` event carries it (member 24):
// `revision` grows with every change, `capture_style` is "hold" or "locked". The
// failure is the notice a "dictation:error" carries.
struct DictationCommandFailure {
  std::string reason;
  std::string label;
  std::string detail;
  bool calm = false;
};
struct DictationOverlayState {
  std::string state = "idle";
  std::uint64_t revision = 0;
  std::optional<std::string> capture_style;
  std::optional<std::string> partial;
  std::optional<DictationCommandFailure> command_failure;
};
// The offer the last update check found and nobody has acted on yet (member 37).
// The frontmost application at the dictation key's press (member 22); none when it could
// not be read.
struct PendingDictationTarget {
  std::optional<text_insertion::TargetContext> target;
  std::chrono::steady_clock::time_point captured_at;
};

struct PendingUpdate {
  std::optional<std::uint64_t> download_bytes;
  std::string version;
  std::string notes;  // the release notes; empty when the feed gave none or the check dropped them
  bool operator==(const PendingUpdate&) const = default;
};
struct WindowSession {  // member 52
  std::uint8_t kind = 3;
  std::string label;
  std::string detail;
};
// The activation record loaded at start (member 8).
using ActivationState = commands::ActivationProgress;

struct AppState {
  Flag recording_active;                                               // 1
  Flag recording_starting;                                             // 2
  Flag recording_stop_requested;                                       // 3
  Flag processing_active;                                              // 4
  Shared<std::optional<std::string>> status_text;                      // 5
  Shared<std::optional<LatestOutput>> latest_output;                   // 6
  Shared<std::optional<std::string>> resummarize_status;               // 7
  Shared<ActivationState> activation;                                  // 8
  Shared<std::optional<NativeCaptureHealth>> call_capture_health;      // 9
  Flag completion_notifications_enabled;                               // 10
  Flag hide_from_screen_share;                                         // 11
  Flag global_hotkey_enabled;                                          // 12
  Shared<std::string> global_hotkey_shortcut;                          // 13
  Shared<CaptureMarks> capture_marks;                                  // 14
  Flag capture_marks_set;                                              // 15
  Shared<pty::SessionTable> terminal_sessions;                         // 16
  Flag dictation_active;                                               // 17
  Flag dictation_stopping;                                             // 18
  Flag dictation_cancelled;                                            // 19
  Shared<std::uint8_t> dictation_phase;                                // 20
  Shared<std::optional<std::string>> pending_dictation;                // 21
  Shared<std::optional<PendingDictationTarget>> dictation_target;      // 22 (taken by the next start)
  Shared<std::optional<Instant>> dictation_delivery_guard;             // 23
  Shared<DictationOverlayState> dictation_overlay_state;               // 24
  Flag dictation_shortcut_enabled;                                     // 25
  Shared<std::string> dictation_shortcut;                              // 26
  Flag live_transcript_active;                                         // 27
  Flag live_transcript_stopping;                                       // 28
  Flag live_shortcut_enabled;                                          // 29
  Shared<std::string> live_shortcut;                                   // 30
  Flag voice_session_active;                                           // 31
  Flag coach_active;                                                   // 32
  Flag coach_stopping;                                                 // 33
  Flag coach_hud_visible;                                              // 34
  Shared<CopilotSurfaceState> coach_status;                            // 35
  Flag coach_critical_notifications;                                   // 36
  Shared<std::optional<PendingUpdate>> pending_update;                 // 37
  Flag update_installing;                                              // 38
  Flag update_cancel_requested;                                        // 39
  Shared<commands::UpdateProgress> update_progress;                    // 40 (the last published)
  Flag palette_shortcut_enabled;                                       // 41
  Shared<std::string> palette_shortcut;                                // 42
  Shared<std::uint8_t> palette_lifecycle;                              // 43
  Flag palette_reopen_requested;                                       // 44
  Shared<std::map<std::uint64_t, std::string>> pending_meeting_prompts;  // 45 (by token)
  Flag meeting_prompt_open;                                            // 46
  Shared<std::optional<std::string>> auto_record_app;                  // 47
  Flag call_end_watch;                                                 // 48
  Flag call_end_countdown_running;                                     // 49
  Flag call_end_dismissed;                                             // 50
  Shared<std::vector<commands::RecallTurnRecord>> recall_chat_history; // 51 (the Recall conversation)
  Shared<WindowSession> window_session;                                // 52
  Counter generation;                                                  // 53
  Shared<std::optional<std::string>> pending_note;                     // 54 (the note's path)
  // The recording commands' own: which capture is to be discarded, the running
  // recording came from call detection, the quick-thought key's hold state.
  std::shared_ptr<CaptureDiscard> discard_capture;
  Flag started_from_call;
  // Why the last call-end countdown ended (the call end's `CountdownOutcome`).
  std::shared_ptr<std::atomic<std::uint8_t>> call_end_countdown_outcome = std::make_shared<std::atomic<std::uint8_t>>(0);
  Shared<QuickThoughtHold> quick_thought_hold;
  Flag copilot_paused;  // a Coach pause was asked here or seen in `copilot.pause`
  // When the dictation shortcut last stopped a dictation; the next delivery takes it.
  Shared<std::optional<std::chrono::steady_clock::time_point>> dictation_release;
  // The Recall chat's active turn and the counter its tokens come from.
  std::shared_ptr<commands::RecallTurnSlot> recall_active_turn = std::make_shared<commands::RecallTurnSlot>();
  std::shared_ptr<std::atomic<std::uint64_t>> recall_turn_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The one meeting change that may run (re-summarize, section edit, archive, delete).
  std::shared_ptr<commands::ResummarizeSlot> resummarize_slot;
};

// The members with their starting values: configuration values from `config`, the
// live-transcript shortcut (29, 30) from `file_config`, the file as it is on disk.
AppState make_app_state(const config::Config& config, const config::Config& file_config, ActivationState activation);

// The other managed values (the shortcut registry is shortcut_registry.hpp's). Their
// contents belong to the commands that fill them.
struct ImportSelection {
  std::vector<std::filesystem::path> paths;
};
struct MobileWatcher {
  std::shared_ptr<std::atomic<bool>> stop;
  bool running = false;
  // Set by the watcher's thread as it ends.
  std::shared_ptr<std::atomic<bool>> finished{};
};

struct ManagedValues {
  std::shared_ptr<AppState> state;
  std::shared_ptr<Guarded<ShortcutManager>> shortcuts;
  std::shared_ptr<Guarded<ImportSelection>> import_selection;
  std::shared_ptr<Guarded<MobileWatcher>> mobile_watcher;
};

ManagedValues make_managed_values(AppState state);

}  // namespace orvane::desktop_state
