// The notices of a failed dictation, by the kind of its error.
#include "orvane/desktop_dictation/dictation_notices.hpp"

#include "orvane/dictation_session/startup.hpp"

#include <variant>

namespace orvane::desktop_dictation::commands {

namespace {

const DictationErrorPayload microphone{"microphone", "Microphone unavailable",
                                       "Check the input device in Settings \u2192 Dictation, then try again.", false};
const DictationErrorPayload no_audio{
    "microphone", "Microphone unavailable",
    "The microphone opened but sent no audio. Check the input device in Settings \u2192 Dictation.", false};
const DictationErrorPayload model_load{"model_load", "Speech model failed to load",
                                       "Open Settings \u2192 Dictation and download the model again.", false};
const DictationErrorPayload no_speech{"no_speech", "Didn\u2019t hear anything",
                                      "Nothing was transcribed. Try again a little closer to the microphone.", true};
const DictationErrorPayload transcription{"transcription", "Transcription failed",
                                          "Try dictating again. If it keeps failing, restart Pellum.", false};
const DictationErrorPayload busy{"busy", "Pellum is already capturing",
                                 "Finish the current recording or dictation first.", false};
const DictationErrorPayload permission{
    "permission", "Permission needed",
    "Turn on your desktop\u2019s accessibility support for Pellum in your system settings, then try again.", false};
const DictationErrorPayload unknown{"unknown", "Dictation failed", "Try again. If it keeps happening, restart Pellum.",
                                    false};

// A microphone that opened and then delivered nothing ends the session with a timed-out
// I/O error; on Linux ETIMEDOUT maps to the same kind.
bool timed_out(const IoError& error) { return error.kind() == IoErrorKind::TimedOut; }

DictationErrorPayload of_transcription(const TranscribeError& error) {
  using T = TranscribeError;
  const auto& v = error.value;
  if (std::holds_alternative<T::ModelNotFound>(v) || std::holds_alternative<T::ModelLoadError>(v) ||
      std::holds_alternative<T::ModelTruncated>(v))
    return model_load;
  if (std::holds_alternative<T::EmptyAudio>(v) || std::holds_alternative<T::EmptyTranscript>(v)) return no_speech;
  return transcription;
}

DictationErrorPayload of_dictation(const DictationError& error) {
  using D = DictationError;
  const auto& v = error.value;
  if (std::holds_alternative<D::RecordingActive>(v) || std::holds_alternative<D::LiveTranscriptActive>(v) ||
      std::holds_alternative<D::VoiceActive>(v) || std::holds_alternative<D::AlreadyActive>(v))
    return busy;
  if (std::holds_alternative<D::AccessibilityDenied>(v) || std::holds_alternative<D::PermissionBlocked>(v))
    return permission;
  if (const auto* io = std::get_if<D::Io>(&v); io != nullptr && timed_out(io->error)) return no_audio;
  return unknown;
}

// No microphone to open: the session's own sentence says what to do.
bool no_microphone(const CaptureError& error) {
  const auto* io = std::get_if<CaptureError::Io>(&error.value);
  return io != nullptr && io->error.text() == dictation_session::no_microphone_text;
}

}  // namespace

json::Json dictation_error_json(const DictationErrorPayload& payload) {
  json::Json out = json::Json::object();
  out["reason"] = payload.reason;
  out["label"] = payload.label;
  out["detail"] = payload.detail;
  out["calm"] = payload.calm;
  return out;
}

DictationErrorPayload dictation_failure_message(const OrvaneError& error) {
  const auto& v = error.value;
  if (const auto* capture = std::get_if<CaptureError>(&v)) {
    if (!no_microphone(*capture)) return microphone;
    DictationErrorPayload none = microphone;
    none.detail = std::string(dictation_session::no_microphone_text);
    return none;
  }
  if (const auto* t = std::get_if<TranscribeError>(&v)) return of_transcription(*t);
  if (const auto* d = std::get_if<DictationError>(&v)) return of_dictation(*d);
  if (const auto* io = std::get_if<OrvaneError::Io>(&v); io != nullptr && timed_out(io->error)) return no_audio;
  return unknown;
}

}  // namespace orvane::desktop_dictation::commands
