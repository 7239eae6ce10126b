#include "enrich_steps.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <system_error>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/layout.hpp"
#include "warnings.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline::enrich_steps {

namespace fs = std::filesystem;

namespace {

OrvaneError invalid_data(std::string text) { return OrvaneError(IoError(IoErrorKind::InvalidData, std::move(text))); }


}  // namespace

std::expected<NoteAsTranscribed, OrvaneError> note_as_transcribed(const fs::path& audio,
                                                                  const TranscriptArtifact& artifact,
                                                                  const config::Config& config, const EnrichContext& context) {
  if (config.output_dir.native().find('\0') != std::string::npos)
    return std::unexpected(OrvaneError(IoError(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte")));
  std::error_code ec;
  NoteAsTranscribed out;
  out.root = fs::canonical(config.output_dir, ec);
  if (ec) return std::unexpected(OrvaneError(IoError::from_error_code(ec)));
  auto stable = note::markdown::read_stable_active_markdown(artifact.note, out.root);
  if (!stable) return std::unexpected(invalid_data("artifact unavailable or changed before enrichment"));
  // As the transcript note was rendered: the audio path it checked, none for private audio.
  if (!artifact.capability) out.retry_audio = artifact.recorded_audio ? *artifact.recorded_audio : audio;
  std::optional<std::string_view> notes;
  if (context.user_notes) notes = *context.user_notes;
  auto rendered = note::markdown::render_markdown(artifact.frontmatter, artifact.transcript, std::nullopt, notes, out.retry_audio);
  if (!rendered) return std::unexpected(OrvaneError(rendered.error()));
  if (*rendered != stable->text)
    return std::unexpected(invalid_data("artifact changed before enrichment; existing edits were preserved"));
  out.text = std::move(stable->text);
  return out;
}

std::vector<note::markdown::ProcessingWarning> collect_warnings(const SummaryRun& summary,
                                                          const std::optional<note::markdown::ProcessingWarning>& withheld,
                                                          const SpeakerStageOutcome& speakers,
                                                          const std::optional<note::markdown::RecordingHealth>& health,
                                                          bool no_stems, const config::Config& config,
                                                          base::error::MessageSurface messages) {
  std::vector<note::markdown::ProcessingWarning> warnings =
      detect_summarization_warnings(summary.slots.formatted_summary, summary.engine,
                                    config.summarization.agent_command, config.summarization.agent_timeout_secs,
                                    summary.attempted);
  if (auto coverage = detect_summary_coverage_warning(summary.coverage)) warnings.push_back(std::move(*coverage));
  name_summary_failure(warnings, summary.failure, messages, summary_key_variable(config.summarization, summary.engine));
  if (withheld) warnings.push_back(*withheld);
  if (auto fallback = detect_engine_fallback_warning(config)) warnings.push_back(std::move(*fallback));
  if (auto diarization = detect_diarization_warning(speakers.kept_unavailability))
    warnings.push_back(std::move(*diarization));
  if (auto silent = detect_silent_remote_stem_warning(no_stems, health)) warnings.push_back(std::move(*silent));
  return warnings;
}

note::markdown::OutputStatus status_for(const std::vector<note::markdown::ProcessingWarning>& warnings, bool no_summary) {
  if (!warnings.empty()) return note::markdown::OutputStatus::Degraded;
  return no_summary ? note::markdown::OutputStatus::TranscriptOnly : note::markdown::OutputStatus::Complete;
}

}  // namespace orvane::pipeline::enrich_steps
