#include "orvane/transcribe/apple_speech_shadow.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/transcript_line.hpp"
#include "apple_speech_worker.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::transcribe::apple_speech_shadow {

namespace diag = whisper_guard::diag;

std::atomic<bool> SHADOW_ADMISSION{false};

namespace {

constexpr std::string_view shadow_target = "apple_speech_shadow";
constexpr std::size_t min_samples = 16'000;
constexpr std::size_t max_distance_words = 3'000;

std::string utc_now() { return base::timefmt::format_rfc3339(base::timefmt::to_utc(base::timefmt::Clock::now())); }

std::vector<std::string> word_list(std::string_view text) {
  std::vector<std::string> words;
  const std::string valid = base::text::to_valid_utf8(text);
  std::size_t start = 0;
  while (start <= valid.size()) {
    const auto end = valid.find('\n', start);
    std::string_view line = std::string_view(valid).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto normal = transcribe::normalize_transcript_line(line)) {
      std::string kept;
      for (std::size_t at = 0; at < normal->size();) {
        const auto sc = base::text::decode(*normal, at);
        const auto c = static_cast<UChar32>(sc.value);
        if (sc.value == U'\'' || sc.value == U'.') {
        } else if (u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE ||
                   base::text::is_white_space(sc.value)) {
          kept.append(*normal, at, sc.size);
        } else {
          kept += ' ';
        }
        at += sc.size;
      }
      for (std::string_view w : base::text::split_white_space(kept)) words.push_back(base::text::to_lower(w));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return words;
}

std::uint64_t char_count(const std::vector<std::string>& words) {
  if (words.empty()) return 0;
  std::uint64_t n = words.size() - 1;
  for (const auto& w : words) n += base::text::count_chars(w);
  return n;
}

std::size_t distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto& longer = a.size() >= b.size() ? a : b;
  const auto& shorter = a.size() >= b.size() ? b : a;
  std::vector<std::size_t> row(shorter.size() + 1);
  for (std::size_t j = 0; j <= shorter.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= longer.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= shorter.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (longer[i - 1] == shorter[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[shorter.size()];
}

PlatformOutcome outcome_of(const std::expected<apple_speech::AppleSpeechTranscriptionResult, IoError>& r) {
  if (!r) {
    if (r.error().kind() == IoErrorKind::PermissionDenied) return {ShadowAppleError::WorkerUnavailable, std::nullopt};
    if (r.error().kind() == IoErrorKind::Other) return {ShadowAppleError::XpcInterrupted, std::nullopt};
    return {ShadowAppleError::Unknown, std::nullopt};
  }
  if (!r->runtime_supported) return {ShadowAppleError::SpeechError, std::nullopt};
  if (base::text::trim_white_space(base::text::to_valid_utf8(r->transcript)).empty()) return {};
  return {std::nullopt, r->transcript};
}

}  // namespace

std::string_view error_name(ShadowAppleError e) {
  static constexpr std::string_view names[] = {"worker_crashed",     "xpc_interrupted",    "runtime_unsupported",
                                               "worker_unavailable", "assets_unavailable", "speech_error",
                                               "unknown"};
  return names[static_cast<std::size_t>(e)];
}

std::string_view outcome_name(ShadowOutcome o) {
  static constexpr std::string_view names[] = {"usable", "empty", "failed"};
  return names[static_cast<std::size_t>(o)];
}

ShadowComparison compare(std::string_view whisper_text, const PlatformOutcome& platform) {
  ShadowComparison out;
  const auto w = word_list(whisper_text);
  out.whisper_words = w.size();
  out.whisper_chars = char_count(w);
  if (platform.failed) {
    out.outcome = ShadowOutcome::Failed;
    out.apple_error = platform.failed;
    return out;
  }
  const auto a = platform.text ? word_list(*platform.text) : std::vector<std::string>{};
  if (a.empty()) return out;
  out.outcome = ShadowOutcome::Usable;
  out.apple_words = a.size();
  out.apple_chars = char_count(a);
  if (w == a) {
    out.exact_match = true;
    out.similarity = 1.0f;
  } else if (std::max(w.size(), a.size()) <= max_distance_words) {
    out.similarity = w.empty() ? 0.0f
                               : 1.0f - static_cast<float>(distance(w, a)) / static_cast<float>(std::max(w.size(), a.size()));
  }
  return out;
}

std::expected<void, IoError> log_comparison(std::string_view source, const ShadowComparison& c) {
  const nlohmann::json similarity = c.similarity && std::isfinite(*c.similarity)
                                        ? nlohmann::json(static_cast<double>(*c.similarity))
                                        : nlohmann::json(nullptr);
  const nlohmann::json record = {
      {"event", "apple_speech_shadow"},  {"ts", utc_now()},
      {"source", std::string(source)},   {"outcome", std::string(outcome_name(c.outcome))},
      {"whisper_words", c.whisper_words}, {"apple_words", c.apple_words},
      {"whisper_chars", c.whisper_chars}, {"apple_chars", c.apple_chars},
      {"similarity", similarity},        {"exact_match", c.exact_match},
      {"apple_error", c.apple_error ? nlohmann::json(std::string(error_name(*c.apple_error))) : nlohmann::json(nullptr)}};
  auto appended = base::logging::append_log(record);
  if (appended) {
    diag::emit(diag::Level::Debug, shadow_target, "apple-speech shadow comparison persisted",
               {{"source", std::string(source)}, {"outcome", std::string(outcome_name(c.outcome))}});
    return {};
  }
  diag::emit(diag::Level::Warn, shadow_target, "failed to persist apple-speech shadow comparison",
             {{"source", std::string(source)}, {"outcome", std::string(outcome_name(c.outcome))},
              {"error", diag::quoted(appended.error().text())}});
  return appended;
}

void log_shadow_disabled(std::string_view source, std::string_view reason) {
  (void)base::logging::append_log({{"event", "apple_speech_shadow_disabled"}, {"ts", utc_now()},
                             {"source", std::string(source)}, {"reason", std::string(reason)}});
  diag::emit(diag::Level::Warn, shadow_target, "apple-speech shadow disabled for this session",
             {{"source", std::string(source)}, {"reason", diag::quoted(reason)}});
}

// ---- Runner ---------------------------------------------------------------------------

struct ShadowRunner::Shared {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<std::pair<std::vector<float>, std::string>> slot;
  bool closed = false;
  std::atomic<bool> stop{false};
  std::atomic<std::uint8_t> health{0};
  std::string source;
  std::optional<std::string> locale;
  Transcriber transcriber;
};

namespace {

void shadow_loop(std::shared_ptr<ShadowRunner::Shared> s) {
  for (;;) {
    std::pair<std::vector<float>, std::string> item;
    {
      std::unique_lock guard(s->lock);
      s->ready.wait(guard, [&] { return s->slot.has_value() || s->closed; });
      if (!s->slot) return;
      item = std::move(*s->slot);
      s->slot.reset();
    }
    if (!s->stop.load() && s->health.load(std::memory_order_acquire) != 2) {
      const auto platform = outcome_of(s->transcriber(std::move(item.first), s->locale));
      const auto comparison = compare(item.second, platform);
      if (comparison.outcome == ShadowOutcome::Failed) {
        s->health.store(2);
      } else if (comparison.outcome == ShadowOutcome::Usable) {
        std::uint8_t expected = 0;
        s->health.compare_exchange_strong(expected, 1);
      }
      (void)log_comparison(s->source, comparison);
    }
    SHADOW_ADMISSION.store(false);
  }
}

std::optional<std::string> locale_of(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  std::string locale(base::text::trim_white_space(base::text::to_valid_utf8(*language)));
  std::ranges::replace(locale, '-', '_');
  if (locale.empty()) return std::nullopt;
  return locale;
}

}  // namespace

bool ShadowRunner::try_submit(std::vector<float> samples, std::string whisper_text) {
  if (samples.size() < min_samples) return false;
  if (shared_->health.load(std::memory_order_acquire) == 2) return false;
  if (SHADOW_ADMISSION.exchange(true)) return false;
  {
    std::lock_guard guard(shared_->lock);
    if (!shared_->slot && !shared_->closed) {
      shared_->slot.emplace(std::move(samples), std::move(whisper_text));
      shared_->ready.notify_one();
      return true;
    }
  }
  SHADOW_ADMISSION.store(false);
  return false;
}

std::uint8_t ShadowRunner::health() const { return shared_->health.load(std::memory_order_acquire); }

ShadowRunner::~ShadowRunner() {
  shared_->stop.store(true);
  std::lock_guard guard(shared_->lock);
  shared_->closed = true;
  shared_->ready.notify_one();
}

std::unique_ptr<ShadowRunner> spawn_live_shadow_runner(const config::Config& config, std::string_view source,
                                                       Transcriber transcriber) {
  auto shared = std::make_shared<ShadowRunner::Shared>();
  shared->source = source;
  shared->locale = locale_of(config.transcription.language);
  shared->transcriber = transcriber ? std::move(transcriber)
                                    : Transcriber([](std::vector<float> samples, std::optional<std::string> locale) {
                                        return apple_speech_worker::transcribe_pcm(
                                            std::move(samples), locale, apple_speech_worker::AppleSpeechMode::Speech,
                                            true);
                                      });
  try {
    // The runner's end does not wait for a transcription in hand; the thread ends on
    // `closed` after it, under a ticket the program's end waits for.
    base::util::late_threads::start([shared] {
      pthread_setname_np(pthread_self(), "apple-speech-sh");
      shadow_loop(shared);
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::make_unique<ShadowRunner>(std::move(shared));
}

}  // namespace orvane::transcribe::apple_speech_shadow
