// The detector's shared state, the call finder and the detection records.
#include "orvane/desktop_calls/call_detection.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>

#include "orvane/base/logging.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/config/config.hpp"

namespace orvane::desktop_calls::call_detect {

namespace apps = config::call_apps;
using std::chrono::seconds;

namespace {

std::int64_t whole_seconds(Instant from, Instant to) {
  return std::chrono::duration_cast<seconds>(to - from).count();
}

nlohmann::json optional_text(std::optional<std::string_view> text) {
  if (!text) return nullptr;
  return std::string(*text);
}

}  // namespace

CallDetector::CallDetector(DetectorSources sources)
    : sources_(std::move(sources)),
      self_pid_(sources_.self_pid != 0 ? sources_.self_pid : static_cast<std::uint32_t>(::getpid())) {
  attribution_.client = std::make_unique<MicprobeClient>(sources_.micprobe, sources_.answer_limit);
}

NoteOutcome note_detected_call(CallDetector& detector, std::string_view process, std::string_view app, Instant now) {
  return detector.detected.with([&](std::optional<DetectedCallSlot>& slot) {
    if (!slot || slot->process != process) {
      slot = DetectedCallSlot{std::string(process), std::string(app), now};
      return NoteOutcome::New;
    }
    if (now < slot->noted_at || whole_seconds(slot->noted_at, now) < 20) return NoteOutcome::Suppressed;
    slot->noted_at = now;
    return NoteOutcome::Reminder;
  });
}

std::optional<std::string> take_detected_call(CallDetector& detector) {
  return detector.detected.with([](std::optional<DetectedCallSlot>& slot) -> std::optional<std::string> {
    auto taken = std::exchange(slot, std::nullopt);
    if (!taken) return std::nullopt;
    return std::move(taken->process);
  });
}

std::optional<DetectedCallCopy> detected_call_snapshot(CallDetector& detector) {
  return detector.detected.with([](const std::optional<DetectedCallSlot>& slot) -> std::optional<DetectedCallCopy> {
    if (!slot) return std::nullopt;
    return DetectedCallCopy{slot->process, slot->app};
  });
}

void log_event(std::string_view level, std::string_view action, std::optional<std::string_view> app_name,
               std::optional<std::string_view> process_name, const nlohmann::json& details) {
  (void)base::logging::append_log({{"ts", base::timefmt::rfc3339_now()},
                                   {"level", std::string(level)},
                                   {"step", "call_detect"},
                                   {"file", ""},
                                   {"extra",
                                    {{"action", std::string(action)},
                                     {"app_name", optional_text(app_name)},
                                     {"process_name", optional_text(process_name)},
                                     {"details", details}}}});
}

bool confirm_messaging_call(CallDetector& detector, std::string_view process_name, OutputState output, Instant now) {
  struct Change {
    bool confirmed = false;
    bool newly = false;
    std::int64_t input_secs = 0;
    bool with_output = false;
  };
  const Change change = detector.evidence.with([&](std::optional<MessagingEvidence>& e) {
    if (!e || e->process_name != process_name || now - e->last_seen > seconds(5))
      e = MessagingEvidence{std::string(process_name), now, now, std::nullopt, false};
    const bool was = e->confirmed;
    e->last_seen = now;
    if (output == OutputState::Present) {
      if (!e->output_since) e->output_since = now;
      e->confirmed = e->confirmed || whole_seconds(*e->output_since, now) > 2;
    } else {
      e->output_since.reset();
    }
    e->confirmed = e->confirmed || whole_seconds(e->first_input, now) > 44;
    return Change{e->confirmed, e->confirmed && !was, whole_seconds(e->first_input, now), e->output_since.has_value()};
  });
  if (change.newly) {
    nlohmann::json shown = nullptr;
    if (output != OutputState::Unknown) shown = output == OutputState::Present;
    log_event("info", "call_confirmed", apps::call_app_display_name(process_name), process_name,
              {{"input_secs", change.input_secs},
               {"output", shown},
               {"rule", change.with_output ? "input_and_output" : "input_only"}});
  }
  return change.confirmed;
}

namespace {

bool ignored(const config::CallDetectionConfig& settings, std::string_view app) {
  return apps::ignored_by_person(settings.ignored_apps, apps::call_app_display_name(app));
}

std::uint8_t category(std::string_view app) {
  const auto* known = apps::known_call_app(app);
  return known == nullptr ? 0 : known->evidence_class;
}

OutputState output_of(const std::optional<std::set<std::uint32_t>>& outputs, const std::function<bool()>& plays) {
  if (!outputs) return OutputState::Unknown;
  return plays() ? OutputState::Present : OutputState::None;
}

}  // namespace

std::optional<FoundCall> find_attributed_call(CallDetector& detector, const config::CallDetectionConfig& settings,
                                              const CallProcessTable& table, const AudioInputSnapshot& snapshot,
                                              Instant now) {
  if (!settings.enabled) return std::nullopt;
  const bool gate_moved = detector.mic_gate.with([&](std::optional<bool>& gate) {
    return std::exchange(gate, snapshot.mic_live) != snapshot.mic_live;
  });
  if (gate_moved)
    log_event("info", snapshot.mic_live ? "mic_gate_active" : "mic_gate_inactive", std::nullopt, std::nullopt,
              {{"mic_live", snapshot.mic_live}});
  if (!snapshot.mic_live || !snapshot.active_input_pids) return std::nullopt;
  // This program's own children (the checker, the recorder helper) never count.
  const auto own = own_process_tree(table, detector.self_pid());
  const auto without_own = [&](const std::set<std::uint32_t>& pids) {
    std::set<std::uint32_t> kept;
    std::set_difference(pids.begin(), pids.end(), own.begin(), own.end(), std::inserter(kept, kept.end()));
    return kept;
  };
  const auto inputs = without_own(*snapshot.active_input_pids);
  std::optional<std::set<std::uint32_t>> outputs;
  if (snapshot.active_output_pids) outputs = without_own(*snapshot.active_output_pids);
  const auto native = native_call_apps(settings.apps);
  bool pending = false;
  const auto found = [](std::string_view app) { return FoundCall{apps::call_app_display_name(app), std::string(app)}; };

  // Meeting applications (and configured unknown ones) at once.
  for (const auto& app : native)
    if (category(app) == 0 && !ignored(settings, app) && app_has_attributed_pid(app, table, inputs)) return found(app);
  // Messengers hold the microphone for voice notes too: only once the evidence rule says so.
  for (const auto& app : native) {
    if (category(app) != 1 || ignored(settings, app) || !app_has_attributed_pid(app, table, inputs)) continue;
    pending = true;
    const auto output = output_of(outputs, [&] { return app_has_attributed_pid(app, table, *outputs); });
    if (confirm_messaging_call(detector, app, output, now)) return found(app);
  }
  // Workspace chat, whose huddles are calls.
  for (const auto& app : native)
    if (category(app) == 2 && !ignored(settings, app) && app_has_attributed_pid(app, table, inputs)) return found(app);
  // Any other application, by the same rule as the messengers.
  if (settings.offer_for_any_app) {
    for (const auto& label : attribute_pids(table, inputs, settings, detector.self_pid())) {
      pending = true;
      const auto output = output_of(outputs, [&] {
        return std::any_of(table.entries.begin(), table.entries.end(), [&](const ProcessEntry& e) {
          return e.app_label == label && outputs->contains(e.pid);
        });
      });
      if (confirm_messaging_call(detector, label, output, now)) return found(label);
    }
  }
  if (!pending) detector.evidence.set(std::nullopt);
  return std::nullopt;
}

std::optional<capture::call_end::CallEndObservation> call_end_observation(CallDetector& detector,
                                                                          const config::CallDetectionConfig& settings) {
  const auto table = process_table(detector.sources().proc_root);
  const auto snapshot = detector.with_attribution([](CallDetector::Attribution& a) { return a.client->query(true); });
  if (!snapshot || !snapshot->active_input_pids) return std::nullopt;
  capture::call_end::CallEndObservation observation;
  observation.input_apps = attribute_pids(table, *snapshot->active_input_pids, settings, detector.self_pid());
  if (snapshot->active_output_pids)
    observation.output_apps = attribute_pids(table, *snapshot->active_output_pids, settings, detector.self_pid());
  return observation;
}

config::CallDetectionConfig reload_detection_settings(CallDetector& detector, const desktop_state::Settings& settings) {
  auto section = settings.load().call_detection;
  detector.settings.set(section);
  return section;
}

}  // namespace orvane::desktop_calls::call_detect

namespace orvane::desktop_calls::automations {

namespace {
bool stale(const AutoRecordSeen& seen, call_detect::Instant now) {
  return now >= seen.last_seen && now - seen.last_seen >= std::chrono::seconds(30);
}
}  // namespace

bool auto_record_app_matches(AutoRecordLatch& latch, std::string_view app_name, call_detect::Instant now, bool claim) {
  const auto id = config::auto_record_app_id(app_name);
  if (!id) return false;
  std::erase_if(latch, [&](const auto& entry) { return entry.first != *id && stale(entry.second, now); });
  auto [entry, inserted] = latch.try_emplace(std::string(*id));
  entry->second.last_seen = now;
  if (!claim || entry->second.fired) return false;
  entry->second.fired = true;
  return true;
}

void prune_auto_record_latch(AutoRecordLatch& latch, call_detect::Instant now) {
  std::erase_if(latch, [&](const auto& entry) { return stale(entry.second, now); });
}

}  // namespace orvane::desktop_calls::automations
