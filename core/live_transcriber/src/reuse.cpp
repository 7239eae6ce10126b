// Live transcript reuse: the manifest beside a recording is read once and removed, checked
// against the audio, and when it fits, only what the live pass did not cover is
// transcribed in batch (each gap through a private temporary WAV in the data directory)
// and merged with the live utterances.
#include "reuse_audio.hpp"

#include <fcntl.h>
#include <sndfile.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <iterator>
#include <memory>
#include <span>
#include <string>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/recording_file.hpp"
#include "orvane/capture/stem_mix.hpp"
#include "orvane/config/config.hpp"
#include "orvane/live/coverage.hpp"
#include "orvane/note/transcript_format.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::live_transcriber::live_reuse {

namespace fs = std::filesystem;
namespace diag = whisper_guard::diag;
using live::live_transcript::CoverageSpan;
using live::live_transcript::CoverageUtterance;
using live::live_transcript::LiveCoverage;
using transcribe::transcription_coordinator::ContentType;

namespace {

constexpr std::string_view reuse_target = "orvane_core::live_transcriber";
constexpr std::uint64_t samples_per_ms = 16;
// How far the manifest's length may stray from the audio's and still describe it.
constexpr std::uint64_t length_slack_ms = 2'500;
// Uncovered stretches this close are transcribed as one, so Whisper hears the context.
constexpr std::uint64_t join_distance_ms = 1'500;
constexpr std::uint64_t shortest_gap_ms = 600;
constexpr std::uint64_t gap_padding_ms = 400;
constexpr std::size_t read_block = 65'536;

constexpr std::string_view no_manifest = "no live coverage manifest beside the audio";
constexpr std::string_view disabled = "disabled in settings";
constexpr std::string_view unusable_audio = "audio is neither a 16 kHz mono 16-bit wav nor a native call with stems";
constexpr std::string_view mismatch = "manifest does not match the audio or too much is uncovered";
constexpr std::string_view empty_live = "the live transcript is empty";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string label(const fs::path& path) { return base::text::to_valid_utf8(path.string()); }

struct SndfileClose {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileClose>;

Sndfile open_wav(const fs::path& path, SF_INFO& info) {
  info = {};
  return Sndfile(sf_open(path.c_str(), SFM_READ, &info));
}

bool is_reusable_wav(const fs::path& path) {
  SF_INFO info;
  const Sndfile file = open_wav(path, info);
  if (!file) return false;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  return (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) &&
         (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.samplerate == 16'000 && info.channels == 1;
}

// The file name's text after its last dot; a name whose only dot leads has none.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

fs::path with_extension(fs::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

bool span_fits(std::uint64_t start_ms, std::uint64_t end_ms, std::uint64_t limit_ms) {
  return start_ms < end_ms && end_ms <= limit_ms;
}

bool manifest_fits(const LiveCoverage& coverage, std::uint64_t audio_ms) {
  const std::uint64_t longest = saturating_add(audio_ms, length_slack_ms);
  const std::uint64_t limit = std::min(longest, coverage.fed_ms);
  for (const auto& u : coverage.utterances)
    if (!span_fits(u.start_ms, u.end_ms, limit)) return false;
  for (const auto& s : coverage.missing)
    if (!span_fits(s.start_ms, s.end_ms, limit)) return false;
  if (!coverage.complete) return coverage.fed_ms <= longest;
  const std::uint64_t apart = coverage.fed_ms > audio_ms ? coverage.fed_ms - audio_ms : audio_ms - coverage.fed_ms;
  return apart <= length_slack_ms;
}

std::vector<CoverageSpan> uncovered_spans(const LiveCoverage& coverage, std::uint64_t audio_ms) {
  auto spans = coverage.missing;
  if (coverage.fed_ms < audio_ms) spans.push_back({coverage.fed_ms, audio_ms});
  spans = live::live_transcript::merge_spans(std::move(spans), join_distance_ms);
  return live::live_transcript::merge_spans(pad_gaps(std::move(spans), audio_ms), 0);
}

// The language the configuration forces; empty and "auto" force none.
bool forces_language(const config::Config& config) {
  const auto& configured = config.transcription.language;
  if (!configured) return false;
  const std::string_view trimmed = base::text::trim(*configured);
  return !trimmed.empty() && !base::text::equals_ignore_ascii_case(trimmed, "auto");
}

// ---- Gaps ---------------------------------------------------------------------------------

// A private folder in the data directory, so the cut audio stays with the user's other
// recordings; removed with what it holds when the gap is done, whatever happened.
class GapDir {
 public:
  static std::expected<GapDir, std::string> create() {
    if (auto made = base::ensure_data_dir(); !made) return std::unexpected(made.error().text());
    std::string pattern = (base::data_dir() / "pellum-live-gap-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(fmt::format("mkdtemp: {}", std::strerror(errno)));
    return GapDir(fs::path(pattern));
  }
  GapDir(GapDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  GapDir& operator=(GapDir&&) = delete;
  ~GapDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec)
      diag::emit(diag::Level::Warn, reuse_target, "could not remove a live transcript gap folder",
                 {{"path", diag::quoted(label(path_))}, {"error", diag::quoted(ec.message())}});
  }
  const fs::path& path() const { return path_; }

 private:
  explicit GapDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Where one gap's samples come from: a slice of the mixed samples, or the recording
// opened and positioned at the gap's start.
struct GapSource {
  std::span<const std::int16_t> samples;
  Sndfile file;
  std::uint64_t wanted = 0;
};

std::expected<GapSource, std::string> open_gap(const ReuseAudio& audio, const CoverageSpan& gap) {
  const std::uint64_t first = gap.start_ms * samples_per_ms;
  const std::uint64_t wanted = (gap.end_ms - gap.start_ms) * samples_per_ms;
  if (const auto* samples = std::get_if<std::vector<std::int16_t>>(&audio.source)) {
    if (first > samples->size()) return std::unexpected(std::string("gap starts after the end of the audio"));
    const auto count = std::min<std::uint64_t>(wanted, samples->size() - first);
    return GapSource{std::span(*samples).subspan(first, count), nullptr, count};
  }
  const auto& path = std::get<fs::path>(audio.source);
  SF_INFO info;
  Sndfile file = open_wav(path, info);
  if (!file) return std::unexpected(fmt::format("open {}: {}", label(path), sf_strerror(nullptr)));
  if (first > static_cast<std::uint64_t>(std::numeric_limits<sf_count_t>::max()) ||
      sf_seek(file.get(), static_cast<sf_count_t>(first), SEEK_SET) < 0)
    return std::unexpected(fmt::format("seek {} to sample {}: {}", label(path), first, sf_strerror(file.get())));
  return GapSource{{}, std::move(file), wanted};
}

// Streams the gap into the writer in blocks, so a long gap is never held whole.
std::expected<std::uint64_t, std::string> copy_gap(GapSource& source, capture::WavWriter& writer) {
  auto put = [&](std::span<const std::int16_t> block) -> std::expected<void, std::string> {
    for (const std::int16_t s : block)
      if (auto written = writer.write_sample(s); !written) return std::unexpected(written.error().text());
    return {};
  };
  if (!source.file) {
    if (auto done = put(source.samples); !done) return std::unexpected(done.error());
    return source.samples.size();
  }
  std::vector<std::int16_t> block(read_block);
  std::uint64_t copied = 0;
  while (copied < source.wanted) {
    const auto ask = static_cast<sf_count_t>(std::min<std::uint64_t>(read_block, source.wanted - copied));
    const sf_count_t got = sf_read_short(source.file.get(), block.data(), ask);
    if (got < ask && sf_error(source.file.get()) != SF_ERR_NO_ERROR)
      return std::unexpected(fmt::format("read: {}", sf_strerror(source.file.get())));
    if (got <= 0) break;
    if (auto done = put(std::span(block).first(static_cast<std::size_t>(got))); !done)
      return std::unexpected(done.error());
    copied += static_cast<std::uint64_t>(got);
    if (got < ask) break;
  }
  return copied;
}

std::expected<void, std::string> write_gap_wav(const fs::path& path, GapSource& source) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("create {}: {}", label(path), std::strerror(errno)));
  // The writer owns the descriptor from here, also when it fails to start.
  auto writer = capture::WavWriter::start(fd);
  if (!writer) return std::unexpected(writer.error().text());
  auto copied = copy_gap(source, *writer);
  if (!copied) return std::unexpected(copied.error());
  if (*copied == 0) return std::unexpected(std::string("the gap holds no samples"));
  if (auto finished = writer->finalize(); !finished) return std::unexpected(finished.error().text());
  return {};
}

// A gap without speech is transcribed as nothing, as a meeting's silent chunk is: it
// holds no words the live text lacks, and must not send the whole recording to batch.
bool holds_no_speech(const TranscribeError& error) {
  return std::holds_alternative<TranscribeError::EmptyAudio>(error.value) ||
         std::holds_alternative<TranscribeError::EmptyTranscript>(error.value);
}

std::expected<std::string, std::string> transcribe_one_gap(const ReuseAudio& audio, const CoverageSpan& gap,
                                                           ContentType content, const config::Config& config,
                                                           const transcribe::DecodeHints& hints,
                                                           const GapTranscriber& transcribe_gap) {
  auto source = open_gap(audio, gap);
  if (!source) return std::unexpected(source.error());
  if (source->wanted == 0) return std::unexpected(std::string("the gap holds no samples"));
  auto dir = GapDir::create();
  if (!dir) return std::unexpected(dir.error());
  const fs::path wav = dir->path() / "gap.wav";
  if (auto written = write_gap_wav(wav, *source); !written) return std::unexpected(written.error());
  source->file.reset();
  auto transcript = transcribe_gap(wav, content, config, hints);
  if (!transcript) {
    if (holds_no_speech(transcript.error())) return std::string();
    return std::unexpected(transcript.error().text());
  }
  return std::move(transcript->text);
}

// ---- Merging --------------------------------------------------------------------------------

// "h:mm:ss" or "m:ss" as milliseconds; anything else is not a time stamp.
std::optional<std::uint64_t> stamp_offset_ms(std::string_view stamp) {
  const auto seconds = base::timefmt::read_clock_duration(
      stamp, {.plus = base::timefmt::ClockForm::Plus::every_part, .later_parts_below_60 = true, .saturate = true});
  // Only the seconds whose milliseconds still fit.
  if (!seconds || *seconds > std::numeric_limits<std::uint64_t>::max() / 1000) return std::nullopt;
  return *seconds * 1000;
}

struct TimedLine {
  std::uint64_t ms = 0;
  std::string text;
};

// A gap's line: its leading stamp, when it has one, moves it from the gap's start.
TimedLine place_gap_line(std::string_view line, std::uint64_t gap_start_ms) {
  const std::string_view t = base::text::trim_raw(line);
  if (t.starts_with('[')) {
    if (const auto close = t.find(']'); close != std::string_view::npos) {
      if (const auto offset = stamp_offset_ms(t.substr(1, close - 1)))
        return {saturating_add(gap_start_ms, *offset), std::string(base::text::trim_raw(t.substr(close + 1)))};
    }
  }
  return {gap_start_ms, std::string(t)};
}

bool inside_live_text(const std::vector<CoverageUtterance>& utterances, std::uint64_t ms) {
  return std::ranges::any_of(utterances, [ms](const auto& u) { return u.start_ms <= ms && ms < u.end_ms; });
}

}  // namespace

// ---- Audio ----------------------------------------------------------------------------------

std::uint64_t ReuseAudio::duration_ms() const {
  if (const auto* samples = std::get_if<std::vector<std::int16_t>>(&source)) return samples->size() / samples_per_ms;
  SF_INFO info;
  if (!open_wav(std::get<fs::path>(source), info)) return 0;
  return info.frames > 0 ? static_cast<std::uint64_t>(info.frames) / samples_per_ms : 0;
}

std::optional<ReuseAudio> reuse_audio_for(const fs::path& recording) {
  const auto extension = extension_of(recording);
  if (extension == "wav") {
    if (is_reusable_wav(recording)) return ReuseAudio{recording};
    return std::nullopt;
  }
  if (extension != "mov") return std::nullopt;
  const fs::path voice = with_extension(recording, "voice.wav");
  const fs::path system = with_extension(recording, "system.wav");
  std::error_code ec;
  if (!fs::exists(voice, ec) && !fs::exists(system, ec)) return std::nullopt;
  auto mixed = capture::stem_tail::mix_stems_to_pcm16(voice, system);
  if (!mixed) return std::nullopt;
  return ReuseAudio{std::move(*mixed)};
}

void not_reused(std::string_view reason) {
  diag::emit(diag::Level::Info, reuse_target, "live transcript not reused; transcribing the whole recording",
             {{"reason", diag::quoted(reason)}});
  base::logging::log_step("live_transcript_not_reused", "", 0, nlohmann::json{{"reason", std::string(reason)}});
}

std::vector<CoverageSpan> pad_gaps(std::vector<CoverageSpan> gaps, std::uint64_t audio_ms) {
  std::erase_if(
      gaps, [](const CoverageSpan& g) { return g.end_ms <= g.start_ms || g.end_ms - g.start_ms < shortest_gap_ms; });
  for (auto& g : gaps) {
    g.start_ms = g.start_ms > gap_padding_ms ? g.start_ms - gap_padding_ms : 0;
    g.end_ms = std::min(saturating_add(g.end_ms, gap_padding_ms), audio_ms);
  }
  return gaps;
}

std::string merge_live_and_batch(const std::vector<CoverageUtterance>& utterances,
                                 const std::vector<GapTranscript>& gaps) {
  std::vector<TimedLine> items;
  for (const auto& u : utterances) {
    const std::string_view text = base::text::trim_raw(u.text);
    if (!text.empty()) items.push_back({u.start_ms, std::string(text)});
  }
  for (const auto& gap : gaps) {
    std::string_view rest = gap.text;
    while (!rest.empty()) {
      const auto feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      TimedLine placed = place_gap_line(line, gap.start_ms);
      // The live text already covers that moment.
      if (inside_live_text(utterances, placed.ms)) continue;
      auto cleaned = note::transcript_format::format_live_line(placed.text);
      if (!cleaned) continue;
      items.push_back({placed.ms, std::move(*cleaned)});
    }
  }
  std::ranges::stable_sort(items, {}, &TimedLine::ms);
  std::string out;
  for (const auto& item : items)
    fmt::format_to(std::back_inserter(out), "[{}:{:02}] {}\n", item.ms / 60'000, item.ms / 1'000 % 60, item.text);
  return out;
}

std::optional<LiveReusePlan> plan_live_reuse(const fs::path& audio, ContentType content, const config::Config& config,
                                             const transcribe::DecodeHints& hints,
                                             const GapTranscriber& transcribe_gap) {
  // Used at most once: a retry of the same recording transcribes it in batch.
  const auto coverage = live::live_transcript::read_coverage_for(audio);
  live::live_transcript::discard_coverage_for(audio);
  const bool enabled = config.live_transcript.recording_sidecar && config.live_transcript.reuse_on_stop;
  if (!coverage) {
    if (enabled) not_reused(no_manifest);
    return std::nullopt;
  }
  if (!enabled) {
    not_reused(disabled);
    return std::nullopt;
  }
  try {
    const auto source = reuse_audio_for(audio);
    if (!source) {
      not_reused(unusable_audio);
      return std::nullopt;
    }
    const std::uint64_t audio_ms = source->duration_ms();
    if (audio_ms == 0 || !manifest_fits(*coverage, audio_ms)) {
      not_reused(mismatch);
      return std::nullopt;
    }
    const auto gaps = uncovered_spans(*coverage, audio_ms);
    if (coverage->utterances.empty()) {
      not_reused(empty_live);
      return std::nullopt;
    }

    // The gaps are heard in the language the live pass settled on, unless the
    // settings force one.
    config::Config gap_config = config;
    if (!forces_language(config) && coverage->language) gap_config.transcription.language = coverage->language;
    const auto& language = gap_config.transcription.language;
    const auto gap_hints = transcribe::DecodeHints::with_language(
        hints, language ? std::optional<std::string_view>(*language) : std::nullopt);

    LiveReusePlan plan;
    plan.live_utterances = coverage->utterances.size();
    std::vector<GapTranscript> transcribed;
    for (const auto& gap : gaps) {
      auto text = transcribe_one_gap(*source, gap, content, gap_config, gap_hints, transcribe_gap);
      if (!text) {
        diag::emit(diag::Level::Warn, reuse_target,
                   "live transcript gap could not be transcribed; transcribing the whole recording",
                   {{"path", diag::quoted(label(audio))},
                    {"start_ms", std::to_string(gap.start_ms)},
                    {"end_ms", std::to_string(gap.end_ms)},
                    {"error", diag::quoted(text.error())}});
        return std::nullopt;
      }
      transcribed.push_back({gap.start_ms, gap.end_ms, std::move(*text)});
      plan.batch_audio_ms += gap.end_ms - gap.start_ms;
    }
    plan.batch_spans = transcribed.size();
    plan.transcript.text = merge_live_and_batch(coverage->utterances, transcribed);
    plan.transcript.stats.audio_secs = static_cast<double>(source->duration_ms()) / 1000.0;
    return plan;
  } catch (const std::exception& e) {
    // Reuse only saves work: whatever went wrong, the recording is transcribed whole.
    diag::emit(diag::Level::Warn, reuse_target, "live transcript reuse failed; transcribing the whole recording",
               {{"path", diag::quoted(label(audio))}, {"error", diag::quoted(e.what())}});
    return std::nullopt;
  }
}

std::optional<LiveReusePlan> plan_live_reuse(const fs::path& audio, ContentType content, const config::Config& config,
                                             const transcribe::DecodeHints& hints) {
  return plan_live_reuse(audio, content, config, hints,
                         transcribe::transcription_coordinator::transcribe_path_for_content_with_hints);
}

}  // namespace orvane::live_transcriber::live_reuse
