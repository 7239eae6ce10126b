// The single-source recorder: ownership, device, file and writer, stream, then a
// monitoring loop every 100 ms (requests, storage, guard, device health) and the finish.
#include "orvane/capture/recorder.hpp"

#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/device_monitor.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/dual_source.hpp"
#include "orvane/capture/missing_source.hpp"
#include "orvane/capture/safety_guard.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/capture/stem_coverage.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/events/log.hpp"
#include "orvane/live/coverage.hpp"
#include "orvane/live/status.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::capture {
namespace {

using namespace std::chrono_literals;

void say(const std::string& line) { std::fprintf(stderr, "[pellum] %s\n", line.c_str()); }

// Releases the stream on a release thread; a device slow to close cannot hang us.
void release(std::optional<capture::resample::StartedStream>& stream) {
  if (!stream) return;
  auto held = std::make_shared<capture::resample::StartedStream>(std::move(*stream));
  stream.reset();
  wait_for_input_shutdown([held]() mutable { held.reset(); });
}

std::uint64_t attachment_session() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(ms < 0 ? -ms : ms), 1);
}

}  // namespace

CaptureOwnershipClaim relay_ownership_claim() {
  return [](const std::optional<copilot::RelayAttachment>& attachment)
             -> std::expected<std::shared_ptr<void>, CaptureOwnershipError> {
    const auto mode = attachment ? copilot::EvidenceMode::CaptureRelayPartials : copilot::EvidenceMode::FinalOnly;
    auto server = copilot::CaptureRelayServer::start(mode, attachment);
    if (server) return std::shared_ptr<copilot::CaptureRelayServer>(std::move(*server));
    const auto& error = server.error();
    if (const auto* owned = std::get_if<copilot::CaptureRelayError::AlreadyOwned>(&error.value)) {
      return std::unexpected(
          CaptureOwnershipError{CaptureOwnershipError::Kind::OwnedByLiveProcess, owned->pid, error.text()});
    }
    if (std::holds_alternative<copilot::CaptureRelayError::Busy>(error.value)) {
      return std::unexpected(CaptureOwnershipError{CaptureOwnershipError::Kind::Busy, 0, error.text()});
    }
    return std::unexpected(CaptureOwnershipError{CaptureOwnershipError::Kind::Other, 0, error.text()});
  };
}

CaptureOwnershipClaim& capture_ownership_claim() {
  static CaptureOwnershipClaim claim = relay_ownership_claim();
  return claim;
}

std::optional<ReconnectedStream> reconnect_audio_stream(const std::optional<std::string>& requested,
                                                        const std::string& had, std::shared_ptr<CaptureQueue> queue,
                                                        std::shared_ptr<std::atomic<bool>> stop,
                                                        std::shared_ptr<std::atomic<bool>> stream_error) {
  stream_error->store(false);
  const auto chosen = microphone_to_reopen(requested, had);
  if (!chosen) {
    spdlog::info("reconnect: no microphone to open (the default input is not one) had={}", had);
    return std::nullopt;
  }
  auto device = select_input_device(chosen);
  if (!device) {
    spdlog::warn("reconnect: device selection failed: {}", device.error().text());
    return std::nullopt;
  }
  const std::string name = device->name.empty() ? std::string("unknown") : device->name;
  auto stream = capture::resample::build_input_stream(*device, std::move(queue), std::move(stop), std::move(stream_error));
  if (!stream) {
    spdlog::warn("reconnect: build stream failed: {} device={}", stream.error().text(), name);
    return std::nullopt;
  }
  spdlog::info("audio stream reconnected device={}", name);
  return ReconnectedStream{std::move(*stream), name};
}

CaptureError no_microphone_error(const std::string& default_input) {
  const std::string input = default_input.empty()
                                ? std::string("the sound server has no input")
                                : fmt::format("the default input, {}, is an output's monitor", default_input);
  return CaptureError(IoError(IoErrorKind::NotFound,
                              fmt::format("No microphone is there: {}, never recorded in its place. Plug in a "
                                          "microphone and try again.",
                                          input)));
}

CaptureError voice_sample_cut_error(const std::string& microphone) {
  return CaptureError(IoError(IoErrorKind::NotFound,
                              fmt::format("The microphone {} went away during the voice sample, so the sample was cut "
                                          "short and is not kept. Plug it in again and record again.",
                                          microphone.empty() ? std::string("in use") : microphone)));
}

