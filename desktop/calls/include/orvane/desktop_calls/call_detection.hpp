// Call detection: one background loop that reads the settings, the process table and
// the microphone checker each pass, finds the call application in use, offers to record
// it, sends `call:detected` and `call:cleared`, starts an automatic recording where the
// user asked for one, and while a call capture records hands each second to the
// call-end step. The prompt, the room offers and the call-end step are reached only
// through the services record; an unset member is a service this program lacks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/capture/call_end.hpp"
#include "orvane/config/capture_sections.hpp"
#include "orvane/desktop_calls/call_attribution.hpp"
#include "orvane/desktop_calls/call_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_calls::call_detect {

// The call currently detected; `process` (the application id, "zoom.us") is its key.
struct DetectedCallSlot {
  std::string process;
  std::string app;
  Instant noted_at{};
};
struct DetectedCallCopy {
  std::string process;
  std::string app;
  bool operator==(const DetectedCallCopy&) const = default;
};
enum class NoteOutcome { New, Reminder, Suppressed };

// Evidence that a messaging application is in a call, not just holding the microphone.
struct MessagingEvidence {
  std::string process_name;
  Instant first_input{};
  Instant last_seen{};
  std::optional<Instant> output_since;
  bool confirmed = false;
};
enum class OutputState { None, Present, Unknown };

struct DetectorSources {
  std::filesystem::path proc_root = "/proc";
  std::optional<std::filesystem::path> micprobe;  // none: no attribution at all
  std::uint32_t self_pid = 0;                     // 0: this process
  std::chrono::milliseconds answer_limit = std::chrono::seconds(2);
};

// The shared detection state: each part behind its own lock, none held while another
// is taken.
class CallDetector {
 public:
  explicit CallDetector(DetectorSources sources = {});

  const DetectorSources& sources() const { return sources_; }
  std::uint32_t self_pid() const { return self_pid_; }

  desktop_state::Guarded<config::CallDetectionConfig> settings;
  desktop_state::Guarded<std::optional<DetectedCallSlot>> detected;
  desktop_state::Guarded<std::optional<MessagingEvidence>> evidence;
  desktop_state::Guarded<std::optional<std::string>> browser_room_key;
  desktop_state::Guarded<std::optional<bool>> mic_gate;  // the last `mic_live` the finder saw
  std::atomic<bool> own_audio_skip{false};

  // The attribution cache and the checker, under one lock for a whole question.
  struct Attribution {
    std::optional<SnapshotCache> cache;
    std::unique_ptr<MicprobeClient> client;
  };
  template <class F>
  auto with_attribution(F&& f) {
    const std::lock_guard lock(attribution_mutex_);
    return f(attribution_);
  }

 private:
  DetectorSources sources_;
  std::uint32_t self_pid_ = 0;
  std::mutex attribution_mutex_;
  Attribution attribution_;
};

// The detected-call slot: New for another (or no) call, Reminder once 20 s passed since
// the last note of the same one (renewing it), else Suppressed.
NoteOutcome note_detected_call(CallDetector& detector, std::string_view process, std::string_view app, Instant now);
std::optional<std::string> take_detected_call(CallDetector& detector);
std::optional<DetectedCallCopy> detected_call_snapshot(CallDetector& detector);

// One call-detection record in the step log: step "call_detect", extra {action,
// app_name, process_name, details}. A failure to write is ignored.
void log_event(std::string_view level, std::string_view action, std::optional<std::string_view> app_name,
               std::optional<std::string_view> process_name, const nlohmann::json& details);

// A messaging application holding the microphone is in a call once output has lasted
// 3 s beside it, or its input 45 s; a gap over 5 s starts the count again.
bool confirm_messaging_call(CallDetector& detector, std::string_view process_name, OutputState output, Instant now);

struct FoundCall {
  std::string display_name;
  std::string app_id;
  bool operator==(const FoundCall&) const = default;
};
// The call application of this pass, or none. Meet and Teams in a browser tab are not
// looked for: a tab's address cannot be read here.
std::optional<FoundCall> find_attributed_call(CallDetector& detector, const config::CallDetectionConfig& settings,
                                              const CallProcessTable& table, const AudioInputSnapshot& snapshot,
                                              Instant now);

