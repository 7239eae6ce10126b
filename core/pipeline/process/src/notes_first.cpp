#include "orvane/pipeline/notes_first.hpp"

#include "orvane/pipeline/private_audio.hpp"

namespace orvane::pipeline::notes_first {

bool takes_classic_road(const std::filesystem::path& audio, const TranscriptArtifact& artifact, const Config& config) {
  const markdown::Frontmatter& fm = artifact.frontmatter;
  return !config.summarization.notes_first || config.diarization.engine == "none" ||
         fm.type != markdown::ContentType::Meeting || fm.status == markdown::OutputStatus::NoSpeech ||
         artifact.capability.has_value() || is_capability_path(audio);
}

}  // namespace orvane::pipeline::notes_first
