// The call end: the step over the tracker's events, the immediate stop, the countdown
// worker and the two notices.
#include "orvane/desktop_call_prompts/call_end.hpp"

#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/desktop_calls/call_detection.hpp"
#include "orvane/desktop_main/commands.hpp"

namespace orvane::desktop_call_prompts::call_detect {

using desktop_recording::commands::CallEndTimer;

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace call_end = capture::call_end;

constexpr auto undo_window = 10s;
constexpr std::string_view ended_reason = "call app no longer detected while recording";

struct NoticeSlot {
  std::mutex mutex;
  std::optional<CallEndNotice> notice;
};
NoticeSlot countdown_slot;
NoticeSlot stop_slot;

std::uint64_t whole_secs(SteadyClock::duration d) {
  return d <= SteadyClock::duration::zero() ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

SteadyClock::time_point now_of(const CallEndContext& c) { return c.now ? c.now() : SteadyClock::now(); }
base::timefmt::Clock::time_point wall_of(const CallEndContext& c) {
  return c.wall_now ? c.wall_now() : base::timefmt::Clock::now();
}

void say(const std::string& line) { std::fputs(line.c_str(), stderr); }

// One call-detection record, through the detection's one log writer; an empty name is
// none.
void log_call_end(std::string_view action, std::string_view app, std::optional<std::string_view> process, Json details) {
  desktop_calls::call_detect::log_event("info", action, app.empty() ? std::nullopt : std::optional(app), process,
                                        details);
}

void emit(const CallEndContext& c, std::string_view event, const std::string& payload) {
  desktop_state::Shell* shell = c.shell ? c.shell() : nullptr;
  if (shell == nullptr) return;
  if (auto sent = shell->emit(event, payload); !sent) spdlog::warn("{} could not be sent: {}", event, sent.error().text());
}

void notify(const CallEndContext& c, std::string_view title, std::string_view body) {
  if (c.notify) c.notify(title, body);
}

std::expected<void, desktop_state::commands::StopError> request_stop(const CallEndContext& c) {
  if (c.request_stop) return c.request_stop();
  return desktop_main::commands::request_recording_stop(*c.controls.recording, *c.controls.stop_requested,
                                                        [](std::uint32_t) { return false; });
}

std::optional<CallEndTimer> timer_of(NoticeSlot& slot, SteadyClock::time_point now,
                                                                  bool stop_notice) {
  const std::lock_guard lock(slot.mutex);
  if (!slot.notice) return std::nullopt;
  if (!stop_notice)
    return CallEndTimer{slot.notice->app, whole_secs(slot.notice->deadline - now)};
  if (now >= slot.notice->deadline) {
    slot.notice.reset();
    return std::nullopt;
  }
  return CallEndTimer{slot.notice->app, whole_secs(slot.notice->deadline - now) + 1};
}

// The cells a stop leaves: the recording is no longer call detection's and no countdown runs.
void settle_after_stop(const CallEndControls& c) {
  c.call_detect_recording->store(false);
  c.set_outcome(CountdownOutcome::AutoStopFired);
  c.countdown_cancel->store(true);
  c.countdown_active->store(false);
}

// A reacquired microphone or sounding far side ends a running countdown.
bool cancel_running_countdown(const CallEndControls& c) {
  call_end::clear_call_end();
  if (!c.countdown_active->load()) return false;
  c.countdown_cancel->store(true);
  return true;
}

std::string_view evidence_name(call_end::CallEndEvidence evidence) {
  switch (evidence) {
    case call_end::CallEndEvidence::ReleasedAndQuiet: return "ReleasedAndQuiet";
    case call_end::CallEndEvidence::ReleasedPlaybackUnknown: return "ReleasedPlaybackUnknown";
    case call_end::CallEndEvidence::ReleasedPlaybackMeasuredQuiet: return "ReleasedPlaybackMeasuredQuiet";
  }
  return "ReleasedAndQuiet";
}

template <class... F>
struct Visit : F... {
  using F::operator()...;
};

}  // namespace

std::string_view countdown_outcome_name(CountdownOutcome outcome) {
  switch (outcome) {
    case CountdownOutcome::None: return "None";
    case CountdownOutcome::UserCancelled: return "UserCancelled";
    case CountdownOutcome::RecordingStopped: return "RecordingStopped";
    case CountdownOutcome::AutoStopFired: return "AutoStopFired";
  }
  return "None";
}

CountdownOutcome CallEndControls::outcome() const {
  const auto stored = countdown_outcome->load();
  return stored > 3 ? CountdownOutcome::None : static_cast<CountdownOutcome>(stored);
}

void CallEndControls::set_outcome(CountdownOutcome outcome) const {
  countdown_outcome->store(static_cast<std::uint8_t>(outcome));
}

CallEndControls call_end_controls(const desktop_state::AppState& state) {
  return {state.recording_active,        state.started_from_call, state.call_end_watch,
          state.call_end_countdown_running, state.call_end_countdown_outcome,
          state.recording_stop_requested};
}

void set_countdown_notice(std::optional<CallEndNotice> notice) {
  const std::lock_guard lock(countdown_slot.mutex);
  countdown_slot.notice = std::move(notice);
}

std::optional<CallEndTimer> countdown_notice(SteadyClock::time_point now) {
  return timer_of(countdown_slot, now, false);
}

void set_call_end_notice(std::optional<CallEndNotice> notice) {
  const std::lock_guard lock(stop_slot.mutex);
  stop_slot.notice = std::move(notice);
}

std::optional<CallEndTimer> call_end_notice(SteadyClock::time_point now) {
  return timer_of(stop_slot, now, true);
}

void clear_call_end_notice() { set_call_end_notice(std::nullopt); }

std::optional<bool> call_audio_quiet(const std::optional<desktop_state::NativeCaptureHealth>& health,
                                     base::timefmt::Clock::time_point now) {
  if (!health || !health->call_audio_live) return std::nullopt;
  const auto updated = base::timefmt::parse_rfc3339(health->last_update);
  if (!updated) return std::nullopt;
  const auto at = base::timefmt::to_time_point(*updated);
  if (at > now || now - at > 2s) return std::nullopt;
  return health->call_audio_level.value_or(0) < 4;
}

void call_end_step(const CallEndContext& context, const config::CallDetectionConfig& config,
                   call_end::CallEndTracker& tracker) {
  auto observation = context.observe_microphone ? context.observe_microphone() : std::nullopt;
  if (!observation) {
    tracker.reset();
    return;
  }
  observation->remote_quiet =
      call_audio_quiet(context.state ? context.state->call_capture_health->get() : std::nullopt, wall_of(context));
  const auto now = now_of(context);
  const auto& controls = context.controls;
  for (const auto& event : tracker.observe(now, *observation)) {
    std::visit(
        Visit{
            [&](const call_end::OwnerSet& e) {
              log_call_end("call_owner_set", "", std::nullopt, Json{{"apps", e.apps}, {"late", e.late}});
            },
            [&](const call_end::MicReleased& e) { log_call_end("call_mic_released", "", std::nullopt, Json{{"apps", e.apps}}); },
            [&](const call_end::MicReacquired& e) {
              const bool cancelled = cancel_running_countdown(controls);
              log_call_end("call_mic_reacquired", "", std::nullopt, Json{{"apps", e.apps}, {"countdown_cancelled", cancelled}});
            },
            [&](const call_end::CallAudioResumed& e) {
              const bool cancelled = cancel_running_countdown(controls);
              log_call_end("call_audio_resumed", "", std::nullopt, Json{{"apps", e.apps}, {"countdown_cancelled", cancelled}});
            },
            [&](const call_end::HeldByPlayback& e) {
              log_call_end("call_end_held_by_playback", "", std::nullopt,
                        Json{{"apps", e.apps}, {"reason", "mic released but the app still plays audio (mute)"}});
            },
            [&](const call_end::HeldByCallAudio& e) {
              log_call_end("call_end_held_by_call_audio", "", std::nullopt,
                        Json{{"apps", e.apps}, {"reason", "mic released but the other side still sounds"}});
            },
            [&](const call_end::Confirmed& e) {
              const auto ago = e.released_at < now ? now - e.released_at : SteadyClock::duration::zero();
              const auto released_at = wall_of(context) - std::chrono::duration_cast<base::timefmt::Clock::duration>(ago);
              call_end::record_call_end(base::timefmt::to_local(released_at));
              const auto countdown = config.call_end_stop_countdown_secs;
              log_call_end("call_end_confirmed", "", std::nullopt,
                        Json{{"apps", e.apps},
                             {"evidence", evidence_name(e.evidence)},
                             {"released_secs_ago", whole_secs(ago)},
                             {"countdown_secs", countdown}});
              const std::string process = e.apps.empty() ? std::string() : e.apps.front();
              const std::string app = process.empty() ? std::string() : config::call_apps::call_app_display_name(process);
              on_call_ended(context, app, process, countdown);
            },
        },
        event);
  }
}

void on_call_ended(const CallEndContext& context, const std::string& app_name, const std::string& process_name,
                   std::uint64_t countdown_secs) {
  const auto& controls = context.controls;
  const Json details{{"countdown_secs", countdown_secs}, {"reason", ended_reason}};
  if (countdown_secs == 0) {
    say(fmt::format("[call-detect] call ended: {} ({}). Stopping right away\n", app_name, process_name));
    log_call_end("call_end_auto_stop_fired", app_name, process_name, details);
    if (auto stopped = request_stop(context); !stopped)
      say(fmt::format("[call-detect] stop right away could not stop: {}\n", stopped.error().text()));
    settle_after_stop(controls);
    set_call_end_notice(CallEndNotice{app_name, now_of(context) + undo_window});
    notify(context, "The call ended", "Your notes are on the way. Open Pellum to undo.");
    emit(context, "call:end-stopped", Json(app_name).dump());
    return;
  }
  bool idle = false;
  if (!controls.countdown_active->compare_exchange_strong(idle, true)) return;  // one countdown at a time
  controls.set_outcome(CountdownOutcome::None);
  controls.countdown_cancel->store(false);
  set_countdown_notice(CallEndNotice{app_name, now_of(context) + std::chrono::seconds(countdown_secs)});
  notify(context, "The call ended",
         fmt::format("Pellum stops recording in {} s. Open Pellum to keep recording.", countdown_secs));
  say(fmt::format("[call-detect] call ended: {} ({}). Auto-stop armed for {}s\n", app_name, process_name, countdown_secs));
  log_call_end("call_ended", app_name, process_name, details);
  nlohmann::ordered_json payload{{"app_name", app_name}, {"process_name", process_name}, {"countdown_secs", countdown_secs}};
  emit(context, "call:ended", payload.dump());
  auto worker = [context, app_name, process_name, countdown_secs] {
    run_auto_stop_countdown(context, app_name, process_name, countdown_secs);
  };
  if (context.spawn) context.spawn(std::move(worker));
  else std::thread(std::move(worker)).detach();  // a thread that cannot start ends the program
}

void run_auto_stop_countdown(const CallEndContext& context, const std::string& app_name, const std::string& process_name,
                             std::uint64_t countdown_secs) {
  const auto& controls = context.controls;
  const auto started = now_of(context);
  while (true) {
    std::this_thread::sleep_for(context.countdown_tick);
    if (controls.countdown_cancel->load()) {
      const auto outcome = countdown_outcome_name(controls.outcome());
      say(fmt::format("[call-detect] auto-stop cancelled for {} ({})\n", app_name, outcome));
      log_call_end("call_end_countdown_cancelled", app_name, process_name, Json{{"reason", base::text::ascii_lower(outcome)}});
      call_end::clear_call_end();
      controls.countdown_active->store(false);
      set_countdown_notice(std::nullopt);
      emit(context, "call:end-countdown:cancelled", "null");
      return;
    }
    if (!controls.recording->load()) {
      say("[call-detect] auto-stop aborted \u2014 recording already stopped\n");
      controls.set_outcome(CountdownOutcome::RecordingStopped);
      controls.countdown_cancel->store(true);
      controls.countdown_active->store(false);
      set_countdown_notice(std::nullopt);
      emit(context, "call:end-countdown:cancelled", "null");
      return;
    }
    if (whole_secs(now_of(context) - started) < countdown_secs) continue;
    say(fmt::format("[call-detect] auto-stop firing stop for {}\n", app_name));
    log_call_end("call_end_auto_stop_fired", app_name, std::nullopt, Json{{"countdown_secs", countdown_secs}});
    if (auto stopped = request_stop(context); !stopped)
      say(fmt::format("[call-detect] auto-stop could not stop: {}\n", stopped.error().text()));
    else if (context.refresh_capture_indicators)
      context.refresh_capture_indicators();
    settle_after_stop(controls);
    set_countdown_notice(std::nullopt);
    emit(context, "call:end-countdown:fired", "null");
    return;
  }
}

}  // namespace orvane::desktop_call_prompts::call_detect
