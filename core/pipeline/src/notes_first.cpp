#include "orvane/pipeline/notes_first.hpp"

#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::pipeline::notes_first {

bool takes_classic_road(const std::filesystem::path& audio, const TranscriptArtifact& artifact, const config::Config& config) {
  const note::markdown::Frontmatter& fm = artifact.frontmatter;
  return !config.summarization.notes_first || config.diarization.engine == "none" ||
         fm.type != note::markdown::ContentType::Meeting || fm.status == note::markdown::OutputStatus::NoSpeech ||
         artifact.capability.has_value() || storage::is_capability_path(audio);
}

}  // namespace orvane::pipeline::notes_first
