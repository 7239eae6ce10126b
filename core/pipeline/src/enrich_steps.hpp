// Steps both enrichments share: proving the note is still as transcribed, the summary
// run with its fall-back step lines, the warnings, and the work after the write that
// only ever logs its failures.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/pipeline/enrichment.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::pipeline::enrich_steps {

// The note as the transcription wrote it, read inside the canonical meetings folder.
struct NoteAsTranscribed {
  std::filesystem::path root;
  std::string text;
  std::optional<std::filesystem::path> retry_audio;
};

// Fails with "artifact unavailable or changed before enrichment" when the note cannot
// be read, and "artifact changed before enrichment; existing edits were preserved"
// when it no longer holds what the transcription wrote.
std::expected<NoteAsTranscribed, OrvaneError> note_as_transcribed(const std::filesystem::path& audio,
                                                                  const TranscriptArtifact& artifact,
                                                                  const config::Config& config, const EnrichContext& context);

std::vector<std::filesystem::path> screenshots_for(const std::filesystem::path& audio);


struct SummaryAsk {
  std::string_view transcript;
  std::string_view log_label;
  const std::filesystem::path& note;
  const note::markdown::Frontmatter& frontmatter;
  const std::vector<std::filesystem::path>& screenshots;
  // The classic road logs fall-back step lines when no summary came back.
  bool log_fallback = false;
  std::uint64_t fallback_input_chars = 0;
};
SummaryRun run_summary(const SummaryAsk& ask, const config::Config& config, const EnrichContext& context,
                       const EnrichProgress& report, const PipelineServices& services);

// The summary warnings, the withheld-assignee warning, the engine fall-back and the
// diarization warning, in the note's order; the silent-stem check runs on `health`.
std::vector<note::markdown::ProcessingWarning> collect_warnings(const SummaryRun& summary,
                                                          const std::optional<note::markdown::ProcessingWarning>& withheld,
                                                          const SpeakerStageOutcome& speakers,
                                                          const std::optional<note::markdown::RecordingHealth>& health,
                                                          const config::Config& config,
                                                          base::error::MessageSurface messages);

// "degraded" with warnings, else "transcript-only" without a summary engine, else "complete".
note::markdown::OutputStatus status_for(const std::vector<note::markdown::ProcessingWarning>& warnings, bool engine_none);

std::vector<std::string> confirmed_for_note(const std::vector<std::string>& evidence,
                                            const std::vector<std::string>& normalised,
                                            const std::vector<note::markdown::SpeakerAttribution>& attributions);

// Only once a summarized note is safely written: a failed write or a later summary
// retry still needs the screen captures.
void clean_screen_context(const MeetingRun& run, const PipelineServices& services);

// Today's named after-write hooks, each at the place a road runs it, with the road's
// log lines when it is absent or fails; the note is `run.written.path`.
void emit_insights(const MeetingRun& run, const PipelineServices& services);
void append_backlink(const MeetingRun& run, const PipelineServices& services);
void sync_vault(const MeetingRun& run, const PipelineServices& services);
void update_knowledge(const MeetingRun& run, const PipelineServices& services);

}  // namespace orvane::pipeline::enrich_steps
