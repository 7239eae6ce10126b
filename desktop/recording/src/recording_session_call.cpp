// The call capture: core's recording session with the recorder helper (`sysrec`) as
// its recorder. The helper records the default output's monitor and the microphone into
// a `.mov` and two stems; the recorder watches it and stops it when asked, and what it
// left is readied for core's queue as one processing job.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/capture/capture_steps.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/capture/recorder.hpp"
#include "orvane/capture/safety_guard.hpp"
#include "orvane/capture_session/recording_session.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calls/call_capture.hpp"
#include "orvane/desktop_calls/native_call_capture.hpp"
#include "orvane/desktop_calls/native_call_live.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/process.hpp"
#include "recording_session_steps.hpp"

namespace orvane::desktop_recording::commands {

using desktop_calls::call_capture::RecoveryTracker;
using desktop_state::Flag;
using desktop_state::LatestOutput;

namespace fs = std::filesystem;
namespace session = capture_session;
using namespace steps;
using namespace std::chrono_literals;
using capture::stop_handoff::Clock;

DrainBudget drain_budget(std::uint64_t stop_drain_ms) {
  constexpr std::uint64_t most = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  const auto add = [](std::uint64_t a, std::uint64_t b) { return a > most - b ? most : a + b; };
  const std::uint64_t drain = add(std::min(stop_drain_ms, most), 2000);
  return {std::chrono::milliseconds(drain), std::chrono::milliseconds(add(drain, 2500))};
}

bool recovery_test_signal_requested(bool development_build) {
  const char* asked = std::getenv("ORVANE_CAPTURE_RECOVERY_TEST");
  return development_build && asked != nullptr && std::string_view(asked) == "1";
}

namespace {

// The byte rate of a RIFF WAV header, or none.
std::optional<std::uint32_t> wav_byte_rate(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 12> riff{};
  if (!in.read(riff.data(), riff.size()) || std::string_view(riff.data(), 4) != "RIFF" ||
      std::string_view(riff.data() + 8, 4) != "WAVE")
    return std::nullopt;
  // Walk at most a few chunks to "fmt ".
  for (int i = 0; i < 16; ++i) {
    std::array<unsigned char, 8> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
    const std::uint32_t size = head[4] | (head[5] << 8) | (head[6] << 16) | (std::uint32_t(head[7]) << 24);
    if (std::string_view(reinterpret_cast<char*>(head.data()), 4) == "fmt ") {
      std::array<unsigned char, 12> fmt_chunk{};
      if (size < 12 || !in.read(reinterpret_cast<char*>(fmt_chunk.data()), fmt_chunk.size())) return std::nullopt;
      const std::uint32_t rate = fmt_chunk[8] | (fmt_chunk[9] << 8) | (fmt_chunk[10] << 16) | (std::uint32_t(fmt_chunk[11]) << 24);
      if (rate == 0) return std::nullopt;
      return rate;
    }
    in.seekg(size + (size & 1), std::ios::cur);
  }
  return std::nullopt;
}

}  // namespace

std::optional<StemCheck> check_stem(const fs::path& stem) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(stem, ec))) return std::nullopt;
  const auto size = fs::file_size(stem, ec);
  if (ec) return std::nullopt;
  const auto rate = wav_byte_rate(stem);
  const std::uint64_t limit = rate ? *rate / 2 : 96'000;
  StemCheck check{stem, size >= limit};
  if (!check.usable) {
    const std::uint64_t per_second = rate ? std::max<std::uint64_t>(*rate, 1) : 192'000;
    spdlog::warn("native call capture finalized a truncated stem path={} size={} seconds={:.3f}", stem.string(), size,
                 static_cast<double>(size) / static_cast<double>(per_second));
  }
  return check;
}

namespace {

std::pair<fs::path, fs::path> stems_of(const fs::path& mov) {
  auto stems = desktop_calls::call_capture::stems_beside(mov);
  return {std::move(stems.voice), std::move(stems.system)};
}

// A running recorder helper, its readers and its stem watcher.
struct Helper {
  std::shared_ptr<capture::stop_handoff::HelperProcess> process;
  desktop_calls::call_capture::HelperShares shares;
  fs::path mov;
  Flag watcher_stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string> microphone_warning{};  // what the start found, shown once

