// The detection loop: one pass per poll, its modes, and its start.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/config/call_apps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calls/call_detection.hpp"

namespace orvane::desktop_calls::call_detect {

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::uint64_t reminder_interval_secs = 20;

bool ask(const std::function<bool()>& flag) { return flag && flag(); }

// The configured automatic-recording list names this call application.
bool auto_record_listed(const config::CallDetectionConfig& settings, std::string_view app) {
  const auto id = config::auto_record_app_id(app);
  if (!id) return false;
  return std::any_of(settings.auto_record_apps.begin(), settings.auto_record_apps.end(),
                     [&](const std::string& entry) { return config::auto_record_app_id(entry) == id; });
}

std::string apps_text(const std::vector<std::string>& apps) {
  std::string text = "[";
  for (std::size_t i = 0; i < apps.size(); ++i) text += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", apps[i]);
  return text + "]";
}

// A step taken at most once every `every` (and again should the clock go back).
bool due(std::optional<Instant>& last, Instant now, milliseconds every) {
  if (last && now - *last < every && now >= *last) return false;
  last = now;
  return true;
}

void sleep_for(milliseconds pause) {
  // sleep_until on the steady clock resumes after interruptions until the time is up.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + pause);
}

}  // namespace

DetectionLoop::DetectionLoop(CallDetector& detector, DetectionLoopServices services)
    : detector_(detector), services_(std::move(services)) {}

milliseconds DetectionLoop::pass(Instant now) {
  const auto settings =
      services_.settings ? reload_detection_settings(detector_, *services_.settings) : detector_.settings.get();
  const bool recording = ask(services_.recording);
  const milliseconds pause = seconds(std::max<std::uint64_t>(1, settings.poll_interval_secs));
  if (recording && ask(services_.native_call_capture) && settings.stop_when_call_ends) {
    if (services_.retire_call_prompt) services_.retire_call_prompt();
    if (due(last_call_end_step_, now, seconds(1))) {
      if (!tracker_) tracker_.emplace(seconds(std::max<std::uint64_t>(1, settings.call_end_release_secs)));
      if (services_.call_end_step) services_.call_end_step(settings, *tracker_);
    }
    // The call found meanwhile is this recording's, looked for at the poll's pace.
    if (settings.enabled && due(last_recorded_look_, now, pause)) detect(settings, now);
    return milliseconds(500);
  }
  tracker_.reset();

  if (!settings.enabled) {
    recorded_call_.reset();
    if (services_.forget_room) services_.forget_room();
    if (services_.withdraw_call_prompt) services_.withdraw_call_prompt(true);
    detector_.with_attribution([](CallDetector::Attribution& a) {
      a.cache.reset();
      a.client->shut_down();
    });
    if (const auto taken = take_detected_call(detector_))
      log_event("info", "cleared", std::nullopt, *taken, {{"reason", "call detection disabled"}});
    return seconds(1);
  }

  if (!recording) {
    if (services_.room_offer_pass) services_.room_offer_pass(settings);
  } else {
    if (services_.forget_room) services_.forget_room();
    if (services_.retire_call_prompt) services_.retire_call_prompt();
  }
  detect(settings, now);
  return pause;
}

void DetectionLoop::detect(const config::CallDetectionConfig& settings, Instant now) {
  const auto table = process_table(detector_.sources().proc_root);
  const auto snapshot = detector_.with_attribution([&](CallDetector::Attribution& a) {
    return call_input_snapshot(settings, table, a.cache, now, *a.client, detector_.self_pid());
  });
  const bool complete = snapshot.active_input_pids && snapshot.active_output_pids;

  if (ask(services_.recording)) {
    // A call found while a recording runs, there before it or come since, is that
    // recording's call: once the recording stops it is not offered, and it claims its
    // entry, so stopping by hand does not start a second, automatic recording of it.
    if (const auto found = find_attributed_call(detector_, settings, table, snapshot, now)) {
      recorded_call_ = found->app_id;
      if (settings.auto_record) automations::auto_record_app_matches(latch_, found->app_id, now, true);
    } else if (settings.auto_record) {
      automations::prune_auto_record_latch(latch_, now);
    }
    return;
  }
  if (!complete && ask(services_.own_audio)) {
    if (!detector_.own_audio_skip.exchange(true)) {
      const auto call = detected_call_snapshot(detector_);
      log_event("info", "orvane_audio_skip", std::nullopt,
                call ? std::optional<std::string_view>(call->process) : std::nullopt,
                {{"reason", "orvane audio active without input attribution; keeping any detected call"}});
    }
    return;
  }
  detector_.own_audio_skip.store(false);
  if (const auto found = find_attributed_call(detector_, settings, table, snapshot, now))
    on_found(settings, *found, now);
  else
    on_nothing(now);
}

