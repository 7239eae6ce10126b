#include "commands/transcribe.hpp"

#include <sys/stat.h>

#include <cmath>
#include <variant>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/progress_line.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/pipeline/one_shot.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/transcribe/plain.hpp"

namespace orvane::cli_app {

namespace {

bool proper_interval(double start, double end) {
  return std::isfinite(start) && std::isfinite(end) && start >= 0 && start < end;
}

std::optional<std::string> speaker_of(const transcribe::TimedSegment& segment,
                                      const std::vector<SpeakerTurn>& turns) {
  if (!proper_interval(segment.start_secs, segment.end_secs)) return std::nullopt;
  std::optional<std::string> label;
  for (const auto& turn : turns) {
    if (!proper_interval(turn.start, turn.end)) continue;
    if (!(turn.end > segment.start_secs && turn.start < segment.end_secs)) continue;
    if (label && *label != turn.speaker) return "UNKNOWN";
    label = turn.speaker;
  }
  return label;
}

// Why a run gave no speakers, for the notice beside the transcript.
std::string why_not_separated(const speakers::diarize::DiarizationOutcome& outcome, const config::Config& config) {
  namespace diarize = speakers::diarize;
  const auto* unavailable = std::get_if<diarize::DiarizationUnavailable>(&outcome);
  if (!unavailable) return "the call's system audio was unusable";
  const std::string_view engine = config.diarization.engine;
  const bool needs_models = engine == "auto" || engine == diarize::onnx_engine;
  if (needs_models && !unavailable->is<diarize::DiarizationUnavailable::Disabled>() &&
      !diarize::models_installed(config.diarization))
    return diarize::missing_models_summary(config.diarization);
  return unavailable->detail();
}

// Any failure, and a run that found nobody, leaves the transcript unlabelled; a notice
// on standard error says so, as standard output carries the transcript alone.
std::vector<SpeakerTurn> speaker_turns(const std::filesystem::path& path, const config::Config& config) {
  auto outcome = speakers::diarize::diarize_with_sources(path, config.diarization, speakers::diarize::DiarizationContext{}, false);
  if (auto* result = std::get_if<speakers::diarize::DiarizationResult>(&outcome)) {
    if (result->segments.empty()) err("Speakers were not separated: no speaker was found in the recording.\n");
    return std::move(result->segments);
  }
  err(fmt::format("Speakers were not separated: {}.\n", why_not_separated(outcome, config)));
  return {};
}

std::string language_of(const config::Config& config, const transcribe::BatchTranscript& transcript) {
  const auto& configured = config.transcription.language;
  if (configured && !configured->empty()) return *configured;
  if (transcript.language && !transcript.language->empty()) return *transcript.language;
  return "unknown";
}

std::string joined_text(const std::vector<TranscriptSegment>& segments, std::string_view transcript_text) {
  if (segments.empty()) return stripped_transcript_text(transcript_text);
  std::string text;
  for (std::size_t i = 0; i < segments.size(); ++i) text += (i == 0 ? "" : "\n") + segments[i].text;
  return text;
}

nlohmann::ordered_json transcript_record(const std::vector<TranscriptSegment>& segments,
                                         const transcribe::BatchTranscript& transcript, const config::Config& config) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& segment : segments) {
    nlohmann::ordered_json item;
    item["start"] = segment.start;
    item["end"] = segment.end;
    item["text"] = base::text::to_valid_utf8(segment.text);
    if (segment.speaker) item["speaker"] = *segment.speaker;
    list.push_back(std::move(item));
  }
  const double secs = transcript.stats.audio_secs;
  nlohmann::ordered_json data;
  data["text"] = base::text::to_valid_utf8(joined_text(segments, transcript.text));
  data["language"] = language_of(config, transcript);
  data["segments"] = std::move(list);
  data["duration_ms"] = std::isfinite(secs) && secs > 0 ? static_cast<std::uint64_t>(secs * 1000.0) : 0;
  return data;
}

std::string stamped_lines(const std::vector<TranscriptSegment>& segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& segment = segments[i];
    out += fmt::format("{}[{}] {}{}", i == 0 ? "" : "\n", time_stamp(segment.start),
                       segment.speaker ? *segment.speaker + ": " : "", segment.text);
  }
  return out;
}

}  // namespace

std::vector<TranscriptSegment> label_segments(const std::vector<transcribe::TimedSegment>& segments,
                                              const std::vector<SpeakerTurn>& turns) {
  std::vector<TranscriptSegment> out;
  out.reserve(segments.size());
  for (const auto& segment : segments)
    out.push_back({segment.start_secs, segment.end_secs, segment.text,
                   turns.empty() ? std::nullopt : speaker_of(segment, turns)});
  return out;
}

std::string time_stamp(double secs) {
  const double clamped = std::isfinite(secs) && secs > 0 ? secs : 0;
  const auto whole = static_cast<std::uint64_t>(clamped);
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string stripped_transcript_text(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto lf = text.find('\n', at);
    std::string_view piece = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    at = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    if (piece.starts_with('[')) {
      if (const auto close = piece.find(']'); close != std::string_view::npos) piece.remove_prefix(close + 1);
    }
    const std::string valid = base::text::to_valid_utf8(piece);
    const std::string_view trimmed = base::text::trim_white_space(valid);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += '\n';
    out += trimmed;
  }
  return out;
}

CliResult<> cmd_transcribe(const cli_tree::Transcribe& options, config::Config& config) {
  if (options.language) config.transcription.language = *options.language;
  const auto& path = options.path;
  struct stat info {};
  if (path.native().find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0)
    return std::unexpected(CliError(fmt::format("file not found: {}", path.string())));
  StderrProgress shown;
  shown.line().stage(std::string(pipeline::stage_text(pipeline::PipelineStage::Transcribing)));
  auto transcript =
      transcribe::transcribe(path, config, [&shown](double done, double total) { shown.line().advance(done, total); });
  if (!transcript) return std::unexpected(CliError::from_core(transcript.error()));
  if (options.diarize) shown.line().stage(std::string(pipeline::stage_text(pipeline::PipelineStage::Diarizing)));
  const auto turns = options.diarize ? speaker_turns(path, config) : std::vector<SpeakerTurn>{};
  shown.line().finish(shown.line().done_text());
  const auto segments = label_segments(transcript->segments, turns);
  if (options.json) return out_json(json_envelope("transcribe", transcript_record(segments, *transcript, config)));
  if (options.diarize && !segments.empty()) return out(stamped_lines(segments) + "\n");
  return out(transcript->text + "\n");
}

}  // namespace orvane::cli_app