  // Every warning the capture gathered, joined by single spaces.
  std::optional<std::string> warnings_text() const {
    const auto notices = shares.notices->get();
    if (notices.empty()) return std::nullopt;
    std::string text;
    for (const auto& notice : notices) text += (text.empty() ? "" : " ") + notice;
    return text;
  }
  void add_microphone_warning(const std::string& text) {
    const bool added = shares.notices->with([&](std::vector<std::string>& notices) {
      if (std::ranges::find(notices, text) != notices.end()) return false;
      notices.push_back(text);
      return true;
    });
    if (added) microphone_warning = microphone_warning ? *microphone_warning + " " + text : text;
  }
};

// The helper's own list of microphones, under a budget.
std::expected<std::string, std::string> list_microphones(const fs::path& helper) {
  storage::bounded_child::BoundedCommand command(helper.string());
  command.arg("--list-microphones");
  auto ran = std::move(command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{1024 * 1024},
                                    {.stderr_tail_bytes = 4096, .wall_clock = std::chrono::seconds(5)}, false);
  if (!ran) return std::unexpected(fmt::format("failed to enumerate native-call microphones: {}", ran.error().text()));
  if (ran->timed_out || ran->status != 0)
    return std::unexpected(fmt::format("native call helper microphone enumeration exited with {}", ran->status));
  return std::move(ran->stdout_bytes);
}

// The configured input, or none for the default one.
std::optional<std::string> configured_microphone(const config::Config& config) {
  auto device = config.recording.device ? capture::canonicalize_input_device_setting(*config.recording.device) : std::nullopt;
  if (device && base::text::ascii_lower(*device) == "default") return std::nullopt;
  return device;
}

// A start that failed after the name was reserved leaves no empty movie behind.
void release_reservation(const fs::path& mov) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(mov, ec)) && fs::file_size(mov, ec) == 0 && !ec) fs::remove(mov, ec);
}

void watch_stem_growth(const fs::path& mov, const desktop_calls::call_capture::HelperShares& shares,
                       Flag stop, Clock::duration interval) {
  std::thread([stems = desktop_calls::call_capture::stems_beside(mov), tracker = shares.tracker, stop, interval] {
    while (!stop->load()) {
      std::this_thread::sleep_for(interval);
      std::error_code voice_ec, system_ec;
      const auto voice = fs::file_size(stems.voice, voice_ec);
      const auto system = fs::file_size(stems.system, system_ec);
      if (voice_ec || system_ec) continue;
      tracker->with([&](RecoveryTracker& t) {
        desktop_calls::call_capture::observe_stem_sizes(t, Clock::now(), voice, system);
      });
    }
  }).detach();
}

