// The platform speech recognizer as the speech worker drives it for one utterance: the
// run-time type probe, the source buffer, one speech module, its assets, the audio
// conversion to the analyzer's format, the analysis and its stream of results. macOS
// answers with its Speech framework; Linux has no recognizer, so its probe finds none
// of the types and every other operation refuses. Tests put a fake behind the same
// interface (speech_platform_fake.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orvane::platform::speech {

struct AudioFormat {
  enum class Common { float32, int16, other };
  double sample_rate = 0;
  std::uint32_t channels = 0;
  Common common = Common::float32;
  bool interleaved = false;
  bool operator==(const AudioFormat&) const = default;
};

enum class AssetStatus { unsupported, supported, downloading, installed, unknown };
enum class ModuleKind { speech_transcriber, dictation_transcriber };
enum class Reporting { fast_results, frequent_finalization };

// The module's options; nothing beyond them is ever set.
struct ModuleOptions {
  ModuleKind kind = ModuleKind::speech_transcriber;
  std::string locale;
  bool short_form_hint = false;  // the dictation transcriber's content hint
  Reporting reporting = Reporting::fast_results;
  bool audio_time_range = true;
  bool operator==(const ModuleOptions&) const = default;
};

// An error a platform service raised, as it describes itself.
struct PlatformError {
  std::string description;
};

// A media time: `numeric` when valid and finite.
struct MediaTime {
  bool numeric = false;
  double seconds = 0;
};

struct SpeechResult {
  std::string text;  // the plain characters of the result's text
  MediaTime start;
  MediaTime duration;
};

// One run's platform. Calls come in the order of the run; a failure ends the run.
class SpeechPlatform {
 public:
  virtual ~SpeechPlatform() = default;
  virtual bool os_at_least_26() = 0;
  // A speech type descriptor by name in the process's global symbol namespace.
  virtual bool has_symbol(const char* name) = 0;
  virtual std::string os_version() = 0;
  // The standard 16 kHz mono float buffer holding `samples`; false when its format, the
  // buffer or its channel data could not be made.
  virtual bool load_source(std::span<const float> samples) = 0;
  virtual AudioFormat source_format() = 0;
  virtual void make_module(const ModuleOptions& options) = 0;
  virtual bool speech_transcriber_available() = 0;
  virtual AssetStatus asset_status() = 0;
  // False when the catalogue gives no installation request for the module.
  virtual std::expected<bool, PlatformError> asset_installation_request() = 0;
  virtual std::expected<void, PlatformError> download_and_install() = 0;
  virtual void make_analyzer() = 0;
  virtual std::optional<AudioFormat> best_audio_format(const AudioFormat& source) = 0;
  virtual bool make_converter(const AudioFormat& target) = 0;
  virtual bool allocate_converted(std::uint32_t frames) = 0;
  // The error status: the converter's error object, when it gave one.
  virtual std::expected<void, std::optional<PlatformError>> convert() = 0;
  // The one analyzer input: the source or the converted buffer, starting at time zero
  // on `timescale`.
  virtual void make_input(bool converted, std::int64_t timescale) = 0;
  // The time of the last sample analysed, or none.
  virtual std::expected<std::optional<MediaTime>, PlatformError> analyze() = 0;
  virtual std::expected<void, PlatformError> finalize_and_finish(const MediaTime& through) = 0;
  virtual void cancel_and_finish_now() = 0;
  // The module's next result; none when the stream has ended. Runs on the collector's
  // own thread while analyze() runs.
  virtual std::expected<std::optional<SpeechResult>, PlatformError> next_result() = 0;
  virtual std::uint64_t monotonic_ns() = 0;
};

// This platform's recognizer, one per run.
std::unique_ptr<SpeechPlatform> system_speech_platform();

}  // namespace orvane::platform::speech
