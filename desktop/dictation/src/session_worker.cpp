// The dictation session thread: the session's settings prepared for its target, the core
// session with its progress and delivery sinks, and the end of the session: delivered,
// recoverable, failed or quietly cancelled.
#include <cstdio>
#include <fmt/core.h>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dictation/dictation_overlay.hpp"
#include "orvane/desktop_dictation/text_delivery.hpp"
#include "orvane/desktop_recording/live_transcript.hpp"
#include "orvane/dictation/context.hpp"
#include "orvane/dictation/experience.hpp"
#include "orvane/dictation_session/outputs.hpp"

namespace orvane::desktop_dictation::commands {

namespace {

namespace ev = dictation_session::event;
namespace ds = dictation_session;
namespace dx = dictation::dictation_experience;

auto worker_log() { return base::diag::logger("orvane_desktop::dictation"); }

void emit(desktop_state::Shell* shell, std::string_view event, const json::Json& payload) {
  if (shell == nullptr) return;
  if (auto sent = shell->emit(event, json::dump(payload)); !sent)
    worker_log()->warn("could not send {}: {}", event, sent.error().text());
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The session's settings for its target: writing style and target kind, the words the
// dictionary spells, and where the polish counts the text as going.
struct Prepared {
  config::Config settings;
  dictation::DictationTargetKind kind = dictation::DictationTargetKind::unknown;
  dictation::dictation_polish::PolishDestination destination = dictation::dictation_polish::PolishDestination::Other;
  std::map<std::string, std::string> dictionary;
};

Prepared prepare(const DictationServices& services, const CapturedTarget& captured) {
  Prepared p;
  p.settings = (services.settings ? services.settings : desktop_state::Settings::program())->load();
  auto& experience = p.settings.dictation.experience;
  if (p.settings.dictation.cleanup_engine == "none" || p.settings.dictation.cleanup_engine == "off")
    experience.writing_style = "literal";
  (void)capture::auto_heal_missing_recording_device(p.settings);

  std::optional<std::string_view> app, id;
  if (captured.target) {
    app = view(captured.target->app_name);
    id = view(captured.target->bundle_id);
  }
  const auto host = view(captured.web_host);
  const auto surface = dictation::dictation_context::infer_surface_text_mode(app, id, view(services.own_app_id), host);
  p.dictionary = experience.dictionary;

  const auto* rule = dx::find_target_rule(experience.target_rules, app, id, host);
  if (rule != nullptr) {
    p.kind = dx::parse_target_kind(rule->mode).value_or(surface);
    experience.writing_style = rule->style;
  } else {
    p.kind = surface;
    if (experience.writing_style == "natural" && p.kind == dictation::DictationTargetKind::chat)
      experience.writing_style = "casual";
    p.destination = dictation::dictation_polish::infer_destination(app, id);
  }
  return p;
}

// The file the engine named still exists: only then is it offered for recovery.
std::optional<std::filesystem::path> surviving_recovery(ds::RecoveryPathSlot& slot) {
  std::optional<std::filesystem::path> path;
  {
    const std::lock_guard lock(slot.mutex);
    path = slot.path;
  }
  if (path && !base::util::exists_no_follow(*path)) return std::nullopt;
  return path;
}

// The phase an event shows. Once stop is asked, a late listening or speech event reads as
// processing; before it, the engine decodes a pause while still listening and the phase
// stays. A success shows nothing: the delivery sets the final phase.
std::optional<std::string_view> phase_of(const ds::DictationEvent& event, bool stopping) {
  if (std::holds_alternative<ev::Listening>(event)) return stopping ? "processing" : "listening";
  if (std::holds_alternative<ev::Accumulating>(event)) return stopping ? "processing" : "accumulating";
  if (std::holds_alternative<ev::Processing>(event) && stopping) return "processing";
  if (std::holds_alternative<ev::ModelMissing>(event)) return "model-missing";
  if (std::holds_alternative<ev::Cancelled>(event)) return "cancelled";
  if (std::holds_alternative<ev::Yielded>(event)) return "yielded";
  return std::nullopt;
}

void finish_cancelled(const DictationServices& services) {
  auto session =
      services.session->with([](std::optional<DictationSession>& s) { return std::exchange(s, std::nullopt); });
  if (session) {
    finish_overlay_lifecycle(services, session);
  } else if (services.log_focus) {
    services.log_focus("cancel_cleanup_already_consumed", std::nullopt, std::nullopt,
                       "overlay dismiss command already handled cleanup");
  }
}

}  // namespace

void on_dictation_event(const DictationProgress& progress, const ds::DictationEvent& event) {
  desktop_state::AppState& state = *progress.state;
  if (progress.latency)
    progress.latency->with([&](DictationLatency& l) { stamp_latency(l, event, LatencyClock::now()); });

  const auto phase = phase_of(event, state.dictation_stopping->load());
  if (const auto* missing = std::get_if<ev::ModelMissing>(&event)) {
    if (progress.handled) progress.handled->store(true);
    json::Json payload = json::Json::object();
    payload["model"] = missing->missing.model;
    payload["expectedPath"] = missing->missing.expected_path;
    const auto size = desktop_recording::commands::model_size_label(missing->missing.model);
    payload["sizeHint"] = size ? json::Json(*size) : json::Json(nullptr);
    payload["setupCommand"] = missing->missing.setup_command;
    emit(progress.shell, "dictation:model-missing", payload);
  } else if (std::holds_alternative<ev::Yielded>(event)) {
    // The recording that took the microphone is the session's outcome; the end handling
    // leaves the phase showing it.
    if (progress.handled) progress.handled->store(true);
  }
  if (phase) set_dictation_phase(progress.shell, state, *phase);

  if (const auto* engine = std::get_if<ev::Engine>(&event)) {
    json::Json payload = json::Json::object();
    payload["warm"] = engine->warm;
    emit(progress.shell, "dictation:engine", payload);
  } else if (const auto* partial = std::get_if<ev::Partial>(&event)) {
    const std::string trimmed(base::text::trim_white_space(partial->text));
    state.dictation_overlay_state->with([&](desktop_state::DictationOverlayState& overlay) {
      overlay.partial = trimmed.empty() ? std::nullopt : std::optional(trimmed);
    });
    emit(progress.shell, "dictation:partial", json::Json(partial->text));
  } else if (const auto* level = std::get_if<ev::Level>(&event)) {
    emit(progress.shell, "dictation:level", json::Json(level->level));
  } else if (const auto* silence = std::get_if<ev::Silence>(&event)) {
    json::Json payload = json::Json::object();
    payload["total_ms"] = silence->total_ms;
    payload["remaining_ms"] = silence->remaining_ms;
    emit(progress.shell, "dictation:silence", payload);
  }
}

void run_dictation_session(DictationStart& start) {
  const DictationServices& services = *start.services;
  desktop_state::AppState& state = *services.state;
  desktop_state::Shell* const shell = services.shell ? services.shell() : nullptr;
  auto prepared = prepare(services, start.captured);
  const auto settings = std::make_shared<const config::Config>(std::move(prepared.settings));

  ds::DictationSessionOptions options;
  options.cancel = state.dictation_cancelled;
  options.recovery_path = start.recovery_path;
  options.target_kind = prepared.kind;
  // A start from a page or the palette has no key to release: a pause ends it.
  options.end_on_silence = !start.style.has_value();
  // The delivery polishes after the raw text is in place.
  options.caller_polishes = true;

  const DictationProgress progress{shell, &state, start.handled, start.latency};
  const ds::EventSink sink = [&](const ds::DictationEvent& event) { on_dictation_event(progress, event); };
  ds::DeliveryTarget delivery;
  delivery.write_outputs = [settings](ds::DictationResult result, const std::atomic<bool>* cancel) {
    return ds::write_result_outputs_unless_cancelled(std::move(result), *settings, cancel);
  };
  delivery.finish_session = [settings](const std::vector<ds::DictationResult>& results, const std::atomic<bool>* cancel,
                                       bool caller_polishes) {
    return ds::finish_session_unless_cancelled(results, *settings, cancel, caller_polishes);
  };
  delivery.deliver = [&](const ds::DictationResult& result) {
    DictationDelivery d{result,
                        settings,
                        start.captured.target,
                        start.captured.focus,
                        settings->dictation.experience.writing_style,
                        prepared.kind,
                        prepared.destination,
                        prepared.dictionary,
                        state.dictation_cancelled,
                        start.delivered,
                        start.recovery_path,
                        start.latency,
                        start.style.has_value()};
    deliver_dictation_to_target(services, d);
  };

  const RunDictationCore run = services.run_core ? services.run_core : RunDictationCore(ds::run_session);
  const auto ran = run(*state.dictation_stopping, *settings, options, sink, delivery);

  std::optional<dictation::dictation_memory::DictationMemoryRecord> recoverable;
  if (!start.delivered->load()) {
    if (const auto audio = surviving_recovery(*start.recovery_path)) {
      const auto message =
          ran ? std::string("Captured audio is safe. Reprocess it without re-speaking.")
              : fmt::format("Captured audio is safe after a dictation failure. Reprocess it without re-speaking. ({})",
                            ran.error().text());
      recoverable = persist_recoverable_dictation(*audio, *settings, start.captured.target, message);
    }
  }
  if (!ran) {
    std::fprintf(stderr, "[dictation] error: %s\n", ran.error().text().c_str());
    // Kept in the overlay's state too: an overlay that opens after the event reads why.
    const auto failure = dictation_failure_message(ran.error());
    if (recoverable) emit(shell, "dictation:error", dictation_error_json(failure));
    else emit_dictation_failure(shell, state, failure);
  }
  if (recoverable) {
    json::Json payload = json::Json::object();
    payload["id"] = recoverable->id;
    emit(shell, "dictation:recovery", payload);
    set_dictation_phase(shell, state, "recoverable");
  } else if (ran && !start.delivered->load() && !start.handled->load()) {
    set_dictation_phase(shell, state, "cancelled");
    finish_cancelled(services);
  }
  // However it ended, before the next dictation may start.
  give_back_main_window(services);
  start.guard.reset();
}

}  // namespace orvane::desktop_dictation::commands