std::expected<Helper, std::string> start_helper(const RecordingSessionServices& services, const config::Config& config) {
  const auto& timings = services.native_timings;
  const bool monitor = !services.monitor_source || services.monitor_source();
  const auto availability = desktop_calls::call_capture::native_call_helper(services.recorder_helper, monitor);
  if (availability.kind == desktop_calls::call_capture::NativeCallAvailability::Kind::Unsupported)
    return std::unexpected(std::string("native call capture requires a monitor of the sound server's output (none found)"));
  if (!availability.available()) return std::unexpected(std::string("native call helper binary is unavailable"));
  const auto microphone = desktop_calls::call_capture::choose_microphone(
      configured_microphone(config), [&]() -> std::expected<std::string, desktop_calls::CallError> {
        auto listed = list_microphones(services.recorder_helper);
        if (!listed) return std::unexpected(desktop_calls::CallError::MicrophonesUnlisted{std::move(listed.error())});
        return std::move(*listed);
      });
  auto reserved = desktop_calls::call_capture::reserve_capture_file(
      base::data_dir() / base::data_files::native_captures, base::timefmt::to_local(base::timefmt::Clock::now()));
  if (!reserved) return std::unexpected(reserved.error().text());
  const fs::path mov = *reserved;
  std::vector<std::string> args{services.recorder_helper.string(), mov.string()};
  if (microphone.device) {
    args.push_back("--microphone-name");
    args.push_back(*microphone.device);
  }
  // The microphone mute every recording honours, set before the call or during it.
  args.push_back("--mute-file");
  args.push_back((base::data_dir() / base::data_files::mic_mute).string());
  if (recovery_test_signal_requested(services.development_build)) args.push_back("--enable-recovery-test-signal");

  const auto failed = [&](std::string text) {
    release_reservation(mov);
    return std::unexpected(std::move(text));
  };
  // The helper makes its movie exclusively: the reservation gives the name back now.
  std::error_code gone;
  fs::remove(mov, gone);
  auto child = storage::process::spawn_kept(args, storage::process::own_environment(), {},
                                            {.in = true, .out = true, .err = true});
  if (!child) return failed(fmt::format("failed to start native call helper: {}", child.error().text()));
  const pid_t pid = child->pid;
  const int out_fd = child->out.release();
  const int err_fd = child->err.release();
  Helper helper{std::make_shared<capture::stop_handoff::HelperProcess>(pid, child->in.release()), {}, mov};
  if (microphone.warning) helper.add_microphone_warning(*microphone.warning);
  helper.shares.health->set(
      desktop_state::NativeCaptureHealth{.last_update = base::timefmt::rfc3339_now(),
                                         .backend = std::string(desktop_calls::call_capture::native_backend)});
  helper.shares.tracker->with([](RecoveryTracker& t) {
    desktop_calls::call_capture::start_tracking(t, Clock::now());
  });
  std::thread([fd = out_fd, shares = helper.shares] {
    desktop_calls::call_capture::read_helper_output(fd, shares);
  }).detach();
  std::thread([fd = err_fd] { desktop_calls::call_capture::read_helper_diagnostics(fd); }).detach();

  auto ready = helper.shares.readiness->wait_for(timings.readiness);
  helper.shares.readiness->close();
  std::optional<std::string> refused;
  if (!ready) refused = "native call helper timed out waiting for the sound server's readiness";
  else if (!*ready) refused = ready->error().text();
  else if (**ready != "ready") refused = fmt::format("native call helper returned unexpected readiness output: {}", **ready);
  if (refused) {
    helper.process->kill_and_reap();
    return failed(std::move(*refused));
  }
  helper.shares.tracker->with([](RecoveryTracker& t) {
    desktop_calls::call_capture::start_tracking(t, Clock::now());
  });

  if (microphone.device) {
    auto status = helper.shares.microphone->wait_for(timings.microphone_ack);
    helper.shares.microphone->close();
    if (status && !status->fallback) {
      spdlog::info("native call capture is using configured microphone microphone={}", status->name);
    } else if (status) {
      spdlog::warn("configured mic disappeared before native call capture started; using default microphone={}",
                   *microphone.device);
      helper.add_microphone_warning(desktop_calls::call_capture::microphone_not_found(*microphone.device));
    } else {
      spdlog::warn("native call microphone startup status timed out microphone={}", *microphone.device);
      helper.add_microphone_warning("Configured microphone selection was not acknowledged before capture start (timed out); "
                         "verify the selected input.");
    }
  }
  watch_stem_growth(mov, helper.shares, helper.watcher_stop, timings.stem_poll);
  return helper;
}

void copy_health(const RecordingSessionServices& services, const Helper& helper) {
  const auto health = helper.shares.health->get();
  const auto tracker = helper.shares.tracker->get();
  services.state->call_capture_health->set(desktop_calls::call_capture::health_snapshot(health, tracker, Clock::now()));
}

std::expected<void, std::string> exit_error(int status) {
  if (auto text = desktop_calls::call_capture::exit_status_error(status)) return std::unexpected(*text);
  return {};
}

