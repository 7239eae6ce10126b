#include "commands/voice_sample.hpp"

#include <variant>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/capture/recorder.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

CliResult<VoiceSample> record_voice_sample(std::uint64_t seconds, const config::Config& config) {
  if (seconds < 1 || seconds > max_voice_sample_seconds)
    return std::unexpected(
        CliError(fmt::format("capture duration must be between 1 and {} seconds", max_voice_sample_seconds)));

  std::error_code ec;
  const fs::path parent = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  auto reserved = speakers::voice_sample::reserve_voice_sample(parent);
  if (!reserved) return std::unexpected(CliError::from_io(reserved.error()));
  VoiceSample sample = std::move(*reserved);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::expected<capture::CaptureReport, CaptureError> captured;
  {
    StopTimer timer(stop, seconds);
    captured = capture::record_to_wav_with_lifecycle(sample.wav(), stop, voice_sample_config(config), std::nullopt);
  }
  if (captured) return sample;
  if (std::holds_alternative<CaptureError::StorageRetiring>(captured.error().value)) {
    const fs::path wav = sample.wav();
    (void)std::move(sample).release();
    return std::unexpected(CliError::from_core(captured.error())
                               .context(fmt::format("partial voice recording retained at {}", wav.string())));
  }
  return std::unexpected(CliError::from_core(captured.error()));
}

}  // namespace orvane::cli_app
