// The meeting speaker embeddings kept beside a note (".<note stem>.embeddings"), so a
// speaker can later be remembered as a person without processing the audio again.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/speakers/diarize_records.hpp"
#include "orvane/speakers/voice_embeddings.hpp"

namespace orvane::speakers::voice {

std::filesystem::path meeting_embeddings_sidecar_path(const std::filesystem::path& note);

MeetingEmbeddingsEnvelope meeting_embeddings_envelope(
    const std::string& model_id, const std::map<std::string, std::vector<float>>& embeddings,
    const std::map<std::string, std::vector<speakers::diarize::SpeechEmbedding>>& speech);

// Replaces the sidecar whole, owner-only from its first byte; a failed write leaves
// the earlier file as it was and is logged, never reported to the caller. No
// embeddings: nothing is written.
void save_meeting_embeddings(const std::filesystem::path& note, const std::string& model_id,
                             const std::map<std::string, std::vector<float>>& embeddings,
                             const std::map<std::string, std::vector<speakers::diarize::SpeechEmbedding>>& speech);

// The note's sidecar, in either layout; none when it is missing or does not read.
std::optional<MeetingEmbeddingsEnvelope> load_meeting_embeddings_for_note(const std::filesystem::path& note);

namespace seams {
// Makes the next sidecar writes on this thread fail just before they replace the file.
bool& fail_sidecar_writes();
}  // namespace seams

}  // namespace orvane::speakers::voice