// Asks the helper to stop and waits for its closed stems (3 s) and then for its exit,
// so the movie is whole before the job names it.
std::expected<void, std::string> stop_native_helper(Helper& helper,
                                                    const desktop_calls::call_capture::NativeCaptureTimings& timings) {
  auto& process = *helper.process;
  // A helper already reaped is never signalled: its pid may be another process's now.
  if (auto status = process.exit_status()) return exit_error(*status);
  auto polled = process.try_wait();
  if (!polled) return std::unexpected(polled.error().text());
  if (*polled) return exit_error(**polled);
  if (::kill(process.pid(), SIGTERM) != 0) {
    const int error = errno;
    process.kill_and_reap();
    return std::unexpected(fmt::format("failed to stop native call helper (PID {}): {}", process.pid(), std::strerror(error)));
  }
  helper.shares.stop_progress->touch();
  const auto outcome = capture::stop_handoff::wait_for_handoff(process, *helper.shares.stop_progress, timings.handoff,
                                                               timings.finalize);
  if (const auto* failed = std::get_if<capture::stop_handoff::HandoffFailed>(&outcome))
    return std::unexpected(failed->error.text());
  if (const auto* exited = std::get_if<capture::stop_handoff::Exited>(&outcome)) return exit_error(exited->status);
  auto exited = capture::stop_handoff::wait_for_exit(process, *helper.shares.stop_progress, timings.finalize, Clock::now());
  if (!exited) return std::unexpected(exited.error().text());
  return exit_error(*exited);
}

// Readies what the helper left for the queue: at least one usable stem, the stem anchor
// in place of an unusable `.mov`, and the capture's warnings (`warning`, and those of
// stems that fell short, `coverage`) as the job's health.
std::expected<std::optional<note::markdown::RecordingHealth>, std::string> ready_for_queue(
    const fs::path& mov, const std::string& warning, const std::vector<note::markdown::CaptureWarning>& coverage) {
  std::error_code ec;
  const bool mov_usable = fs::is_regular_file(mov, ec) && fs::file_size(mov, ec) > 0 && !ec;
  const auto [voice, system] = stems_of(mov);
  const auto voice_check = check_stem(voice);
  const auto system_check = check_stem(system);
  const bool stems_usable = (voice_check && voice_check->usable) || (system_check && system_check->usable);
  if (!stems_usable) {
    const std::string folder = mov.has_parent_path() ? mov.parent_path().string() : "<unknown>";
    return std::unexpected(fmt::format(
        "failed to prepare native call capture for processing: native call capture did not produce a finalized PCM "
        "stem under {}{}",
        folder, mov_usable ? "; the .mov was preserved but its dual-track decode is unsafe" : ""));
  }
  note::markdown::RecordingHealth health;
  if (!mov_usable) {
    if (auto written = base::util::write_atomic(mov, capture::mov_handoff::stem_anchor_text); !written)
      return std::unexpected(fmt::format("failed to prepare native call capture for processing: {}", written.error().text()));
    desktop_calls::commands::add_native_capture_warning(health.capture_warnings,
                                                        "Native call capture did not produce a usable .mov container; "
                                                        "processing recovered PCM stems instead.");
  }
  if (!warning.empty()) {
    const bool present = std::any_of(health.capture_warnings.begin(), health.capture_warnings.end(),
                                     [&](const auto& w) { return w.message == warning; });
    if (!present) desktop_calls::commands::add_native_capture_warning(health.capture_warnings, warning);
  }
  health.capture_warnings.insert(health.capture_warnings.end(), coverage.begin(), coverage.end());
  if (health.capture_warnings.empty()) return std::nullopt;
  return health;
}

std::string join_warning(std::initializer_list<std::optional<std::string>> pieces) {
  std::string text;
  for (const auto& piece : pieces) {
    if (!piece || piece->empty()) continue;
    if (!text.empty()) text += ' ';
    text += *piece;
  }
  return text;
}

// How the capture ended, which names what a refused queue says.
enum class CallEnding { Stopped, EarlyExit, FinalizeFailed };

