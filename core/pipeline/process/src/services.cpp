#include "orvane/pipeline/services.hpp"

#include "orvane/pipeline/speaker_stage.hpp"

#include "orvane/transcribe/chunked.hpp"
#include "orvane/transcribe/engine.hpp"
#include "orvane/transcribe/transcription_coordinator.hpp"

namespace orvane::pipeline {

namespace {

transcription_coordinator::ContentType coordinator_content(markdown::ContentType content) {
  switch (content) {
    case markdown::ContentType::Meeting: return transcription_coordinator::ContentType::Meeting;
    case markdown::ContentType::Memo: return transcription_coordinator::ContentType::Memo;
    case markdown::ContentType::Dictation: return transcription_coordinator::ContentType::Dictation;
    case markdown::ContentType::Note: return transcription_coordinator::ContentType::Note;
  }
  return transcription_coordinator::ContentType::Meeting;
}

}  // namespace

std::shared_ptr<SpeakerDiarizer> default_diarizer() { return std::make_shared<DiarizeEngine>(); }

Transcriber coordinator_transcriber() {
  Transcriber transcriber;
  transcriber.transcribe_path = [](const std::filesystem::path& path, markdown::ContentType content,
                                   const Config& config, const transcribe::DecodeHints& hints) {
    return transcription_coordinator::transcribe_path_for_content_with_hints(path, coordinator_content(content), config,
                                                                             hints);
  };
  transcriber.transcribe_capability = [](const std::filesystem::path& path, markdown::ContentType content,
                                         const Config& config, const transcribe::DecodeHints& hints) {
    if (content == markdown::ContentType::Meeting) return transcribe::transcribe_meeting_chunked(path, config, hints);
    return transcribe::transcribe_with_engine(path, config, hints);
  };
  return transcriber;
}

}  // namespace orvane::pipeline
