// Linux has no platform speech recognizer: the type probe looks the names up like the
// macOS loader would and finds none, and every other operation refuses.
#include <dlfcn.h>

#include "orvane/platform/speech_platform.hpp"

namespace orvane::platform::speech {

namespace {

class NoSpeechPlatform final : public SpeechPlatform {
 public:
  bool os_at_least_26() override { return false; }
  bool has_symbol(const char* name) override { return ::dlsym(RTLD_DEFAULT, name) != nullptr; }
  std::string os_version() override { return "Linux"; }
  bool load_source(std::span<const float>) override { return false; }
  AudioFormat source_format() override { return {}; }
  void make_module(const ModuleOptions&) override {}
  bool speech_transcriber_available() override { return false; }
  AssetStatus asset_status() override { return AssetStatus::unsupported; }
  std::expected<bool, PlatformError> asset_installation_request() override { return false; }
  std::expected<void, PlatformError> download_and_install() override { return std::unexpected(unavailable()); }
  void make_analyzer() override {}
  std::optional<AudioFormat> best_audio_format(const AudioFormat&) override { return std::nullopt; }
  bool make_converter(const AudioFormat&) override { return false; }
  bool allocate_converted(std::uint32_t) override { return false; }
  std::expected<void, std::optional<PlatformError>> convert() override { return std::unexpected(unavailable()); }
  void make_input(bool, std::int64_t) override {}
  std::expected<std::optional<MediaTime>, PlatformError> analyze() override { return std::unexpected(unavailable()); }
  std::expected<void, PlatformError> finalize_and_finish(const MediaTime&) override {
    return std::unexpected(unavailable());
  }
  void cancel_and_finish_now() override {}
  std::expected<std::optional<SpeechResult>, PlatformError> next_result() override { return std::nullopt; }
  std::uint64_t monotonic_ns() override { return 0; }

 private:
  static PlatformError unavailable() { return {"speech recognition is not available on this platform"}; }
};

}  // namespace

std::unique_ptr<SpeechPlatform> system_speech_platform() { return std::make_unique<NoSpeechPlatform>(); }

}  // namespace orvane::platform::speech