// The call capture as core's recorder: the helper, its live transcript and relay, and how
// it ended.
struct CallRun {
  SessionRun& run;
  std::optional<Helper> helper{};
  Flag stem_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<void> relay{};  // dropped at the end: its clients hear the owner stopped
  CallEnding ending = CallEnding::Stopped;
  std::optional<std::string> finalize_error{};
  std::string warning{};  // the job's warning text

  // The helper's own threads and the relay, on every way out.
  void finish() {
    stem_stop->store(true);
    if (helper) {
      helper->watcher_stop->store(true);
      desktop_calls::call_capture::end_absence(helper->shares);
    }
    if (!run.services.start_stem_transcription)
      (void)std::filesystem::remove(base::data_dir() / "live-transcript-status.json");
    relay.reset();
  }

  // The queue refused the capture: where the `.mov` and its stems were filed, or why
  // nothing was.
  void not_queued(const std::string& error) const {
    const auto& services = run.services;
    std::string published, title_kept, title_lost;
    switch (ending) {
      case CallEnding::EarlyExit:
        published = fmt::format("ScreenCaptureKit capture ended early. Recovery queue failed: {}", error);
        title_kept = title_lost = "Native call capture failed";
        break;
      case CallEnding::FinalizeFailed:
        published = fmt::format("Stopping native call capture failed: {}. Recovery queue failed: {}",
                                finalize_error.value_or(""), error);
        title_kept = "Native call capture preserved";
        title_lost = "Native call capture failed";
        break;
      case CallEnding::Stopped:
        published = fmt::format("Failed to queue native call capture for processing: {}", error);
        title_kept = "Native call capture preserved";
        title_lost = "Processing not started";
        break;
    }
    if (run.kept) {
      LatestOutput output{"preserved-capture", title_kept, run.kept->string(), published, std::nullopt};
      publish(services, output);
      post_capture_notice(services, output);
    } else {
      base::logging::log_error("desktop_recording", "", published);
      publish(services, LatestOutput{"error", title_lost, "", published, std::nullopt});
    }
  }
};

// Files the `.mov` with its stems; left where they are, the files are still the capture:
// the first one that exists is named.
std::optional<fs::path> file_call(const RecordingSessionServices& services, const fs::path& mov) {
  if (services.preserve_capture_with_stems) return services.preserve_capture_with_stems(mov);
  for (const auto& file : {mov, stems_of(mov).first, stems_of(mov).second})
    if (std::error_code ec; fs::exists(fs::symlink_status(file, ec))) return file;
  return std::nullopt;
}

void publish_warning(const RecordingSessionServices& services, const fs::path& mov, std::string title, std::string detail) {
  LatestOutput output{"warning", std::move(title), mov.string(), std::move(detail), std::nullopt};
  publish(services, output);
  post_capture_notice(services, output);
}

// One tick of the helper's watchdog: its warnings are published; a stop ends the capture.
std::optional<std::string> watch_helper(const RecordingSessionServices& services, const Helper& helper) {
  using Kind = desktop_calls::call_capture::HelperWatchdogOutcome::Kind;
  const auto outcome = helper.shares.tracker->with([](RecoveryTracker& tracker) {
    return desktop_calls::call_capture::helper_stall_message(tracker, Clock::now());
  });
  switch (outcome.kind) {
    case Kind::Nothing: break;
    case Kind::StallWarning: publish_warning(services, helper.mov, "Call audio progress warning", outcome.text); break;
    case Kind::Interruption: publish_warning(services, helper.mov, "Call capture interrupted", outcome.text); break;
    case Kind::Reconnected: publish_warning(services, helper.mov, "Call audio reconnected", outcome.text); break;
    case Kind::StopCapture: return outcome.text;
  }
  return std::nullopt;
}

