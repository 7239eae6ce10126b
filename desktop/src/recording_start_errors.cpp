// Recording failure texts turned into catalogue codes, rule by rule: the first rule
// with a phrase in the text decides.
#include "orvane/desktop/recording_start_errors.hpp"

#include <array>
#include <initializer_list>
#include <optional>

#include "orvane/base/text/ascii.hpp"

namespace orvane::desktop::call_capture {

namespace {

struct Rule {
  std::initializer_list<std::string_view> phrases;
  std::string_view code;
  bool start_only = false;
};

const std::array<Rule, 10> rules = {{
    {{"not recording", "no recording to stop"}, "recording.not_recording"},
    {{"already recording", "another recording is already"}, "recording.already_recording"},
    {{"belongs to another process", "another process"}, "recording.in_other_app"},
    {{"live transcript", "voice is running", "dictation in progress", "sensitive meeting"},
     "recording.busy_with_other"},
    {{"microphone permission", "grant microphone", "microphone access"}, "recording.mic_denied"},
    {{"no input device", "no microphone", "no default input", "input device not found"}, "recording.no_microphone"},
    {{"native call capture"}, "recording.call_audio_unavailable", true},
    {{"screencapturekit", "call-audio", "call audio", "system-audio", "system audio", "screen recording",
      "does not include a recognized"},
     "recording.call_audio_unavailable"},
    {{"consent"}, "recording.consent_required"},
    {{"no space left", "disk full", "out of space", "disk space"}, "recording.disk_full"},
}};

bool any_of(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (std::string_view p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

bool missing_model(std::string_view text) {
  return text.find("model") != std::string_view::npos &&
         any_of(text, {"not found", "not installed", "not downloaded", "missing", "download"});
}

}  // namespace

std::string recording_error_code(std::string_view text, ErrorContext context) {
  const std::string lowered = base::text::ascii_lower(text);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // The speech model's rule comes between the call-audio and the consent rules.
    if (i == 8 && missing_model(lowered)) return "recording.no_speech_model";
    const Rule& rule = rules[i];
    if (rule.start_only && context != ErrorContext::Start) continue;
    if (any_of(lowered, rule.phrases)) return std::string(rule.code);
  }
  switch (context) {
    case ErrorContext::Start:
      return "recording.start_failed";
    case ErrorContext::Processing:
      return "recording.processing_failed";
    case ErrorContext::Stop:
      break;
  }
  return "recording.stop_failed";
}

}  // namespace orvane::desktop::call_capture

namespace orvane::desktop::commands {

UserError recording_user_error(std::string_view text, call_capture::ErrorContext context, const std::string& step) {
  UserError error = UserError::make(call_capture::recording_error_code(text, context), std::nullopt, text);
  error.log(step);
  return error;
}

}  // namespace orvane::desktop::commands
