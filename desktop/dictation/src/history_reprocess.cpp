// Re-transcribing a dictation's saved recording without speaking again: straight into
// its history record, or as a preview the user accepts later, and the recording handed
// to the main window for listening. The record is replaced only while it is still the
// one read, and its first transcript is kept.
#include <fmt/core.h>

#include <variant>

#include "orvane/base/text/encoding.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_dictation/recovery_previews.hpp"
#include "orvane/desktop_main/setting_values.hpp"
#include "orvane/dictation/context.hpp"
#include "orvane/dictation/cursor_shaping.hpp"
#include "orvane/dictation/experience.hpp"
#include "orvane/dictation/recovery_audio.hpp"

namespace orvane::desktop_dictation::commands {

namespace dm = dictation::dictation_memory;
namespace dx = dictation::dictation_experience;

const json::Record<DictationReprocessOutcome>& DictationReprocessOutcome::json_record() {
  using R = DictationReprocessOutcome;
  static const json::Record<R> r{"DictationReprocessOutcome",
                                 {json::optional("candidateId", &R::candidate_id, json::Write::unless_empty),
                                  json::optional("rawText", &R::raw_text, json::Write::unless_empty),
                                  json::required("recovered", &R::recovered), json::required("text", &R::text),
                                  json::required("message", &R::message)}};
  return r;
}

namespace {

// Saved audio that held no words: nothing to replace the saved text with.
bool no_speech(const OrvaneError& error) {
  const auto* transcribe = std::get_if<TranscribeError>(&error.value);
  if (transcribe == nullptr) return false;
  return std::holds_alternative<TranscribeError::EmptyAudio>(transcribe->value) ||
         std::holds_alternative<TranscribeError::EmptyTranscript>(transcribe->value) ||
         std::holds_alternative<TranscribeError::NothingToTranscribe>(transcribe->value);
}

// The settings the recording is decoded with: the style and kind a dictation into the
// record's application would have had.
struct ReprocessMode {
  config::Config config;
  dictation::DictationTargetKind kind = dictation::DictationTargetKind::unknown;
  std::string style;
};

ReprocessMode reprocess_mode(const HistoryServices& services, const DictationMemoryRecord& record) {
  ReprocessMode mode;
  mode.config = (services.settings ? services.settings : desktop_state::Settings::program())->load();
  auto& experience = mode.config.dictation.experience;
  if (mode.config.dictation.cleanup_engine == "off" || mode.config.dictation.cleanup_engine == "none")
    experience.writing_style = "literal";
  std::optional<std::string_view> app;
  if (record.target_context && record.target_context->app_name) app = *record.target_context->app_name;
  const auto inferred = dictation::dictation_context::infer_target_text_mode(app, std::nullopt, std::nullopt);
  const auto preference = dx::target_preference(experience, inferred, app, std::nullopt, std::nullopt);
  mode.kind = preference.kind;
  mode.style = preference.style;
  desktop_main::commands::apply_writing_mode(mode.config, mode.kind, mode.style);
  return mode;
}

DictationMemoryRecord reprocessed_record(DictationMemoryRecord record, dictation_session::DictationResult result,
                                         const ReprocessMode& mode) {
  record.raw_text = std::move(result.raw_text);
  record.cleaned_text = dx::format_for_cursor(result.text, std::nullopt, mode.style, mode.kind,
                                              mode.config.dictation.experience.dictionary);
  record.pre_command_text = std::move(result.pre_command_text);
  record.commands_applied = std::move(result.command_provenance);
  record.duration_secs = result.duration_secs;
  record.engine_id = std::move(result.engine);
  record.engine_descriptor_version = std::move(result.model);
  record.destination = std::move(result.destination);
  record.insertion = {"recovered", "retranscribe", false, false, std::string(recovered_message)};
  return record;
}

}  // namespace

std::expected<DictationReprocessOutcome, HistoryError> reprocess_dictation(const HistoryServices& services,
                                                                          std::string_view id, bool preview_only) {
  auto earlier = find_history_record(id);
  if (!earlier) return std::unexpected(std::move(earlier.error()));
  if (!earlier->recovery_audio_path) return std::unexpected(HistoryError::Message{"This dictation has no saved recovery audio."});
  const ReprocessMode mode = reprocess_mode(services, *earlier);
  const ReprocessAudio& engine = services.reprocess ? services.reprocess : ReprocessAudio(dictation_session::reprocess_recovery_audio_with_mode);
  // No lock is held while recognition runs: the replace below compares under the history's.
  auto result = engine(*earlier->recovery_audio_path, mode.config, mode.kind);
  if (!result) {
    if (no_speech(result.error())) return std::unexpected(HistoryError::Message{"No speech was found in the saved audio. Your saved text is unchanged."});
    return std::unexpected(HistoryError::NotReprocessed{result.error()});
  }
  DictationMemoryRecord candidate = reprocessed_record(*earlier, std::move(*result), mode);
  DictationReprocessOutcome out;
  out.text = candidate.cleaned_text;
  if (preview_only) {
    out.raw_text = candidate.raw_text;
    out.candidate_id = recovery_previews().store(RecoveryPreview{*earlier, std::move(candidate)});
    out.message = "Preview ready. Review the text before replacing the saved transcript.";
    return out;
  }
  candidate.preserve_original_from(*earlier);
  if (auto replaced = dm::replace_record_if_unchanged(*earlier, std::move(candidate)); !replaced)
    return std::unexpected(HistoryError::Io{HistoryError::Step::Update, replaced.error()});
  out.recovered = true;
  out.message = std::string(recovered_message);
  return out;
}

std::expected<DictationReprocessOutcome, HistoryError> reprocess_last_dictation(const HistoryServices& services) {
  auto latest = latest_dictation();
  if (!latest) return std::unexpected(std::move(latest.error()));
  return reprocess_dictation(services, latest->id, false);
}

std::expected<std::string, HistoryError> accept_dictation_recovery(std::string_view candidate_id,
                                                                  std::string_view window) {
  if (window != "main") return std::unexpected(HistoryError::Message{"Review recovery in the main Pellum window."});
  auto preview = recovery_previews().read(candidate_id);
  if (!preview) return std::unexpected(std::move(preview.error()));
  preview->candidate.preserve_original_from(preview->made_from);
  // A refusal keeps the preview until it expires: the user may retry.
  if (auto replaced = dm::replace_record_if_unchanged(preview->made_from, std::move(preview->candidate)); !replaced)
    return std::unexpected(HistoryError::Io{HistoryError::Step::SaveRecovered, replaced.error()});
  recovery_previews().discard(candidate_id);
  return "Saved the recovered transcript. The original text and audio are still available. Nothing was pasted.";
}

std::expected<std::string, HistoryError> dictation_audio(std::string_view id, std::string_view window) {
  if (window != "main") return std::unexpected(HistoryError::Message{"Listen to recovery audio in the main Pellum window."});
  auto found = dm::find_record(id);
  if (!found) return std::unexpected(HistoryError::Io{HistoryError::Step::LoadForAudio, found.error()});
  if (!*found) return std::unexpected(HistoryError::Message{"This dictation is no longer in history."});
  if (!(*found)->recovery_audio_path) return std::unexpected(HistoryError::Message{"This dictation has no saved audio."});
  auto bytes = dm::read_recovery_audio_preview(*(*found)->recovery_audio_path);
  if (!bytes) return std::unexpected(HistoryError::Io{HistoryError::Step::PlayAudio, bytes.error()});
  return fmt::format("data:audio/wav;base64,{}", base::text::base64(*bytes));
}

}  // namespace orvane::desktop_dictation::commands