// Coach clients read the capture through the relay; another live owner refuses.
std::expected<std::shared_ptr<void>, std::string> claim_relay(const config::Config& config) {
  const auto& claim_relay = capture::capture_ownership_claim();
  if (!claim_relay) return nullptr;
  std::optional<copilot::RelayAttachment> attachment;
  if (config.live_transcript.recording_sidecar) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    attachment.emplace(static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 1)), 8, "recording-sidecar");
  }
  auto owned = claim_relay(attachment);
  if (owned) return std::move(*owned);
  if (owned.error().kind == capture::CaptureOwnershipError::Kind::OwnedByLiveProcess)
    return std::unexpected(fmt::format(
        "Another Pellum process (PID {}) already owns capture. Pellum did not open a second recording.", owned.error().pid));
  if (owned.error().kind == capture::CaptureOwnershipError::Kind::Busy)
    return std::unexpected(std::string("Another Pellum process is starting or stopping capture. Wait a moment and try again."));
  spdlog::warn("native call capture relay unavailable; recording continues");
  return nullptr;
}

// The call recorded through the helper until the stop; the `.mov` it leaves is the
// capture core queues. Only a start that failed is an error.
session::SessionResult<fs::path> record_call(CallRun& call, const session::RecorderCall& recorder) {
  auto& run = call.run;
  const auto& services = run.services;
  const auto& config = run.config;
  const auto& context = run.context;
  auto& state = *services.state;
  auto relay = claim_relay(config);
  if (!relay) return std::unexpected(session::SessionError::RecorderNotStarted{relay.error()});
  call.relay = std::move(*relay);
  auto started_helper = start_helper(services, config);
  if (!started_helper) return std::unexpected(session::SessionError::RecorderNotStarted{started_helper.error()});
  call.helper.emplace(std::move(*started_helper));
  Helper& helper = *call.helper;

  run.started();
  if (helper.microphone_warning) publish_warning(services, helper.mov, "Using default microphone", *helper.microphone_warning);
  copy_health(services, helper);
  refresh_indicators(services);
  if (context.auto_record_app) {
    base::logging::log_step("call_detect", "", 0,
                            nlohmann::json{{"action", "auto_record_started"}, {"process_name", *context.auto_record_app},
                                           {"source", "native_app_input"}, {"path", helper.mov.string()}});
    notify(services, fmt::format("Recording your {} call", *context.auto_record_app),
           "Pellum is taking notes on this computer. Stop any time from the tray.");
  }
  const auto [voice, system] = stems_of(helper.mov);
  bool live = false;
  if (services.start_stem_transcription) live = services.start_stem_transcription(helper.mov, voice, system, call.stem_stop);
  if (live) run.mark_live_section();
  capture::RecordingStartedInfo announced;
  announced.source = "capture";
  announced.capabilities = {"native-call.capture", "screen-capture-kit", mode_tag(run.request.mode)};
  if (live) announced.capabilities.emplace_back("live.utterance.final");
  announced.session_id = recorder.context_session_id;
  capture::emit_recording_started(announced);
  say(fmt::format("[orvane] Native call capture started: {}", helper.mov.string()));
  if (passive_enrollment(config, run.request.mode) && services.start_active_speaker_poller)
    run.stop_speaker_poller = services.start_active_speaker_poller(helper.mov, recorder.stop);

  // The watch loop.
  const Flag& stop = recorder.stop;
  std::optional<std::string> stop_reason;
  bool early_exit = false;
  capture::RecordingSafetyGuard guard(config.recording, helper.mov);
  guard.mode = capture::GuardMode::CallIntent;
  while (!stop->load()) {
    std::this_thread::sleep_for(100ms);
    if (auto fatal = watch_helper(services, helper)) {
      stop_reason = *fatal;
      stop->store(true);
      break;
    }
    const auto safety = guard.check_time_and_disk();
    if (safety.kind == capture::SafetyAction::Kind::Warning)
      publish_warning(services, helper.mov, "Recording safety warning", safety.message);
    if (safety.kind == capture::SafetyAction::Kind::AutoStop) {
      stop_reason = safety.message;
      stop->store(true);
      break;
    }
    copy_health(services, helper);
    if (storage::pid::check_and_clear_sentinel_for(static_cast<std::uint32_t>(::getpid()))) break;
    auto polled = helper.process->try_wait();
    // A helper that can no longer be waited for is treated as one that left early.
    if (!polled || (*polled && !(**polled == 0 && stop->load()))) {
      early_exit = true;
      break;
    }
    if (*polled) break;
  }
  if (early_exit) {
    call.ending = CallEnding::EarlyExit;
    call.warning = join_warning({helper.warnings_text(), stop_reason, std::string("Native call capture helper exited before normal stop.")});
    return helper.mov;
  }

  // The normal stop.
  desktop_state::commands::set_status_text(*state.status_text, std::string("closing-note"));
  refresh_indicators(services);
  const auto budget = drain_budget(config.live_transcript.stop_drain_ms);
  std::function<bool()> drain;
  if (live && services.drain_stem_transcription)
    drain = [&services, budget, progress = helper.shares.stop_progress, stems = std::vector<fs::path>{voice, system}] {
      bool finished = false;
      std::promise<std::uint64_t> report;
      auto took = report.get_future();
      desktop_calls::main::run_live_drain(
          progress, stems, [&] { finished = services.drain_stem_transcription(budget.drain); }, std::move(report));
      spdlog::info("live transcript drain finished drain_ms={}", took.get());
      return finished;
    };
  auto stopped = capture::stop_handoff::stop_while_draining(drain, budget.wait, [&] {
    auto done = stop_native_helper(helper, services.native_timings);
    if (!done) call.finalize_error = done.error();
    return static_cast<bool>(done);
  });
  auto extra = stopped.timings.to_json();
  extra["handoff"] = call.finalize_error ? "failed" : "finalized";
  base::logging::log_step("native_call_stop", "native-call", stopped.timings.total_ms, nlohmann::json::parse(extra.dump()));
  if (call.finalize_error) {
    call.ending = CallEnding::FinalizeFailed;
    call.warning = join_warning({helper.warnings_text(), stop_reason,
                                 fmt::format("Native call capture finalization reported an error: {}.", *call.finalize_error)});
    return helper.mov;
  }
  copy_health(services, helper);
  call.warning = join_warning({helper.warnings_text(), stop_reason});
  return helper.mov;
}

}  // namespace