void DetectionLoop::on_found(const config::CallDetectionConfig& settings, const FoundCall& call, Instant now) {
  if (recorded_call_ == call.app_id) {
    // The recorded call goes on after its recording: the same call, not offered again.
    note_detected_call(detector_, call.app_id, call.display_name, now);
    automations::auto_record_app_matches(latch_, call.app_id, now, true);
    return;
  }
  if (auto_record(settings, call, now)) return;
  std::optional<std::string> meeting_key;
  if (call.app_id == "teams-web" || call.app_id == "google-meet") meeting_key = detector_.browser_room_key.get();
  const bool visible =
      services_.offer_call_prompt && services_.offer_call_prompt(call.display_name, call.app_id, meeting_key);
  automations::auto_record_app_matches(latch_, call.app_id, now, false);
  const auto outcome = note_detected_call(detector_, call.app_id, call.display_name, now);
  if (outcome == NoteOutcome::Suppressed || !visible) return;
  announce(call, outcome == NoteOutcome::Reminder);
}

// An automatic recording only where the user asked for one: `auto_record` on and the
// application in `auto_record_apps`, once per presence, through the recording gate.
// It is always announced; a refusal is told and the call is offered as usual.
bool DetectionLoop::auto_record(const config::CallDetectionConfig& settings, const FoundCall& call, Instant now) {
  if (!settings.auto_record || !services_.auto_record_detected_call || !auto_record_listed(settings, call.app_id))
    return false;
  if (!automations::auto_record_app_matches(latch_, call.app_id, now, true)) return false;
  auto started = services_.auto_record_detected_call(call.app_id);
  if (!started) {
    log_event("warn", "auto_record_skipped", call.display_name, call.app_id,
              {{"source", "native_app_input"}, {"reason", started.error().text()}});
    if (services_.notify) services_.notify("Automatic recording did not start", started.error().text());
    return false;
  }
  log_event("info", "auto_record_requested", call.display_name, call.app_id,
            {{"source", "native_app_input"}, {"capture", "native_only"}});
  note_detected_call(detector_, call.app_id, call.display_name, now);
  announce(call, false);
  if (services_.notify)
    services_.notify(fmt::format("Recording {}", call.display_name),
                     "Pellum started recording this call automatically.");
  return true;
}

void DetectionLoop::announce(const FoundCall& call, bool reminder) {
  const std::string_view action = reminder ? "reminder" : "detected";
  std::fputs(fmt::format("[call-detect] {}: {} ({})\n", action, call.display_name, call.app_id).c_str(), stderr);
  log_event("info", action, call.display_name, call.app_id,
            {{"recording_active", ask(services_.recording)}, {"reminder_interval_secs", reminder_interval_secs}});
  if (services_.emit) {
    const nlohmann::ordered_json payload = {
        {"app_name", call.display_name}, {"process_name", call.app_id}, {"is_reminder", reminder}};
    services_.emit("call:detected", payload.dump());
  }
}

void DetectionLoop::on_nothing(Instant now) {
  // The recorded call is over: the same application's next call is a new one.
  recorded_call_.reset();
  // A room offer in front keeps its prompt.
  if (!ask(services_.room_tracked) && services_.withdraw_call_prompt) services_.withdraw_call_prompt(false);
  automations::prune_auto_record_latch(latch_, now);
  if (ask(services_.countdown_active)) return;
  const auto taken = take_detected_call(detector_);
  if (!taken) return;
  log_event("info", "cleared", std::nullopt, *taken, {{"reason", "no active call detected on current poll"}});
  if (services_.emit) services_.emit("call:cleared", "null");
}

void start_call_detection(std::shared_ptr<CallDetector> detector, DetectionLoopServices services) {
  const auto settings =
      services.settings ? reload_detection_settings(*detector, *services.settings) : detector->settings.get();
  const std::uint64_t pause = std::max<std::uint64_t>(1, settings.poll_interval_secs);
  const std::string line =
      fmt::format("[call-detect] started — polling every {}s for {}\n", pause, apps_text(settings.apps));
  std::fputs(line.c_str(), stderr);
  log_event("info", "started", std::nullopt, std::nullopt,
            {{"poll_interval_secs", pause},
             {"apps", settings.apps},
             {"enabled", settings.enabled},
             {"offers_default_migrated", config::CALL_OFFERS_TURNED_ON_BY_MIGRATION.load()}});
  std::thread([detector = std::move(detector), services = std::move(services)]() mutable {
    sleep_for(services.first_pass_delay);
    DetectionLoop loop(*detector, std::move(services));
    for (;;) sleep_for(loop.pass(std::chrono::steady_clock::now()));
  }).detach();
}

}  // namespace orvane::desktop_calls::call_detect