namespace {

// The microphone a recording of `requested` (none: the default input) records from, or
// none when the default input is no microphone (an output's monitor, or nothing).
struct Microphone {
  std::optional<DefaultInput> none_there;
  std::optional<InputDevice> device;
};
std::expected<Microphone, CaptureError> microphone_for(const std::optional<std::string>& requested) {
  Microphone found;
  if (!requested) {
    auto input = default_input();
    if (!input) return std::unexpected(input.error());
    if (!input->microphone) {
      found.none_there = std::move(*input);
      return found;
    }
  }
  auto selected = select_input_device(requested);
  if (!selected) return std::unexpected(selected.error());
  found.device = std::move(*selected);
  return found;
}

}  // namespace

std::expected<std::string, CaptureError> voice_sample_microphone(const config::Config& config) {
  auto plan = resolve_call_source(config);
  if (!plan) return std::unexpected(plan.error());
  if (const auto* dual = std::get_if<DualSource>(&*plan)) {
    if (dual->voice_name.empty()) return std::unexpected(no_microphone_error(""));
    return dual->voice_name;
  }
  auto microphone = microphone_for(std::get<SingleSource>(*plan).setting);
  if (!microphone) return std::unexpected(microphone.error());
  if (microphone->none_there) return std::unexpected(no_microphone_error(microphone->none_there->name));
  return microphone->device->name.empty() ? std::string("unknown") : microphone->device->name;
}