std::expected<void, session::SessionError> record_capture(const RecordingSessionServices& services,
                                                         const RecordingRequest& request, const CaptureContext& context,
                                                         const config::Config& config) {
  SessionRun run{services, request, context, config};
  CallRun call{run};
  const auto plan = recording_plan(request, context, capture::CaptureIntent::Call, config,
                                   "desktop context collector unavailable for native call recording");
  auto hooks = session_hooks(run);
  hooks.record = [&call](const session::RecorderCall& recorder) { return record_call(call, recorder); };
  // A discarded call goes whole, its stems and sidecars with its `.mov` (the session's
  // own removal of the capture); one with no helper was never captured.
  hooks.discard = [&call, discard = hooks.discard] { return discard() && call.helper; };
  hooks.prepare = [&call, take_line = hooks.prepare](
                      const fs::path& mov) -> session::SessionResult<std::optional<note::markdown::RecordingHealth>> {
    (void)take_line(mov);
    auto ready = ready_for_queue(mov, call.warning,
                                 call.helper ? call.helper->shares.coverage->get()
                                             : std::vector<note::markdown::CaptureWarning>{});
    if (!ready) return std::unexpected(session::SessionError::CaptureNotReady{std::move(ready.error())});
    return std::move(*ready);
  };
  hooks.file_unqueued = [&services](const fs::path& mov) { return file_call(services, mov); };

  auto ended = session::run_recording(plan, config, hooks);
  call.finish();
  if (!ended && !run.capturing) return std::unexpected(ended.error());
  if (!ended) {
    call.not_queued(ended.error().text());
    run.end(true);
  } else if (!*ended) {
    say(fmt::format("Discarded short {} capture.", mode_label(request.mode)));
    run.end(true);
  } else {
    run.queued(**ended);
    run.end(false);
  }
  return {};
}

}  // namespace orvane::desktop_recording::commands
