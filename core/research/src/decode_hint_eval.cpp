// The decode-hint evaluation run and its per-case transcription (clip, hints, self-name).
#include "orvane/research/decode_hint_eval.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cmath>
#include <system_error>

#include "decode_hint_eval_seams.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/pipeline/decode_hints.hpp"
#include "orvane/pipeline/self_introduction.hpp"
#include "orvane/research/decode_hint_scoring.hpp"
#include "orvane/research/text_scoring.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/chunked.hpp"
#include "orvane/transcribe/engine.hpp"
#include "orvane/transcribe/ffmpeg.hpp"
#include "orvane/transcribe/hint_phrases.hpp"
#include "orvane/transcribe/vocabulary.hpp"

namespace orvane::research::autoresearch {

namespace {

namespace bc = storage::bounded_child;
using ContentType = note::markdown::ContentType;

IoError io(IoErrorKind kind, std::string message) { return IoError(kind, std::move(message)); }
IoError invalid_input(std::string message) { return io(IoErrorKind::InvalidInput, std::move(message)); }

// A private folder for one clip, gone with this value whatever happened meanwhile.
class ClipFolder {
 public:
  static std::expected<ClipFolder, IoError> create() {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    std::string pattern = ((ec ? fs::path("/tmp") : tmp) / "orvane-decode-hint-eval-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(IoError::last_os_error());
    return ClipFolder(pattern);
  }
  ClipFolder(ClipFolder&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  ClipFolder& operator=(ClipFolder&&) = delete;
  ~ClipFolder() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path clip() const { return dir_ / "clip.wav"; }

 private:
  explicit ClipFolder(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

struct Stretch {
  double start = 0;
  double duration = 0;
};

std::expected<std::optional<Stretch>, IoError> stretch_of(const DecodeHintEvalCase& c) {
  if (!c.audio_start_secs && !c.audio_duration_secs) return std::nullopt;
  const double start = c.audio_start_secs.value_or(0.0);
  if (!std::isfinite(start) || start < 0)
    return std::unexpected(invalid_input(fmt::format("{} audio_start_secs must be finite and non-negative", c.id)));
  if (!c.audio_duration_secs)
    return std::unexpected(
        invalid_input(fmt::format("{} audio_duration_secs is required when clipping eval audio", c.id)));
  const double duration = *c.audio_duration_secs;
  if (!std::isfinite(duration) || duration <= 0)
    return std::unexpected(invalid_input(fmt::format("{} audio_duration_secs must be finite and positive", c.id)));
  return Stretch{start, duration};
}

// ffmpeg reads the recording as a plain local file, never as an option or a protocol.
std::expected<void, IoError> cut_clip(const DecodeHintEvalCase& c, const Stretch& s, const fs::path& clip) {
  auto ffmpeg = transcribe::ffmpeg::resolve_ffmpeg();
  if (!ffmpeg)
    return std::unexpected(io(IoErrorKind::NotFound, fmt::format("{} could not resolve ffmpeg for eval clip: {}", c.id,
                                                                 ffmpeg.error().text())));
  std::error_code ec;
  const fs::path input = fs::absolute(c.audio_path, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  bc::BoundedCommand command(ffmpeg->string());
  for (std::string arg :
       {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-protocol_whitelist", "file,pipe", "-ss"})
    command.arg(std::move(arg));
  command.arg(fmt::format("{:.3f}", s.start)).arg("-t").arg(fmt::format("{:.3f}", s.duration));
  command.arg("-i").arg("file:" + input.string());
  command.arg("-ac").arg("1").arg("-ar").arg("16000").arg("file:" + clip.string());
  const auto budget = clip_budget_base_slot() +
                      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s.duration));
  auto ran = std::move(command).run(nullptr, bc::StdoutPolicy::Capture{1 << 20}, {64 << 10, budget}, false);
  if (!ran)
    return std::unexpected(io(ran.error().kind(), fmt::format("{} could not run ffmpeg for eval clip via {}: {}", c.id,
                                                              ffmpeg->string(), ran.error().text())));
  if (ran->timed_out)
    return std::unexpected(
        io(IoErrorKind::TimedOut, fmt::format("{} ffmpeg clip extraction failed: timed out after {} s", c.id,
                                              std::chrono::duration_cast<std::chrono::seconds>(budget).count())));
  if (ran->status != 0)
    return std::unexpected(io(IoErrorKind::Other, fmt::format("{} ffmpeg clip extraction failed: {}", c.id,
                                                              base::text::trimmed_valid_utf8(ran->stderr_bytes))));
  return {};
}

bool has_admitted(const transcribe::DecodeHints& hints) {
  return !hints.phrases.empty() || !hints.secondary_phrases.empty();
}

}  // namespace

std::chrono::nanoseconds& clip_budget_base_slot() {
  // Two minutes is far beyond what cutting any stretch of a local file takes.
  thread_local std::chrono::nanoseconds base = std::chrono::seconds(120);
  return base;
}

EvalTranscriber engine_transcriber() {
  return
      [](const fs::path& audio, ContentType type, const config::Config& config, const transcribe::DecodeHints& hints) {
        return type == ContentType::Meeting ? transcribe::transcribe_meeting_chunked(audio, config, hints)
                                            : transcribe::transcribe_with_engine(audio, config, hints);
      };
}

std::expected<transcribe::BatchTranscript, OrvaneError> extract_eval_clip(const DecodeHintEvalCase& c,
                                                                          const config::Config& config,
                                                                          const transcribe::DecodeHints& hints,
                                                                          const EvalTranscriber& transcriber) {
  // Evaluation never reads private audio, and the refusal comes before ffmpeg sees it.
  if (storage::is_capability_path(c.audio_path))
    return std::unexpected(TranscribeError(
        TranscribeError::UnsupportedFormat{"private audio tokens require the typed authorized entry point"}));
  auto stretch = stretch_of(c);
  if (!stretch) return std::unexpected(std::move(stretch.error()));
  std::optional<ClipFolder> folder;
  fs::path audio = c.audio_path;
  if (*stretch) {
    auto made = ClipFolder::create();
    if (!made) return std::unexpected(std::move(made.error()));
    folder.emplace(std::move(*made));
    if (auto cut = cut_clip(c, **stretch, folder->clip()); !cut) return std::unexpected(std::move(cut.error()));
    audio = folder->clip();
  }
  auto result = transcriber(audio, c.content_type, config, hints);
  if (!result) return std::unexpected(std::move(result.error()));
  if (c.content_type == ContentType::Meeting && has_admitted(hints))
    result->text = pipeline::normalize_transcript_for_self_name_participant(result->text, c.attendees, config.identity);
  return std::move(*result);
}

namespace {

config::Config case_config(const DecodeHintEvalCase& c, const DecodeHintEvalOptions& options) {
  config::Config config = config::Config::default_config();
  if (c.language) config.transcription.language = c.language;
  if (options.engine_override)
    config.transcription.engine = *options.engine_override;
  else if (c.engine)
    config.transcription.engine = *c.engine;
  if (c.parakeet_boost_score_override) config.transcription.parakeet_boost_score = *c.parakeet_boost_score_override;
  config.identity.name = c.identity_name;
  config.identity.aliases = c.identity_aliases;
  return config;
}

std::expected<std::string, OrvaneError> reference_of(const DecodeHintEvalCase& c) {
  if (!base::text::is_blank(c.reference_text)) return normalize_eval_text(c.reference_text);
  if (!c.reference_path)
    return std::unexpected(invalid_input(fmt::format("{} missing reference_text/reference_path", c.id)));
  auto text = base::util::read_file(*c.reference_path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!base::text::valid_utf8(*text))
    return std::unexpected(io(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  return normalize_eval_text(*text);
}

std::expected<transcribe::DecodeHints, OrvaneError> candidate_hints(const DecodeHintEvalCase& c,
                                                                    const config::Config& config) {
  pipeline::DecodeHintSources sources;
  if (!c.disable_context_hints) {
    sources.title = c.title;
    sources.event_title = c.calendar_event_title;
    sources.context = c.pre_context;
  }
  if (!c.disable_attendee_hints) sources.attendees = c.attendees;
  if (!c.disable_identity_hints) sources.identity = &config.identity;
  if (!c.vocabulary_entries.empty()) {
    auto store = transcribe::vocabulary::normalized(transcribe::vocabulary::VocabularyStore{c.vocabulary_entries});
    if (!store)
      return std::unexpected(
          invalid_input(fmt::format("{} invalid vocabulary entries: {}", c.id, store.error().text())));
    std::vector<transcribe::DecodeHintCandidate> phrases;
    for (auto& p : transcribe::sorted_hint_phrases(store->entries))
      phrases.push_back({std::move(p.form), transcribe::DecodeHintOrigin::vocabulary(p.source)});
    sources.vocabulary = std::move(phrases);
  }
  const transcribe::DecodeHints built = pipeline::build_decode_hints(sources);
  const bool parakeet = config.transcription.engine == "parakeet";
  static const std::vector<std::string> none;
  const auto& priority = c.disable_extra_priority_hints ? none : c.extra_priority_hints;
  const auto& contextual = c.disable_extra_context_hints || (parakeet && !c.force_extra_context_hints_for_decode)
                               ? none
                               : c.extra_context_hints;
  return transcribe::DecodeHints::with_additional_candidates(built, priority, contextual);
}

std::expected<DecodeHintEvalCaseResult, OrvaneError> run_case(const DecodeHintEvalCase& c,
                                                              const DecodeHintEvalOptions& options,
                                                              const EvalTranscriber& transcriber) {
  const config::Config config = case_config(c, options);
  auto reference = reference_of(c);
  if (!reference) return std::unexpected(std::move(reference.error()));
  auto hints = candidate_hints(c, config);
  if (!hints) return std::unexpected(std::move(hints.error()));
  auto baseline = extract_eval_clip(c, config, transcribe::DecodeHints{}, transcriber);
  if (!baseline) return std::unexpected(std::move(baseline.error()));
  auto candidate = extract_eval_clip(c, config, *hints, transcriber);
  if (!candidate) return std::unexpected(std::move(candidate.error()));
  DecodeHintEvalCaseResult result =
      score_case(c, *reference, normalize_eval_text(baseline->text), normalize_eval_text(candidate->text));
  result.engine = config.transcription.engine;
  result.hint_debug = hint_debug_from(*hints);
  return result;
}

}  // namespace

std::expected<DecodeHintEvalReport, OrvaneError> run_decode_hint_eval_corpus(const fs::path& corpus_path,
                                                                             const DecodeHintEvalOptions& options,
                                                                             const EvalTranscriber& transcriber) {
  auto text = base::util::read_file(corpus_path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!base::text::valid_utf8(*text))
    return std::unexpected(io(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  auto corpus = read_corpus(*text);
  if (!corpus) return std::unexpected(io(IoErrorKind::InvalidData, corpus.error().text()));
  if (corpus->empty()) return std::unexpected(invalid_input("decode-hint eval corpus is empty"));

  DecodeHintEvalReport report;
  report.corpus_path = corpus_path;
  report.options = options;
  for (const auto& c : *corpus) {
    auto result = run_case(c, options, transcriber);
    if (!result) return std::unexpected(std::move(result.error()));
    for (auto& m : failure_messages_of(*result)) report.failure_messages.push_back(std::move(m));
    report.cases.push_back(std::move(*result));
  }
  report.totals = totals_of(report.cases);
  report.generated_at = utc_now_rfc3339();
  return report;
}

}  // namespace orvane::research::autoresearch
