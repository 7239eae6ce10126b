#include "commands/voice_sample.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/capture/recorder.hpp"
#include "orvane/note/sensitive/session.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

CliResult<VoiceSample> record_voice_sample(std::uint64_t seconds, const config::Config& config,
                                           const std::function<void(const std::string& microphone)>& ready,
                                           const std::function<CliResult<>()>& begin) {
  if (seconds < 1 || seconds > max_voice_sample_seconds)
    return std::unexpected(
        CliError(fmt::format("capture duration must be between 1 and {} seconds", max_voice_sample_seconds)));

  if (auto active = note::sensitive::active_session())
    return std::unexpected(CliError(sensitive_refusal(active->title, "recording a voice sample")));
  const config::Config sample_config = voice_sample_config(config);
  auto microphone = capture::voice_sample_microphone(sample_config);
  if (!microphone) return std::unexpected(CliError::from_core(microphone.error()));
  if (begin)
    if (auto begun = begin(); !begun) return std::unexpected(std::move(begun.error()));

  std::error_code ec;
  const fs::path parent = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  auto reserved = speakers::voice_sample::reserve_voice_sample(parent);
  if (!reserved) return std::unexpected(CliError::from_io(reserved.error()));
  VoiceSample sample = std::move(*reserved);

  if (ready) ready(*microphone);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::expected<capture::CaptureReport, CaptureError> captured;
  {
    StopTimer timer(stop, seconds);
    captured = capture::record_to_wav_with_lifecycle(sample.wav(), stop, sample_config, std::nullopt);
  }
  if (captured) return sample;
  return std::unexpected(CliError::from_core(captured.error()));
}

}  // namespace orvane::cli_app
