// `pellum transcribe`: one audio file to text and nothing else (no note, no summary, no
// job). Plain text for a terminal or a pipe; `--json` gives the envelope with timed
// segments, each labelled with its speaker when `--diarize` found any.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/voice_embeddings.hpp"
#include "orvane/transcribe/batch.hpp"
#include "orvane/cli_tree/reprocess.hpp"

namespace orvane::cli_app {

// A diarization turn: a speaker label over [start, end) seconds.
using SpeakerTurn = ::orvane::speakers::voice::SpeakerSegment;

struct TranscriptSegment {
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::string> speaker;
  bool operator==(const TranscriptSegment&) const = default;
};

// The segments in order, each with the one label of the diarization turns it overlaps,
// "UNKNOWN" when they disagree; a segment or turn that is not a proper interval (not
// finite, negative start, start not before end) takes no part.
std::vector<TranscriptSegment> label_segments(const std::vector<transcribe::TimedSegment>& segments,
                                              const std::vector<SpeakerTurn>& turns);

// "M:SS" of whole seconds, negative times as 0.
std::string time_stamp(double secs);

// The transcript's lines without their bracketed stamps, trimmed, empty ones dropped.
std::string stripped_transcript_text(std::string_view text);

CliResult<> cmd_transcribe(const cli_tree::Transcribe& options, config::Config& config);

}  // namespace orvane::cli_app