std::expected<CaptureReport, CaptureError> record_to_wav_with_lifecycle(const std::filesystem::path& output,
                                                                        std::shared_ptr<std::atomic<bool>> stop,
                                                                        const config::Config& config,
                                                                        const std::optional<RecordingStartedInfo>& started) {
  if (input_shutdown_pending().load() != 0) return std::unexpected(CaptureError(CaptureError::CaptureOwnerBusy{}));
  auto plan = resolve_call_source(config);
  if (!plan) return std::unexpected(plan.error());

  // The live sidecar's way to the relay, numbered by the start time in milliseconds.
  std::optional<copilot::RelayAttachment> attachment;
  if (config.live_transcript.recording_sidecar) attachment.emplace(attachment_session(), 8, "recording-sidecar");
  std::shared_ptr<void> ownership;
  if (const auto& claim = capture_ownership_claim()) {
    auto owned = claim(attachment);
    if (owned) {
      ownership = std::move(*owned);
    } else if (owned.error().kind == CaptureOwnershipError::Kind::OwnedByLiveProcess) {
      say(fmt::format("Another Pellum process (PID {}) already owns capture. This process did not open a second "
                      "microphone.",
                      owned.error().pid));
      return std::unexpected(CaptureError(CaptureError::AlreadyRecording{owned.error().pid}));
    } else if (owned.error().kind == CaptureOwnershipError::Kind::Busy) {
      say("Another Pellum process is starting or stopping capture. This process did not open a second microphone.");
      return std::unexpected(CaptureError(CaptureError::CaptureOwnerBusy{}));
    } else {
      say(fmt::format("Live coaching attachment is unavailable for this recording: {}. Recording continues; Pellum will "
                      "not let another process silently open a second microphone.",
                      owned.error().text));
      spdlog::warn("capture attachment relay unavailable error={}", owned.error().text);
      attachment.reset();
    }
  }
  if (const auto* dual = std::get_if<DualSource>(&*plan)) {
    return record_dual_source(output, stop, config, *dual, started, std::move(attachment));
  }

  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  (void)storage::pid::check_and_clear_sentinel_for(own_pid);
  const bool honours_mute = started.has_value();
  if (honours_mute) capture::streaming::refresh_mic_mute_from_sentinel();
  const auto requested = std::get<SingleSource>(*plan).setting;
  // Unnamed, the microphone is the default input while it is one: with none there, the
  // default falls to an output's monitor, and the recording starts with it missing.
  auto microphone = microphone_for(requested);
  if (!microphone) return std::unexpected(microphone.error());
  std::optional<DefaultInput> no_microphone = std::move(microphone->none_there);
  std::optional<InputDevice> device = std::move(microphone->device);
  // A voice sample is the microphone's or nothing: silence would pass for one.
  if (no_microphone && !started) return std::unexpected(no_microphone_error(no_microphone->name));
  std::string device_name = !device ? std::string() : device->name.empty() ? std::string("unknown") : device->name;
  if (device) say("Using input device: " + device_name);
  // A mute set while nothing recorded holds for this recording too: said now, not found
  // later as a silent recording.
  if (honours_mute && capture::streaming::mic_muted().load())
    say("The microphone is muted (`pellum mic-toggle` was set before this recording): the recording is silence "
        "until it is unmuted. Run `pellum mic-toggle --state off` to unmute.");
  spdlog::info("using audio input device device={}", device_name);

  if (output.has_parent_path()) {
    if (auto made = base::util::make_dirs(output.parent_path(), 0700); !made)
      return std::unexpected(CaptureError(made.error()));
  }
  auto writer = create_recording_file(output);
  if (!writer) return std::unexpected(writer.error());
  auto counters = std::make_shared<WriterCounters>();
  auto stream_error = std::make_shared<std::atomic<bool>>(false);
  capture::resample::current_input_level().store(0);
  auto sidecar = start_live_sidecar(config, stop, std::move(attachment));
  auto handle =
      spawn_recording_writer(std::move(*writer), counters, sidecar ? sidecar->sender : nullptr, honours_mute);
  if (!handle) return std::unexpected(handle.error());
  auto screen_context = start_screen_context(config, output, stop, started ? started->session_id : std::nullopt);
  auto end_sidecar = [&](bool wait) {
    if (!sidecar) return;
    if (sidecar->thread.joinable()) {
      if (wait) {
        sidecar->thread.join();
      } else {
        // It ends on the closed channel, under its ticket (start_live_sidecar).
        sidecar->thread.detach();
      }
    }
    sidecar.reset();
  };

  std::optional<capture::resample::StartedStream> stream;
  if (device) {
    auto built = capture::resample::build_input_stream(*device, handle->queue, stop, stream_error);
    if (!built) {
      stop->store(true);
      auto joined = join_recording_writer(*handle);
      end_sidecar(joined.has_value());
      return std::unexpected(joined ? built.error() : joined.error());
    }
    stream.emplace(std::move(*built));
  }
  spdlog::info("audio capture started");
  emit_recording_started(started);
  DeviceMonitor monitor(device_name, requested.has_value());
  RecordingSafetyGuard guard(config.recording, output);
  if (config.recording.auto_call_intent && detect_active_call_app(config)) guard.mode = GuardMode::CallIntent;
  std::uint32_t peak = 0;
  // The microphone that went, while it is gone: its seconds are silence in the file, so
  // what follows stays at its time.
  std::optional<MissingSource> missing;
  (void)storage::pid::clear_missing_source();
  if (no_microphone) {
    missing.emplace("voice", std::string(MissingSource::from_the_start));
    say(microphone_none_text(*missing, no_microphone->name));
  }

  const auto switched = [&](const std::string& old_name) {
    monitor.update_device(device_name);
    guard.reset_silence();
    if (old_name.empty() || old_name == device_name) return;
    say(fmt::format("Audio device switched: {} → {}", old_name, device_name));
    notify_desktop(fmt::format("Audio input switched from \"{}\" to \"{}\".", old_name, device_name));
    events::append_event(events::DeviceChanged{old_name, device_name});
  };
  // A voice sample whose microphone went: cut short, and never made whole with silence.
  std::optional<std::string> sample_cut;
  // The stream failed or the default input moved: the microphone opened again, never an
  // output's monitor; none to open, it is missing (a voice sample ends there).
  const auto reconnect = [&] {
    stream.reset();
    auto next = reconnect_audio_stream(requested, device_name, handle->queue, stop, stream_error);
    if (!next) {
      capture::resample::current_input_level().store(0);
      if (!started) {
        sample_cut = device_name;
        return;
      }
      missing.emplace("voice", device_name);
      say(microphone_gone_text(*missing, !requested));
      return;
    }
    const std::string old_name = std::exchange(device_name, next->device_name);
    stream.emplace(std::move(next->stream));
    switched(old_name);
  };
  // While it is gone: silence up to now, and a look for it every 2 s or when the
  // default input moves.
  const auto look_again = [&] {
    if (!handle->queue->place_at(std::chrono::steady_clock::now())) handle->queue->overflowed.store(true);
    if (!missing->look_again() && !monitor.has_device_changed()) return;
    monitor.update_device(device_name);
    auto next = reconnect_audio_stream(requested, device_name, handle->queue, stop, stream_error);
    if (!next) return;
    say(microphone_back_text(*missing, next->device_name));
    missing.reset();
    const std::string old_name = std::exchange(device_name, next->device_name);
    stream.emplace(std::move(next->stream));
    switched(old_name);
  };

  while (!stop->load()) {
    std::this_thread::sleep_for(100ms);
    if (storage::pid::check_and_clear_sentinel_for(own_pid)) {
      spdlog::info("stop sentinel detected — stopping recording");
      break;
    }
    if (counters->writer_failed.load() || handle->queue->overflowed.load()) {
      spdlog::error("recording storage failed; preserving the audio written so far");
      notify_desktop("Recording stopped because audio could not be saved. The partial recording has been preserved.");
      break;
    }
    if (check_and_clear_extend_sentinel()) {
      spdlog::info("extend sentinel detected — resetting safety timers");
      guard.reset_silence();
    }
    if (honours_mute) capture::streaming::refresh_mic_mute_from_sentinel();
    const bool call_active = detect_active_call_app(config).has_value();
    peak = std::max(peak, capture::resample::current_input_level().load());
    const auto action = guard.check(capture::resample::current_input_level().load(), call_active);
    if (action.kind != SafetyAction::Kind::Continue) {
      if (action.kind == SafetyAction::Kind::Notice) spdlog::info("{}", action.message);
      if (action.kind == SafetyAction::Kind::Warning) spdlog::warn("{}", action.message);
      if (action.kind == SafetyAction::Kind::AutoStop) {
        spdlog::warn("{} reason={}", action.message, reason_name(*action.reason));
      }
      notify_desktop(action.message);
      if (action.kind == SafetyAction::Kind::AutoStop) break;
    }
    if (stream) capture::resample::report_input_overloads(*stream->overloads);
    if (missing) {
      look_again();
    } else if (stream_error->load()) {
      spdlog::warn("audio stream error detected — checking for device change");
      reconnect();
    } else if (monitor.has_device_changed()) {
      spdlog::info("default audio device changed — will reconnect");
      // A default input that is no microphone (an output's monitor) is not followed.
      if (microphone_to_reopen(requested, device_name) == device_name)
        monitor.update_device(device_name);
      else
        reconnect();
    }
    if (sample_cut) {
      spdlog::warn("the voice sample's microphone went away device={}", *sample_cut);
      break;
    }
  }
  missing.reset();

  if (stream) capture::resample::report_input_overloads(*stream->overloads);
  stop->store(true);
  auto joined = join_recording_writer(*handle);
  release(stream);
  if (!joined) {
    end_sidecar(false);
    return std::unexpected(joined.error());
  }
  const auto samples = counters->samples_written.load();
  const double duration = static_cast<double>(samples) / 16000.0;
  spdlog::info("audio capture stopped samples={} duration_secs={:.1f}", samples, duration);
  end_sidecar(true);
  if (sample_cut) return std::unexpected(voice_sample_cut_error(*sample_cut));
  const auto dropped = dropped_sidecar_chunks().exchange(0);
  live::live_transcript::archive_coverage_for_recording(output, dropped);
  live::live_transcript::clear_status_file();
  if (dropped != 0) {
    spdlog::warn("live sidecar: audio chunks dropped (transcript may have gaps) dropped_chunks={}", dropped);
  }
  say(fmt::format("Captured {} samples ({:.1f}s), peak audio level during recording: {}", samples, duration, peak));
  if (counters->writer_failed.load() || handle->queue->overflowed.load()) {
    return std::unexpected(CaptureError(IoError(IoErrorKind::Other, "recording storage failed; partial audio preserved")));
  }
  if (samples == 0) return std::unexpected(CaptureError(CaptureError::EmptyRecording{}));
  // Audio a burst brought faster than the writer took it lies as silence at its time.
  const auto& queue = *handle->queue;
  const double overrun = static_cast<double>(queue.lost.load()) / TimeLine::rate;
  if (overrun > 0) {
    say(fmt::format("WARNING: {:.1f}s of audio came faster than it could be written, after the recorder was held up; "
                    "silence lies in its place, at its time.",
                    overrun));
    spdlog::warn("recording lost audio that did not fit the writer's queue seconds={:.1f}", overrun);
  }
  // So does the time nothing came: the microphone away, a sound server stopped longer
  // than it keeps audio. Before the first sample that is only the stream opening, unless
  // no microphone was there to open.
  const auto silent = queue.silent.load() - (no_microphone ? 0 : queue.leading.load());
  const double lost = overrun + static_cast<double>(silent) / TimeLine::rate;
  return CaptureReport{lost_audio_warnings(note::markdown::CaptureSource::Voice, "the recording", lost)};
}

}  // namespace orvane::capture
