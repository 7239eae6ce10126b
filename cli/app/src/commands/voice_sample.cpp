#include "commands/voice_sample.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/capture/recorder.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/storage/captures.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

// What runs that a voice sample may not record beside (`base::captures`), as the refusal.
std::optional<CliError> capture_refusal() {
  auto running =
      storage::captures::running_beside(base::captures::Capture::VoiceSample, note::sensitive::running_title);
  if (!running) return std::nullopt;
  if (running->capture == base::captures::Capture::SensitiveMeeting)
    return CliError(sensitive_refusal(running->title, "recording a voice sample"));
  return CliError(fmt::format("{} in progress \u2014 stop it before recording a voice sample", running->name()));
}

}  // namespace

CliResult<VoiceSample> record_voice_sample(std::uint64_t seconds, const config::Config& config,
                                           const std::function<void(const std::string& microphone)>& ready,
                                           const std::function<CliResult<>()>& begin) {
  if (seconds < 1 || seconds > max_voice_sample_seconds)
    return std::unexpected(
        CliError(fmt::format("capture duration must be between 1 and {} seconds", max_voice_sample_seconds)));

  if (auto busy = capture_refusal()) return std::unexpected(std::move(*busy));
  auto claimed = storage::pid::create_pid_guard(base::data_dir() / base::data_files::voice_pid);
  if (!claimed) return std::unexpected(CliError(claimed.error().text()));
  const storage::PidGuard held = std::move(*claimed);
  // A capture that started while this one looked is seen now, as it sees this one.
  if (auto busy = capture_refusal()) return std::unexpected(std::move(*busy));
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
