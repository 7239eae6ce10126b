// One utterance through the platform speech recognizer: runtime checks, the source
// buffer, the mode's module, its assets, the analyzer's audio format, the analysis
// with its results collected on a thread of their own, and the success document. Every
// failure is the description the error response carries.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "orvane/platform/speech_platform.hpp"
#include "orvane/transcribe/apple_speech_records.hpp"

namespace orvane::speech_worker {

using transcribe::apple_speech::AppleSpeechTranscriptionResult;

enum class BridgeErrorCase { invalidInput, unsupportedRuntime, speechFailure };

// The case name, then the message in double quotes inside parentheses.
std::string describe(BridgeErrorCase error, std::string_view message);

inline constexpr std::string_view types_unavailable = "SpeechAnalyzer types are unavailable on this device.";

// The nine type descriptors the recognizer needs, looked up in this order.
inline constexpr std::array<const char*, 9> speech_type_symbols = {
    "$s6Speech0A6ModuleMp",
    "$s6Speech0A11TranscriberCMn",
    "$s6Speech0A11TranscriberC6ResultVMn",
    "$s6Speech0A11TranscriberC15ReportingOptionOMn",
    "$s6Speech0A11TranscriberC21ResultAttributeOptionOMn",
    "$s6Speech0A8AnalyzerC7OptionsVMn",
    "$s6Speech13AnalyzerInputVMn",
    "$s6Speech20DictationTranscriberC11ContentHintVMn",
    "$s6Speech0A11TranscriberCAA0A6ModuleAAMc",
};

// True when all nine are found; stops at the first miss.
bool probe_speech_types(platform::speech::SpeechPlatform& platform);

// "speech-transcriber", or "dictation-transcriber" for mode "dictation".
std::string_view module_id(std::string_view mode);

// Milliseconds of a media time: 0 when not numeric or not above 0, else rounded with
// halves away from zero.
std::uint64_t media_ms(const platform::speech::MediaTime& time);

// Maximal runs of characters that are not Unicode white space.
std::uint64_t count_words(std::string_view text);

// Unicode white space and line breaks off both ends.
std::string_view trim_space(std::string_view text);

std::expected<AppleSpeechTranscriptionResult, std::string> run_transcription(platform::speech::SpeechPlatform& platform,
                                                                             std::span<const float> samples,
                                                                             std::string_view mode,
                                                                             std::string_view locale,
                                                                             bool ensure_assets);

}  // namespace orvane::speech_worker
