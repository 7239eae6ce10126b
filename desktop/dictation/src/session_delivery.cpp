// What a dictation leaves in the history: a recoverable record for audio nothing was
// delivered from, and the record of a delivered one, its audio retired once the text
// reached its destination.
#include <fmt/core.h>

#include "orvane/base/diag.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dictation/text_delivery.hpp"
#include "orvane/dictation/recovery_audio.hpp"

namespace orvane::desktop_dictation::commands {

namespace {

namespace dm = dictation::dictation_memory;

auto log() { return base::diag::logger("orvane_desktop::dictation"); }

std::optional<dm::DictationTargetContext> target_context(
    const std::optional<desktop_state::text_insertion::TargetContext>& target) {
  if (!target) return std::nullopt;
  return dm::DictationTargetContext{target->platform, target->app_name};
}

}  // namespace

std::optional<dm::DictationMemoryRecord> persist_recoverable_dictation(
    const std::filesystem::path& audio, const config::Config& config,
    const std::optional<desktop_state::text_insertion::TargetContext>& target, std::string message) {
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

std::optional<std::filesystem::path> retire_delivered_recovery_audio(
    std::optional<std::filesystem::path> audio, const desktop_state::text_insertion::InsertionOutcome& outcome,
    bool inserted) {
  using desktop_state::text_insertion::InsertionResult;
  if (!audio) return audio;
  const bool arrived = inserted ? outcome.outcome == InsertionResult::typed || outcome.outcome == InsertionResult::pasted
                                : outcome.outcome == InsertionResult::copied;
  if (!arrived) return audio;
  if (auto retired = dm::retire_recovery_audio(*audio); !retired) {
    log()->warn("could not retire delivered dictation recovery audio: {}", retired.error().text());
    return audio;
  }
  return std::nullopt;
}

void remember_delivered_dictation(const dictation_session::DictationResult& r,
                                  const desktop_state::text_insertion::InsertionOutcome& outcome,
                                  std::optional<std::filesystem::path> audio, const config::Config& config) {
  if (config.dictation.history_policy == "off" && !audio) return;
  const auto figures = insertion_figures(outcome);
  dm::DictationMemoryRecord fields;
  fields.raw_text = r.raw_text;
  fields.cleaned_text = r.text;
  fields.pre_command_text = r.pre_command_text;
  fields.commands_applied = r.command_provenance;
  fields.duration_secs = r.duration_secs;
  fields.engine_id = r.engine;
  fields.engine_descriptor_version = r.model;
  fields.destination = r.destination;
  fields.insertion = {figures.outcome, figures.method, reported_verified(figures), figures.clipboard_restored,
                      outcome.message};
  fields.target_context = target_context(outcome.target);
  fields.file_path = r.file_path;
  fields.daily_note_appended = r.daily_note_logged;
  fields.recovery_audio_path = std::move(audio);
  if (auto appended = dm::append_record(dm::new_record(std::move(fields))); !appended)
    log()->warn("failed to persist dictation memory record: {}", appended.error().text());
}

}  // namespace orvane::desktop_dictation::commands
