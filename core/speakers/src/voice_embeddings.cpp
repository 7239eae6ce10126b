#include "orvane/speakers/voice_embeddings.hpp"

#include "orvane/base/util/files.hpp"

namespace orvane::speakers::voice {

const json::Record<SpeakerSegment>& SpeakerSegment::json_record() {
  static const json::Record<SpeakerSegment> r{"SpeakerSegment",
                                              {
                                                  json::required("speaker", &SpeakerSegment::speaker),
                                                  json::required("start", &SpeakerSegment::start),
                                                  json::required("end", &SpeakerSegment::end),
                                              }};
  return r;
}

json::Read<std::vector<SpeakerSegment>> parse_speaker_segments(std::string_view output) {
  return json::read<std::vector<SpeakerSegment>>(output);
}

const json::Record<MeetingSpeakerEmbedding>& MeetingSpeakerEmbedding::json_record() {
  using E = MeetingSpeakerEmbedding;
  static const json::Record<E> r{"MeetingSpeakerEmbedding",
                                 {
                                     json::required("embedding", &E::embedding),
                                     json::defaulted("speech_seconds", &E::speech_seconds),
                                     json::defaulted("segment_count", &E::segment_count),
                                 }};
  return r;
}

const json::Record<MeetingEmbeddingsEnvelope>& MeetingEmbeddingsEnvelope::json_record() {
  using M = MeetingEmbeddingsEnvelope;
  static const json::Record<M> r{"MeetingEmbeddingsEnvelope",
                                 {
                                     json::required("schema_version", &M::schema_version),
                                     json::required("embedding_model_id", &M::embedding_model_id),
                                     json::required<json::UsizeCodec>("embedding_dimension", &M::embedding_dimension),
                                     json::required("normalization", &M::normalization),
                                     json::required("speakers", &M::speakers),
                                 }};
  return r;
}

std::optional<MeetingEmbeddingsEnvelope> parse_meeting_embedding_envelope(std::string_view bytes) {
  if (auto envelope = json::read<MeetingEmbeddingsEnvelope>(bytes)) return std::move(*envelope);
  auto bare = json::read<std::map<std::string, std::vector<float>>>(bytes);
  if (!bare) return std::nullopt;
  MeetingEmbeddingsEnvelope out;
  out.schema_version = 1;
  out.embedding_model_id = "unknown";
  out.normalization = "none";
  // Files of this layout hold embeddings of one length; should they not, the first
  // label's length is the one recorded.
  if (!bare->empty()) out.embedding_dimension = bare->begin()->second.size();
  for (auto& [label, embedding] : *bare) out.speakers.emplace(label, MeetingSpeakerEmbedding{std::move(embedding)});
  return out;
}

std::optional<MeetingEmbeddingsEnvelope> load_meeting_embedding_envelope(const std::filesystem::path& path) {
  auto bytes = base::util::read_file(path);
  if (!bytes) return std::nullopt;
  return parse_meeting_embedding_envelope(*bytes);
}

}  // namespace orvane::speakers::voice
