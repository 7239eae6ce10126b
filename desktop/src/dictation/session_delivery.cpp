// What a dictation leaves in the history: a recoverable record for audio nothing was
// delivered from, and the copy to the clipboard that stands in for a delivery into the
// target until the program has one. The copy never claims the text was inserted.
#include <fmt/core.h>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop/desktop_helpers.hpp"
#include "orvane/desktop/dictation_control.hpp"
#include "orvane/dictation/recovery_audio.hpp"
#include "orvane/dictation_session/outputs.hpp"

namespace orvane::desktop::commands {

namespace {

namespace dm = dictation::dictation_memory;

auto log() { return base::diag::logger("orvane_desktop::dictation"); }

void emit(Shell* shell, std::string_view event, const json::Json& payload) {
  if (shell == nullptr) return;
  if (auto sent = shell->emit(event, json::dump(payload)); !sent)
    log()->warn("could not send {}: {}", event, sent.error().text());
}

std::optional<dm::DictationTargetContext> target_context(const std::optional<DictationTarget>& target) {
  if (!target) return std::nullopt;
  return dm::DictationTargetContext{target->platform, target->app_name};
}

// "dictation:insertion" for a copy: nothing was typed, so there is no target and no
// restored clipboard to speak of.
json::Json copy_payload(const InsertionFigures& figures, const std::string& message) {
  json::Json out = json::Json::object();
  out["outcome"] = figures.outcome;
  out["method"] = figures.method;
  out["verified"] = reported_verified(figures);
  out["delivery"] = std::string(reported_delivery(figures));
  out["clipboardRestored"] = figures.clipboard_restored;
  out["targetContext"] = nullptr;
  out["message"] = message;
  return out;
}

// The copied text reached its destination: its audio is no longer needed.
std::optional<std::filesystem::path> retire_if_copied(const std::optional<std::filesystem::path>& audio,
                                                      const InsertionFigures& figures) {
  if (!audio || figures.outcome != "copied") return audio;
  if (auto retired = dm::retire_recovery_audio(*audio); !retired) {
    log()->warn("could not retire delivered dictation recovery audio: {}", retired.error().text());
    return audio;
  }
  return std::nullopt;
}

void remember(const DictationDelivery& d, const InsertionFigures& figures, const std::string& message,
              std::optional<std::filesystem::path> audio) {
  if (d.settings->dictation.history_policy == "off" && !audio) return;
  const auto& r = d.result;
  dm::DictationMemoryRecord fields;
  fields.raw_text = r.raw_text;
  fields.cleaned_text = r.text;
  fields.pre_command_text = r.pre_command_text;
  fields.commands_applied = r.command_provenance;
  fields.duration_secs = r.duration_secs;
  fields.engine_id = r.engine;
  fields.engine_descriptor_version = r.model;
  fields.destination = r.destination;
  fields.insertion = {figures.outcome, figures.method, reported_verified(figures), figures.clipboard_restored, message};
  fields.file_path = r.file_path;
  fields.daily_note_appended = r.daily_note_logged;
  fields.recovery_audio_path = std::move(audio);
  if (auto appended = dm::append_record(dm::new_record(std::move(fields))); !appended)
    log()->warn("failed to persist dictation memory record: {}", appended.error().text());
}

// libstdc++ 12's expected has no transform_error.
std::expected<void, std::string> copy(const DictationServices& services, std::string_view text) {
  if (services.copy_text) return services.copy_text(text);
  if (auto copied = dictation_session::copy_to_clipboard(text); !copied) return std::unexpected(copied.error().message);
  return {};
}

}  // namespace

std::optional<dm::DictationMemoryRecord> persist_recoverable_dictation(const std::filesystem::path& audio,
                                                                       const config::Config& config,
                                                                       const std::optional<DictationTarget>& target,
                                                                       std::string message) {
  const auto seconds = dm::recovery_audio_duration_secs(audio);
  if (!seconds) return std::nullopt;  // left for the start-up scan to look at again
  if (*seconds < 0.1) {
    if (auto retired = dm::retire_recovery_audio(audio); !retired)
      log()->warn("could not retire empty dictation recovery audio: {}", retired.error().text());
    return std::nullopt;
  }
  dm::DictationMemoryRecord fields;
  fields.engine_id = fmt::format("{}:{}", config.dictation.backend, config.dictation.model);
  fields.engine_descriptor_version = config.dictation.model;
  fields.destination = config.dictation.destination;
  fields.insertion = {"recoverable", "recovery_audio", false, false, std::move(message)};
  fields.target_context = target_context(target);
  fields.recovery_audio_path = audio;
  fields.duration_secs = *seconds;
  auto record = dm::new_record(std::move(fields));
  if (auto appended = dm::append_record(record); !appended) {
    log()->warn("failed to persist recoverable dictation record: {}", appended.error().text());
    return std::nullopt;
  }
  return record;
}

void copy_dictation_to_clipboard(const DictationServices& services, DictationDelivery& d) {
  if (d.cancel && d.cancel->load()) return;
  AppState& state = *services.state;
  Shell* shell = services.shell ? services.shell() : nullptr;
  if (d.latency) d.latency->with([](DictationLatency& l) { l.final_text = LatencyClock::now(); });
  const std::string& text = d.result.text;
  state.dictation_overlay_state->with([&](DictationOverlayState& overlay) { overlay.partial = text; });
  emit(shell, "dictation:preview", json::Json(text));
  if (d.delivered) d.delivered->store(true);
  const auto release = take_dictation_release_instant(state);
  const auto insert_start = LatencyClock::now();

  InsertionFigures figures;
  figures.method = "clipboard_only";
  std::string message;
  if (base::text::trim_white_space(text).empty()) {
    figures.method = "unsupported";
    message = "Dictation produced no text to insert.";
  } else {
    const auto copied = copy(services, text);
    if (copied) {
      figures.outcome = "copied";
      figures.verified = true;
      message = "Copied dictation to the clipboard.";
    } else {
      figures.diagnostic = fmt::format("clipboard_copy: {}", copied.error());
      message = "Could not insert or copy your dictation. Open Recent dictations to copy it.";
    }
  }
  figures.total_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(LatencyClock::now() - insert_start).count());

  emit(shell, "dictation:result", json::Json(text));
  emit(shell, "dictation:insertion", copy_payload(figures, message));
  set_dictation_phase(shell, state, figures.outcome == "copied" ? "copied" : "error");
  log_dictation_insert(d.result, figures, release, insert_start);
  if (d.latency) log_dictation_latency(*d.latency, figures, release, insert_start);

  std::optional<std::filesystem::path> audio;
  if (d.recovery_path) {
    const std::lock_guard lock(d.recovery_path->mutex);
    audio = d.recovery_path->path;
  }
  remember(d, figures, message, retire_if_copied(audio, figures));
}

}  // namespace orvane::desktop::commands
