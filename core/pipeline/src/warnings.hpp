// Things that go quietly wrong while a capture is processed without failing the job:
// no speaker labels, no summary or only part of one, a transcription engine the user
// asked for that did not run, one side of a native call never captured. Each becomes a
// warning in the note (and makes it "degraded"). Also the check that swaps a transcript
// of nothing but noise markers on near-silent stems for a short explanation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/note/health_records.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/speakers/diarize_records.hpp"
#include "orvane/summarize/failure.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::pipeline {

using note::markdown::ProcessingWarning;

// The step of the warnings a calendar lookup leaves.
inline constexpr std::string_view calendar_step = "calendar";

// One warning per thing the calendar lookup said kept it short (the helper stopped at
// its limit, a file or an event passed over), in its words.
std::vector<ProcessingWarning> calendar_lookup_warnings(const std::vector<std::string>& said);

std::optional<ProcessingWarning> detect_diarization_warning(
    const std::optional<speakers::diarize::DiarizationUnavailable>& unavailable);

// `summary_text` is present whenever the summarizer returned a summary, even an empty one.
std::vector<ProcessingWarning> detect_summarization_warnings(const std::optional<std::string>& summary_text,
                                                             std::string_view engine, std::string_view agent_command,
                                                             std::uint64_t agent_timeout_secs, bool attempted);

std::optional<ProcessingWarning> detect_summary_coverage_warning(
    const std::optional<summarize::SummaryCoverage>& coverage);

std::optional<ProcessingWarning> detect_engine_fallback_warning(const config::Config& config);

std::optional<ProcessingWarning> detect_silent_remote_stem_warning(bool skip,
                                                                   const std::optional<note::markdown::RecordingHealth>& health);

struct Suppression {
  std::string body;
  std::string reason;
  bool operator==(const Suppression&) const = default;
};

std::optional<Suppression> should_suppress_transcript(std::string_view transcript,
                                                      const std::optional<note::markdown::RecordingHealth>& health);

}  // namespace orvane::pipeline
