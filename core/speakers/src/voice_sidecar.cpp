#include "orvane/speakers/voice_sidecar.hpp"

#include <limits>

#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/durable.hpp"

#include "orvane/base/diag.hpp"

namespace orvane::speakers::voice {

namespace seams {
bool& fail_sidecar_writes() {
  thread_local bool fail = false;
  return fail;
}
}  // namespace seams

std::filesystem::path meeting_embeddings_sidecar_path(const std::filesystem::path& note) {
  std::string stem = note.filename().string();
  while (stem.ends_with(".md")) stem.resize(stem.size() - 3);
  const std::filesystem::path dir = note.has_parent_path() ? note.parent_path() : std::filesystem::path(".");
  return dir / ("." + stem + ".embeddings");
}

MeetingEmbeddingsEnvelope meeting_embeddings_envelope(
    const std::string& model_id, const std::map<std::string, std::vector<float>>& embeddings,
    const std::map<std::string, std::vector<speakers::diarize::SpeechEmbedding>>& speech) {
  MeetingEmbeddingsEnvelope out;
  out.schema_version = 2;
  out.embedding_model_id = model_id;
  out.normalization = "none";
  for (const auto& [label, embedding] : embeddings) {
    MeetingSpeakerEmbedding s{embedding};
    if (const auto found = speech.find(label); found != speech.end()) {
      for (const speakers::diarize::SpeechEmbedding& e : found->second) s.speech_seconds += e.speech_seconds;
      s.segment_count = static_cast<std::uint32_t>(
          std::min<std::size_t>(found->second.size(), std::numeric_limits<std::uint32_t>::max()));
    }
    out.speakers.emplace(label, std::move(s));
  }
  if (!out.speakers.empty()) out.embedding_dimension = out.speakers.begin()->second.embedding.size();
  return out;
}

void save_meeting_embeddings(const std::filesystem::path& note, const std::string& model_id,
                             const std::map<std::string, std::vector<float>>& embeddings,
                             const std::map<std::string, std::vector<speakers::diarize::SpeechEmbedding>>& speech) {
  if (embeddings.empty()) return;
  const std::filesystem::path path = meeting_embeddings_sidecar_path(note);
  const std::string bytes = json::dump(json::write(meeting_embeddings_envelope(model_id, embeddings, speech)));
  auto written = base::util::write_atomic(path, bytes, [] () -> std::expected<void, IoError> {
    if (seams::fail_sidecar_writes()) return std::unexpected(IoError(IoErrorKind::Other, "write refused by a test"));
    return {};
  });
  const auto log = base::diag::logger("orvane_core::voice");
  if (!written) {
    log->warn("failed to write meeting embeddings path={} error={}", path.string(), written.error().text());
    return;
  }
  log->debug("meeting embeddings saved path={} speakers={}", path.string(), embeddings.size());
}

std::optional<MeetingEmbeddingsEnvelope> load_meeting_embeddings_for_note(const std::filesystem::path& note) {
  return load_meeting_embedding_envelope(meeting_embeddings_sidecar_path(note));
}

}  // namespace orvane::speakers::voice