// The table and a "full" answer for the call-end step: the input and output
// applications as attributed (`remote_quiet` left to the step); none when the checker
// gave nothing or no input set.
std::optional<capture::call_end::CallEndObservation> call_end_observation(CallDetector& detector,
                                                                          const config::CallDetectionConfig& settings);

// Loads the settings file (defaults when it does not read) and keeps its call-detection
// section as the detector's copy.
config::CallDetectionConfig reload_detection_settings(CallDetector& detector, const desktop_state::Settings& settings);

}  // namespace orvane::desktop_calls::call_detect

namespace orvane::desktop_calls::automations {

struct AutoRecordSeen {
  call_detect::Instant last_seen{};
  bool fired = false;
};
using AutoRecordLatch = std::map<std::string, AutoRecordSeen, std::less<>>;

// Whether to start the automatic recording of this call application now: once per
// continuous presence, and only when `claim` is set. Entries of other applications not
// seen for 30 s are dropped; an application without an auto-record id changes nothing.
bool auto_record_app_matches(AutoRecordLatch& latch, std::string_view app_name, call_detect::Instant now, bool claim);

// Drops every entry not seen for 30 s.
void prune_auto_record_latch(AutoRecordLatch& latch, call_detect::Instant now);

}  // namespace orvane::desktop_calls::automations

namespace orvane::desktop_calls::call_detect {

// What the loop reaches outside itself.
struct DetectionLoopServices {
  // The prompt: offers a call (whether the prompt is now visible), retires it while a
  // recording runs, withdraws it (`clear`: remove it entirely).
  std::function<bool(std::string app_name, std::string process_name, std::optional<std::string> meeting_key)>
      offer_call_prompt;
  std::function<void()> retire_call_prompt;
  std::function<void(bool clear)> withdraw_call_prompt;
  // The room offers of a meeting opened in front, with the pass's settings.
  std::function<void(const config::CallDetectionConfig&)> room_offer_pass;
  std::function<bool()> room_tracked;
  std::function<void()> forget_room;
  // The call end, while a call capture records.
  std::function<void(const config::CallDetectionConfig&, capture::call_end::CallEndTracker&)> call_end_step;
  std::function<bool()> countdown_active;

  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<bool()> recording;            // a recording runs in this program
  std::function<bool()> native_call_capture;  // ...and it is a call capture
  std::function<bool()> own_audio;            // this program captures the microphone itself
  std::function<void(std::string_view event, std::string payload)> emit;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // The gate of an automatic recording (settings, consent, capture plan, shortcut
  // gate): nothing once the recording started, else why not.
  std::function<std::expected<void, CallError>(std::string_view process_name)> auto_record_detected_call;

  std::chrono::milliseconds first_pass_delay = std::chrono::seconds(5);
};

// The loop's own state, one per thread, and its passes. `pass` does one pass at `now`
// and answers how long to sleep before the next.
class DetectionLoop {
 public:
  DetectionLoop(CallDetector& detector, DetectionLoopServices services);
  std::chrono::milliseconds pass(Instant now);

 private:
  void detect(const config::CallDetectionConfig& settings, Instant now);
  void on_found(const config::CallDetectionConfig& settings, const FoundCall& call, Instant now);
  void on_nothing(Instant now);
  bool auto_record(const config::CallDetectionConfig& settings, const FoundCall& call, Instant now);
  void announce(const FoundCall& call, bool reminder);

  CallDetector& detector_;
  DetectionLoopServices services_;
  automations::AutoRecordLatch latch_;
  std::optional<capture::call_end::CallEndTracker> tracker_;
  std::optional<Instant> last_call_end_step_;
  std::optional<Instant> last_recorded_look_;
  // The application whose call a recording took, until that call leaves detection.
  std::optional<std::string> recorded_call_;
};

// Writes the start line and record, then runs the loop on a detached thread: the first
// pass after `first_pass_delay`, passes forever.
void start_call_detection(std::shared_ptr<CallDetector> detector, DetectionLoopServices services);

}  // namespace orvane::desktop_calls::call_detect
