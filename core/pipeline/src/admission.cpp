#include <fmt/format.h>

#include <chrono>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/sealed_audio/authorized_audio.hpp"
#include "orvane/pipeline/decode_hints.hpp"
#include "orvane/transcribe/hint_phrases.hpp"
#include "pipeline_transcription.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/storage/process_trace.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using note::markdown::ContentType;

OrvaneError not_allowed(const fs::path& audio) {
  return TranscribeError{TranscribeError::UnsupportedFormat{fmt::format("file not in allowed directories: {}",
                                                                       base::text::to_valid_utf8(audio.string()))}};
}

// Component by component, so "/a/bc" does not lie under "/a/b".
bool lies_under(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty() && std::next(d) == dir.end()) break;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

std::expected<fs::path, OrvaneError> admit_plain_audio_path(const fs::path& audio, const config::Config& config) {
  if (storage::is_capability_path(audio))
    return std::unexpected(OrvaneError(storage::authorized_input_rejected("private audio tokens require the typed authorized entry point")));
  const std::vector<fs::path>& allowed = config.security.allowed_audio_dirs;
  if (allowed.empty()) return audio;
  std::error_code ec;
  const fs::path canonical = fs::canonical(audio, ec);
  if (ec) return std::unexpected(not_allowed(audio));
  for (const fs::path& dir : allowed) {
    const fs::path root = fs::canonical(dir, ec);
    if (ec) continue;
    if (lies_under(canonical, root)) return canonical;
  }
  return std::unexpected(not_allowed(audio));
}

std::optional<std::vector<transcribe::DecodeHintCandidate>> vocabulary_hint_candidates() {
  const auto entries = load_vocabulary_for_decode_hints();
  if (!entries) return std::nullopt;
  std::vector<transcribe::DecodeHintCandidate> out;
  for (transcribe::vocabulary::HintCandidate& c : transcribe::sorted_hint_phrases(*entries))
    out.push_back({std::move(c.form), transcribe::DecodeHintOrigin::vocabulary(c.source)});
  return out;
}

}  // namespace orvane::pipeline
