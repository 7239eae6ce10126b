// The dual-source recorder: start, the monitoring loop (requests, guard, stream health
// and restarts, intake, aligned writing), and the stop with its reports.
#include "orvane/capture/dual_source.hpp"

#include <unistd.h>

#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <thread>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/capture/device_monitor.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/missing_source.hpp"
#include "orvane/capture/safety_guard.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/capture/stem_coverage.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/capture/system_audio_backend.hpp"
#include "orvane/capture/time_line.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events/log.hpp"
#include "orvane/live/coverage.hpp"
#include "orvane/live/status.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::size_t slot_samples = 1'600;
// Restarts are spaced and counted: a device that fails right after opening must not
// restart on every pass.
constexpr auto restart_spacing = 1s;
constexpr std::size_t restarts_per_minute = 10;
// How long a source may deliver nothing while the other delivers before its slots are
// written as silence: the time of the bound's slots.
constexpr auto stall_wait = std::chrono::milliseconds(stall_bound_slots * 1000 * resample::chunk_samples / TimeLine::rate);
// The stop waits for what its servers captured before it: as long as each says that
// takes, and this besides for the last chunk to fill; a second for one that does not
// answer; never more than the longest.
constexpr auto drain_margin = 300ms;
constexpr auto drain_unanswered = 1s;
constexpr auto drain_longest = 3s;
constexpr auto latency_answer = 500ms;

void say(const std::string& line) { std::fprintf(stderr, "[pellum] %s\n", line.c_str()); }

void raise_run(std::uint64_t& run, std::uint64_t& max) {
  ++run;
  max = std::max(max, run);
}

std::vector<float> slot_buffer(ChunkMap& map, std::uint64_t slot, bool& present) {
  std::vector<float> buffer(slot_samples, 0.0f);
  auto it = map.find(slot);
  present = it != map.end();
  if (present) {
    std::copy_n(it->second.begin(), std::min(it->second.size(), slot_samples), buffer.begin());
    map.erase(it);
  }
  return buffer;
}

struct Progress {
  bool delivered = false;
  std::uint64_t highest = 0;
  std::uint64_t next = 0;  // the sample after the last one it placed
};

// Where a chunk's first sample lies on the recording's time line, in samples from its
// origin: where its stream's clock says, never before what its source has placed (a
// chunk from a producer without a clock goes right after that).
std::uint64_t place(const AudioChunk& chunk, const TimeLine& line, const Progress& progress) {
  return std::max(line.sample_at(chunk.began_at), progress.next);
}

// Everything the recording holds open, so a failure anywhere releases it in order.
struct Session {
  std::optional<capture::streaming::AudioStream> voice;
  std::unique_ptr<capture::system_audio_backend::SystemAudioBackend> backend;
  std::unique_ptr<capture::system_audio_backend::SystemAudioStreamHandle> system;
  ChannelPtr<AudioChunk> system_channel;
  std::string system_name;
  SourceHealth voice_health;
  SourceHealth system_health;

  // Each on a release thread of its own: a device slow to close cannot hang the recorder.
  // What the stream reported is taken first, so its stem is judged on all of it.
  void release_voice() {
    if (!voice) return;
    voice_health.overruns += capture::resample::report_input_overloads(*voice->overloads());
    auto stream = std::make_shared<capture::streaming::AudioStream>(std::move(*voice));
    voice.reset();
    wait_for_input_shutdown([stream]() mutable { stream.reset(); });
  }
  void release_system() {
    if (!system) return;
    system_health.overruns += system->overruns();
    std::shared_ptr<capture::system_audio_backend::SystemAudioStreamHandle> handle(std::move(system));
    wait_for_input_shutdown([handle]() mutable { handle.reset(); });
  }
  void release_streams() {
    release_voice();
    release_system();
  }
  bool voice_live() const { return voice && !voice->error->load(); }
  bool system_live() { return system && !system->stream_failed(); }

  // How long the stop waits for what each live stream's server captured before it.
  Clock::duration drain_wait() {
    Clock::duration wait = 0s;
    const auto add = [&](std::optional<std::chrono::microseconds> latency) {
      wait = std::max<Clock::duration>(wait, latency ? *latency + drain_margin : drain_unanswered);
    };
    if (voice_live()) add(voice->latency(latency_answer));
    if (system_live()) add(system->latency(latency_answer));
    return std::min<Clock::duration>(wait, drain_longest);
  }
};

// The microphone of a call reopened mid-call: the one named; else the default input
// while it is a microphone, else the one the recording had while it is still there.
// Never an output's monitor, where the server's default input falls when the
// microphone goes: the far side must not become the user's stem.
std::expected<capture::streaming::AudioStream, CaptureError> open_voice(const DualSource& plan, const std::string& had) {
  return capture::streaming::AudioStream::reopen(plan.voice_setting, had,
                                                 capture::streaming::AudioStream::recording_capacity);
}

// A call source of "auto" is whatever output the user hears, and the tap always is: the
// back-end follows the default output as it changes.
bool follows_default_output(const DualSource& plan) {
  return plan.backend == system_audio_backend::CaptureBackendKind::CoreAudioTap ||
         (plan.backend == system_audio_backend::CaptureBackendKind::Loopback &&
          base::text::equals_ignore_ascii_case(base::text::trim(plan.call_source), system_audio_backend::default_output));
}

// Starts the system route: never on the source the microphone records.
std::expected<std::unique_ptr<system_audio_backend::SystemAudioStreamHandle>, CaptureError> start_system(
    Session& s, const DualSource& plan) {
  auto handle = s.backend->start(s.system_channel);
  if (!handle) return handle;
  const auto name = (*handle)->route().device_name.value_or(plan.call_name);
  if (s.voice && name == s.voice->device_name)
    return std::unexpected(CaptureError(IoError(IoErrorKind::Other, "voice and call sources resolved to the same device")));
  return handle;
}

// The voice at the start: the one named (a monitor named is the user's choice), else the
// default input while it is a microphone. None is there: the voice starts missing, and
// `no_microphone` holds the default input that is not one.
std::expected<void, CaptureError> open_streams(Session& s, const config::Config& config, const DualSource& plan,
                                               std::optional<DefaultInput>& no_microphone) {
  std::optional<std::string> voice_device = plan.voice_setting;
  if (!voice_device) {
    auto input = default_input();
    if (!input) return std::unexpected(input.error());
    if (input->microphone)
      voice_device = input->name;
    else
      no_microphone = std::move(*input);
  }
  if (voice_device) {
    auto voice = capture::streaming::AudioStream::start(voice_device, capture::streaming::AudioStream::recording_capacity);
    if (!voice) return std::unexpected(voice.error());
    s.voice.emplace(std::move(*voice));
  }
  auto backend = capture::system_audio_backend::system_audio_backend_for_config(config, plan.call_source);
  if (!backend) return std::unexpected(backend.error());
  s.backend = std::move(*backend);
  auto handle = start_system(s, plan);
  if (!handle) return std::unexpected(handle.error());
  s.system = std::move(*handle);
  s.system_name = s.system->route().device_name.value_or(plan.call_name);
  return {};
}

// The voice follows the default input unless it was named; the system route follows
// the default output in its back-end, so its side of the monitor is pinned.
MultiDeviceMonitor make_monitor(const Session& s, const DualSource& plan) {
  return MultiDeviceMonitor::with_pinned(s.voice ? s.voice->device_name : plan.voice_name, plan.voice_setting.has_value(),
                                         s.system_name, true);
}

const char* source_word(bool voice) { return voice ? "voice" : "system"; }
const char* source_label(bool voice) { return voice ? "microphone" : "system audio"; }

void log_warn(std::string_view step, std::string_view message, nlohmann::json extra = nullptr) {
  nlohmann::json entry;
  entry["ts"] = base::timefmt::rfc3339_now();
  entry["level"] = "warn";
  entry["step"] = step;
  entry["file"] = "";
  entry["message"] = message;
  if (!extra.is_null()) entry["extra"] = std::move(extra);
  (void)base::logging::append_log(entry);
}

void act_on(const SafetyAction& action, bool& leave) {
  switch (action.kind) {
    case SafetyAction::Kind::Continue: return;
    case SafetyAction::Kind::Notice: spdlog::info("{}", action.message); break;
    case SafetyAction::Kind::Warning: spdlog::warn("{}", action.message); break;
    case SafetyAction::Kind::AutoStop:
      spdlog::warn("{} reason={}", action.message, reason_name(*action.reason));
      leave = true;
      break;
  }
  notify_desktop(action.message);
}

std::string times(std::uint64_t n) { return n == 1 ? "once" : fmt::format("{} times", n); }

double slot_seconds(std::uint64_t slots) { return static_cast<double>(slots) / 10.0; }

void report_stem(const char* stem, const SourceHealth& health, const StemCounters& counts) {
  const auto faults = capture_faults(health);
  if (faults.empty()) return;
  say(fmt::format("WARNING: the {} capture was damaged: {}. Those parts of the {} stem are missing audio, not a "
                  "quiet room. Keep the recording and report it.",
                  stem, fmt::join(faults, ", "), stem));
  spdlog::error("a capture source reported faults, its stem is incomplete stem={} stream_errors={} overruns={} "
                "missing_secs={:.1f} stopped_secs={:.1f} written_samples={}",
                stem, health.stream_errors, health.overruns, slot_seconds(health.missing_slots),
                slot_seconds(health.trailing_slots), counts.samples_written);
}

}  // namespace

std::uint64_t dropped_slots(const SourceHealth& health) {
  return health.missing_slots - std::min(health.missing_slots, health.trailing_slots + health.leading_slots);
}

void count_missing_slots(const MixerStats& stats, SourceHealth& voice, SourceHealth& system) {
  voice.missing_slots = stats.system_only + stats.neither;
  voice.trailing_slots = stats.voice_gap_run;
  voice.leading_slots = stats.voice_lead;
  system.missing_slots = stats.voice_only + stats.neither;
  system.trailing_slots = stats.system_gap_run;
  system.leading_slots = stats.system_lead;
}

std::vector<std::string> capture_faults(const SourceHealth& health) {
  constexpr std::uint64_t stopped_slots = 20;
  constexpr std::uint64_t dropout_slots = 10;
  std::vector<std::string> faults;
  if (health.stream_errors != 0) faults.push_back("its stream failed " + times(health.stream_errors));
  if (health.overruns != 0) faults.push_back("its stream overran " + times(health.overruns) + " and lost audio");
  const bool stopped = health.trailing_slots >= stopped_slots;
  const auto dropped = dropped_slots(health);
  if (dropped >= dropout_slots) faults.push_back(fmt::format("it missed {:.1f}s of audio", slot_seconds(dropped)));
  if (stopped)
    faults.push_back(fmt::format("it stopped delivering {:.1f}s before the end", slot_seconds(health.trailing_slots)));
  return faults;
}

namespace {

// A chunk's length: a stream's chunk n begins n of these after its first.
constexpr auto chunk_span = std::chrono::milliseconds(1000 * resample::chunk_samples / TimeLine::rate);

// Where the clock of a chunk's stream put that stream's first sample.
Clock::time_point stream_start(const AudioChunk& chunk) {
  return chunk.began_at - std::chrono::duration_cast<Clock::duration>(chunk_span * chunk.sequence);
}

}  // namespace

std::vector<AudioChunk> FirstSecond::release() {
  for (auto& chunk : held_)
    chunk.began_at = earliest_ + std::chrono::duration_cast<Clock::duration>(chunk_span * chunk.sequence);
  settled_ = true;
  return std::exchange(held_, {});
}

std::vector<AudioChunk> FirstSecond::take(AudioChunk chunk, Clock::time_point now) {
  std::vector<AudioChunk> ready;
  if (chunk.began_at == Clock::time_point{}) {  // a producer without a clock
    ready.push_back(std::move(chunk));
    return ready;
  }
  // Numbered from 0 again: a stream opened again, whose first second begins now.
  if (since_ && chunk.sequence <= last_sequence_) {
    if (!settled_) ready = release();
    since_.reset();
  }
  if (!since_) {
    since_ = now;
    earliest_ = stream_start(chunk);
    settled_ = false;
  }
  last_sequence_ = chunk.sequence;
  if (settled_) {
    ready.push_back(std::move(chunk));
    return ready;
  }
  earliest_ = std::min(earliest_, stream_start(chunk));
  held_.push_back(std::move(chunk));
  return ready;
}

std::vector<AudioChunk> FirstSecond::due(Clock::time_point now, bool stopping) {
  if (settled_ || !since_ || (!stopping && now - *since_ < settle_time)) return {};
  return release();
}

RestartBudget::Verdict RestartBudget::request(Clock::time_point now) {
  while (!restarts_.empty() && now - restarts_.front() > 60s) restarts_.pop_front();
  if (!restarts_.empty() && now - restarts_.back() < restart_spacing) return Verdict::Wait;
  if (restarts_.size() + 1 >= restarts_per_minute) return Verdict::Exhausted;
  restarts_.push_back(now);
  return Verdict::Restart;
}

std::vector<float> voice_samples_for_mix(std::vector<float> samples) {
  if (capture::streaming::mic_muted().load()) std::fill(samples.begin(), samples.end(), 0.0f);
  return samples;
}

std::vector<std::pair<std::string, double>> silent_sources(std::uint64_t max_voice_gap_run,
                                                           std::uint64_t max_system_gap_run) {
  std::vector<std::pair<std::string, double>> out;
  if (max_voice_gap_run >= 300) out.emplace_back("voice", static_cast<double>(max_voice_gap_run) / 10.0);
  if (max_system_gap_run >= 300) out.emplace_back("system", static_cast<double>(max_system_gap_run) / 10.0);
  return out;
}

std::expected<void, CaptureError> write_aligned_chunks(std::optional<std::uint64_t>& cursor, bool both_delivered,
                                                       std::uint64_t last, ChunkMap& voice, ChunkMap& system,
                                                       DualWriters& w, const SidecarSender& sidecar,
                                                       MixerStats& stats) {
  if (!both_delivered || !cursor) return {};
  for (; *cursor <= last; ++*cursor) {
    bool has_voice = false;
    bool has_system = false;
    auto v = slot_buffer(voice, *cursor, has_voice);
    auto s = slot_buffer(system, *cursor, has_system);
    stats.voice_lead += !has_voice && stats.both + stats.voice_only == 0;
    stats.system_lead += !has_system && stats.both + stats.system_only == 0;
    if (has_voice && has_system) {
      ++stats.both;
      stats.voice_gap_run = 0;
      stats.system_gap_run = 0;
    } else if (has_voice) {
      ++stats.voice_only;
      stats.voice_gap_run = 0;
      raise_run(stats.system_gap_run, stats.max_system_gap_run);
    } else if (has_system) {
      ++stats.system_only;
      raise_run(stats.voice_gap_run, stats.max_voice_gap_run);
      stats.system_gap_run = 0;
    } else {
      ++stats.neither;
      raise_run(stats.voice_gap_run, stats.max_voice_gap_run);
      raise_run(stats.system_gap_run, stats.max_system_gap_run);
    }
    if (auto r = write_stem_samples(w.voice, v, w.voice_counts); !r) return r;
    if (auto r = write_stem_samples(w.system, s, w.system_counts); !r) return r;
    std::vector<float> mix(slot_samples);
    double sum = 0;
    for (std::size_t i = 0; i < slot_samples; ++i) {
      mix[i] = std::clamp(v[i] + s[i], -1.0f, 1.0f);
      sum += static_cast<double>(mix[i]) * mix[i];
    }
    capture::resample::current_input_level().store(
        static_cast<std::uint32_t>(std::min(std::sqrt(sum / slot_samples) * 2000.0, 100.0)));
    if (auto r = write_stem_samples(w.mix, mix, w.mix_counts); !r) return r;
    if (sidecar && !sidecar->try_send(std::move(mix))) dropped_sidecar_chunks().fetch_add(1);
    if (*cursor == last) {
      ++*cursor;
      break;
    }
  }
  return {};
}

std::expected<CaptureReport, CaptureError> record_dual_source(const std::filesystem::path& output,
                                                     std::shared_ptr<std::atomic<bool>> stop, const config::Config& config,
                                                     const DualSource& plan,
                                                     const std::optional<RecordingStartedInfo>& started,
                                                     std::optional<copilot::RelayAttachment> attachment) {
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  (void)storage::pid::check_and_clear_sentinel_for(own_pid);
  const bool honours_mute = started.has_value();
  if (honours_mute) capture::streaming::refresh_mic_mute_from_sentinel();

  const auto stems = note::stem_paths_for(output);
  if (!stems) {
    return std::unexpected(
        CaptureError(IoError(IoErrorKind::Other, "could not derive per-source stem paths for dual-source capture")));
  }
  auto mix = create_recording_file(output);
  if (!mix) return std::unexpected(mix.error());
  auto voice_file = create_recording_file(stems->first);
  if (!voice_file) return std::unexpected(voice_file.error());
  auto system_file = create_recording_file(stems->second);
  if (!system_file) return std::unexpected(system_file.error());
  DualWriters writers{std::move(*mix), std::move(*voice_file), std::move(*system_file), {}, {}, {}};

  capture::resample::current_input_level().store(0);
  auto sidecar = start_live_sidecar(config, stop, std::move(attachment));
  const SidecarSender sidecar_sender = sidecar ? sidecar->sender : nullptr;
  auto screen_context = start_screen_context(config, output, stop, started ? started->session_id : std::nullopt);
  auto end_sidecar = [&] {
    if (!sidecar) return;
    sidecar->sender->sender_done();
    if (sidecar->thread.joinable()) sidecar->thread.join();
    sidecar.reset();
  };

  Session session;
  session.system_channel = std::make_shared<Channel<AudioChunk>>(capture::streaming::AudioStream::recording_capacity);
  // The recording's one clock: each stream's chunks are laid where their samples were
  // captured, so two streams that began apart, or one reopened, stay in step.
  const TimeLine line;
  std::optional<DefaultInput> no_microphone;
  if (auto opened = open_streams(session, config, plan, no_microphone); !opened) {
    session.release_streams();
    end_sidecar();
    return std::unexpected(opened.error());
  }
  auto monitor = make_monitor(session, plan);
  // The microphone being recorded, or the one that went missing (none at the start).
  std::string voice_device = session.voice ? session.voice->device_name : std::string(MissingSource::from_the_start);
  if (session.voice) say("Using voice input device: " + session.voice->device_name);
  say("Using system audio device: " + session.system_name);
  // A mute set while nothing recorded holds for this recording: said now, not found later
  // in a silent stem.
  if (honours_mute && capture::streaming::mic_muted().load())
    say("The microphone is muted (`pellum mic-toggle` was set before this recording): its stem is silence and only "
        "the system audio is recorded. Run `pellum mic-toggle --state off` to unmute.");
  spdlog::info("using dual-source audio input devices voice={} system={}", voice_device, session.system_name);
  if (started) {
    events::append_event(capture::recording_started_event(started->session_id, started->source, started->capabilities));
  }
  RecordingSafetyGuard guard(config.recording, output);
  if (config.recording.auto_call_intent && detect_active_call_app(config)) guard.mode = GuardMode::CallIntent;

  ChunkMap voice_map;
  ChunkMap system_map;
  Progress voice_progress;
  Progress system_progress;
  FirstSecond voice_first;
  FirstSecond system_first;
  std::optional<std::uint64_t> cursor;
  // How long each source has delivered nothing while the other did (a pass counts up to
  // 100 ms, so a recorder held up is no stall), what it had reached and when.
  Clock::duration voice_idle{0};
  Clock::duration system_idle{0};
  std::uint64_t voice_seen = 0;
  std::uint64_t system_seen = 0;
  auto last_pass = Clock::now();
  auto voice_last = last_pass;
  auto system_last = last_pass;
  std::uint64_t late_dropped = 0;
  std::uint32_t peak = 0;
  MixerStats stats;
  RestartBudget restarts;
  // A source that could not be reopened while the other records on.
  std::optional<MissingSource> missing;
  const auto missing_voice = [&] { return missing && missing->source() == source_word(true); };

  // Until the first slot is written the cursor goes back to the earliest slot stored:
  // the stream that began first may deliver last.
  auto store = [&](AudioChunk chunk, ChunkMap& map, Progress& progress, bool is_voice) {
    const bool begun = stats.both + stats.voice_only + stats.system_only + stats.neither != 0;
    const auto samples =
        is_voice && honours_mute ? voice_samples_for_mix(std::move(chunk.samples)) : std::move(chunk.samples);
    const auto at = place(chunk, line, progress);
    progress.next = at + samples.size();
    bool late = false;
    for (std::size_t done = 0; done < samples.size();) {
      const auto slot = (at + done) / slot_samples;
      const auto offset = (at + done) % slot_samples;
      const auto n = std::min(samples.size() - done, slot_samples - offset);
      if (begun && slot < *cursor) {
        late = true;  // its slot was already written as silence
      } else {
        auto& buffer = map[slot];
        buffer.resize(slot_samples, 0.0f);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(done), n,
                    buffer.begin() + static_cast<std::ptrdiff_t>(offset));
        if (!cursor || (!begun && slot < *cursor)) cursor = slot;
        progress.highest = progress.delivered ? std::max(progress.highest, slot) : slot;
        progress.delivered = true;
      }
      done += n;
    }
    late_dropped += late;
  };
  // A chunk of a stream: held in its stream's first second, else laid where it was
  // captured.
  auto take = [&](AudioChunk chunk, FirstSecond& first, ChunkMap& map, Progress& progress, bool is_voice) {
    for (auto& ready : first.take(std::move(chunk), Clock::now())) store(std::move(ready), map, progress, is_voice);
  };
  const auto settle_due = [&](bool stopping) {
    for (auto& ready : voice_first.due(Clock::now(), stopping)) store(std::move(ready), voice_map, voice_progress, true);
    for (auto& ready : system_first.due(Clock::now(), stopping))
      store(std::move(ready), system_map, system_progress, false);
  };
  auto drain_voice = [&] {
    bool any = false;
    AudioChunk chunk;
    while (session.voice && session.voice->receiver->receive(chunk, 0ms) == Channel<AudioChunk>::Status::Item) {
      take(std::move(chunk), voice_first, voice_map, voice_progress, true);
      any = true;
    }
    return any;
  };
  auto drain_system = [&] {
    bool any = false;
    AudioChunk chunk;
    while (session.system_channel->receive(chunk, 0ms) == Channel<AudioChunk>::Status::Item) {
      take(std::move(chunk), system_first, system_map, system_progress, false);
      any = true;
    }
    return any;
  };
  auto write_failed = [&](CaptureError error) -> std::expected<CaptureReport, CaptureError> {
    session.release_streams();
    end_sidecar();
    (void)storage::pid::clear_missing_source();
    return std::unexpected(std::move(error));
  };
  auto went_missing = [&](bool voice) {
    missing.reset();
    missing.emplace(source_word(voice), voice ? voice_device : session.system_name);
    say(fmt::format("The {} ({}) is gone since {}: the recording goes on with the {} alone, and the {} stem is "
                    "silence until it is back. Pellum looks for it every 2 seconds{}.",
                    source_label(voice), missing->device(), missing->since(), source_label(!voice), source_word(voice),
                    voice ? (plan.voice_setting ? "" : ", and for a new default microphone")
                          : (follows_default_output(plan) ? ", and for a new default output" : "")));
  };
  auto back = [&] {
    say(fmt::format("{} {} {} after {:.0f}s: recording {} + {}.", missing->missing_from_the_start() ? "A" : "The",
                    source_label(missing_voice()), missing->missing_from_the_start() ? "is there" : "is back",
                    missing->seconds_missing(), session.voice->device_name, session.system_name));
    missing.reset();
    monitor = make_monitor(session, plan);
  };
  // Looks for the missing source again; the one still recording is left as it is.
  auto look_again = [&] {
    if (!missing || !missing->look_again()) return;
    if (missing_voice()) {
      auto voice = open_voice(plan, missing->device());
      if (!voice) return;
      voice_device = voice->device_name;
      session.voice.emplace(std::move(*voice));
    } else {
      auto handle = start_system(session, plan);
      if (!handle) return;
      session.system = std::move(*handle);
      session.system_name = session.system->route().device_name.value_or(plan.call_name);
    }
    back();
  };
  (void)storage::pid::clear_missing_source();
  if (no_microphone) {
    missing.emplace(source_word(true), voice_device);
    say(microphone_none_text(*missing, no_microphone->name,
                           "The recording goes on with the system audio alone, and the voice stem is silence"));
  }

  while (!stop->load()) {
    if (storage::pid::check_and_clear_sentinel_for(own_pid)) {
      spdlog::info("stop sentinel detected — stopping dual-source recording");
      stop->store(true);
    }
    if (check_and_clear_extend_sentinel()) {
      spdlog::info("extend sentinel detected — resetting safety timers");
      guard.reset_silence();
    }
    if (honours_mute) capture::streaming::refresh_mic_mute_from_sentinel();
    const bool call_active = detect_active_call_app(config).has_value();
    bool leave = false;
    act_on(guard.check(capture::resample::current_input_level().load(), call_active), leave);
    if (leave) break;

    look_again();
    if (session.voice)
      session.voice_health.overruns += capture::resample::report_input_overloads(*session.voice->overloads());
    const bool voice_failed = session.voice && session.voice->error->load();
    const bool system_failed = session.system && session.system->stream_failed();
    // Only the stream that failed or moved is opened again: a missing one is looked for
    // above, and the other records on. The voice moves with the default input unless it
    // was named; the system route reports a move of the default output it follows.
    const auto change = session.voice ? monitor.check_changes() : DeviceChange::Unchanged;
    const bool reopen_voice =
        voice_failed || change == DeviceChange::FirstChanged || change == DeviceChange::BothChanged;
    const bool reopen_system = session.system && session.system->has_error();
    const auto verdict = reopen_voice || reopen_system ? restarts.request(Clock::now()) : RestartBudget::Verdict::Wait;
    if (verdict != RestartBudget::Verdict::Wait) {
      // Counted once per stream: a failed one is replaced, goes missing, or the recording ends.
      session.voice_health.stream_errors += voice_failed;
      session.system_health.stream_errors += system_failed;
    }
    if (verdict == RestartBudget::Verdict::Exhausted) {
      spdlog::error("failed to restart: {} restarts within a minute", restarts_per_minute);
      say(fmt::format("The recording stopped: its audio devices failed {} times within a minute.", restarts_per_minute));
      session.release_streams();
      break;
    }
    if (verdict == RestartBudget::Verdict::Restart) {
      spdlog::warn("dual-source stream issue detected — attempting restart");
      if (reopen_voice) {
        session.release_voice();
        if (auto voice = open_voice(plan, voice_device)) {
          voice_device = voice->device_name;
          session.voice.emplace(std::move(*voice));
        } else {
          spdlog::error("failed to restart voice stream error={}", voice.error().text());
        }
      }
      if (reopen_system) {
        session.release_system();
        if (auto handle = start_system(session, plan)) {
          session.system = std::move(*handle);
          session.system_name = session.system->route().device_name.value_or(plan.call_name);
        } else {
          spdlog::error("failed to restart system stream error={}", handle.error().text());
        }
      }
      if (!session.voice && !session.system) {
        say("The recording stopped: neither the microphone nor the system audio could be reopened. What was "
            "captured until now is kept.");
        break;
      }
      if (!session.voice || !session.system) {
        const bool gone_voice = !session.voice;
        if (!missing || missing_voice() != gone_voice)
          went_missing(gone_voice);
        else
          say(fmt::format("Dual-source capture reconnected: {} (the {} is still missing)",
                          gone_voice ? session.system_name : session.voice->device_name, source_label(gone_voice)));
      } else {
        say(fmt::format("Dual-source capture reconnected: {} + {}", session.voice->device_name, session.system_name));
      }
      if (session.voice && reopen_voice) monitor = make_monitor(session, plan);
      guard.reset_silence();
    }

    bool any = drain_voice();
    any = drain_system() || any;
    if (!any) {
      // Both sources deliver at the same cadence: sleeping on one queue (up to 50 ms)
      // wakes the loop about once per chunk instead of polling.
      AudioChunk chunk;
      if (session.voice) {
        if (session.voice->receiver->receive(chunk, 50ms) == Channel<AudioChunk>::Status::Item)
          take(std::move(chunk), voice_first, voice_map, voice_progress, true);
        drain_system();
      } else if (session.system_channel->receive(chunk, 50ms) == Channel<AudioChunk>::Status::Item) {
        take(std::move(chunk), system_first, system_map, system_progress, false);
      }
    }
    settle_due(false);
    peak = std::max(peak, capture::resample::current_input_level().load());

    if (voice_progress.delivered && system_progress.delivered) {
      const auto low = std::min(voice_progress.highest, system_progress.highest);
      if (auto r = write_aligned_chunks(cursor, true, low == 0 ? 0 : low - 1, voice_map, system_map, writers,
                                        sidecar_sender, stats);
          !r) {
        return write_failed(r.error());
      }
    }
    // A source that stalls or is missing must not keep the other's audio in memory and
    // off the disk: once one is 5 s ahead and the other has delivered nothing for 5 s
    // while it did, the stalled slots are written as silence. While it did: when a
    // recorder held up or its server goes on, one source's backlog arrives before the
    // other's, and that is no stall.
    const auto now = Clock::now();
    const auto pass = std::min<Clock::duration>(now - last_pass, 100ms);
    last_pass = now;
    // A source idles only while the other delivers; the other back from a hold-up of its
    // own gives it its time again.
    const auto idle_after = [&](Clock::duration idle, bool delivered, Clock::time_point other_last, bool other_new) {
      if (delivered || (other_new && now - other_last >= 1s)) return Clock::duration(0s);
      return now - other_last < 1s ? idle + pass : idle;
    };
    const bool voice_new = voice_progress.highest != voice_seen;
    const bool system_new = system_progress.highest != system_seen;
    voice_idle = idle_after(voice_idle, voice_new, system_last, system_new);
    system_idle = idle_after(system_idle, system_new, voice_last, voice_new);
    if (voice_new) voice_last = now;
    if (system_new) system_last = now;
    voice_seen = voice_progress.highest;
    system_seen = system_progress.highest;
    const auto lead = std::max(voice_progress.delivered ? voice_progress.highest : 0,
                               system_progress.delivered ? system_progress.highest : 0);
    const bool voice_behind = !voice_progress.delivered || voice_progress.highest < lead;
    const bool stalled = voice_behind ? voice_idle >= stall_wait : system_idle >= stall_wait;
    if (cursor && lead >= *cursor + stall_bound_slots && stalled) {
      if (auto r = write_aligned_chunks(cursor, true, lead - stall_bound_slots, voice_map, system_map, writers,
                                        sidecar_sender, stats);
          !r) {
        return write_failed(r.error());
      }
    }
  }
  (void)storage::pid::clear_missing_source();

  // The stop: the recording ends where it was stopped, and each live stream is read on
  // until it has delivered what was captured up to then (its server holds some back),
  // so both stems reach the stop.
  const auto stopped_at = line.sample_at(Clock::now());
  const auto drained_by = Clock::now() + session.drain_wait();
  settle_due(true);
  const auto reached = [&](const Progress& progress) { return progress.delivered && progress.next >= stopped_at; };
  while ((session.voice_live() && !reached(voice_progress)) || (session.system_live() && !reached(system_progress))) {
    const bool any = drain_voice();
    if (!drain_system() && !any) {
      if (Clock::now() >= drained_by) break;
      std::this_thread::sleep_for(10ms);
    }
    settle_due(true);
  }
  if ((voice_progress.delivered || system_progress.delivered) && stopped_at > 0) {
    if (auto r = write_aligned_chunks(cursor, true, (stopped_at - 1) / slot_samples, voice_map, system_map, writers,
                                      sidecar_sender, stats);
        !r) {
      return write_failed(r.error());
    }
  }
  stop->store(true, std::memory_order_release);

  const auto dropped = dropped_sidecar_chunks().exchange(0);
  if (dropped != 0) {
    spdlog::warn("live transcript sidecar: chunks dropped (sidecar channel full, transcript may have gaps) "
                 "dropped_chunks={}",
                 dropped);
    log_warn("live_sidecar_chunks_dropped",
             "live transcript sidecar dropped audio chunks because it could not keep up; the live transcript may "
             "have gaps (the recording is unaffected)",
             {{"dropped_chunks", dropped}});
  }
  if (late_dropped != 0) spdlog::warn("chunks arrived for slots already written as silence and were dropped count={}", late_dropped);

  const auto mixed = writers.mix_counts.samples_written;
  const auto voice_counts = writers.voice_counts;
  const auto system_counts = writers.system_counts;
  std::expected<void, CaptureError> finalized = finalize_stem_writer(std::move(writers.mix));
  if (finalized) finalized = finalize_stem_writer(std::move(writers.voice));
  if (finalized) finalized = finalize_stem_writer(std::move(writers.system));
  session.release_streams();
  if (!finalized) {
    if (sidecar) {
      sidecar->sender->sender_done();
      // It ends on the closed channel, under its ticket (start_live_sidecar).
      if (sidecar->thread.joinable()) sidecar->thread.detach();
    }
    return std::unexpected(std::move(finalized.error()));
  }

  count_missing_slots(stats, session.voice_health, session.system_health);
  report_stem("voice", session.voice_health, voice_counts);
  report_stem("system", session.system_health, system_counts);
  end_sidecar();
  live::live_transcript::archive_coverage_for_recording(output, dropped);
  live::live_transcript::clear_status_file();
  say(fmt::format("Captured {} mixed samples ({:.1f}s), peak audio level: {}", mixed, static_cast<double>(mixed) / 16000.0,
                  peak));
  const auto total = stats.both + stats.voice_only + stats.system_only;
  if (total != 0) {
    say(fmt::format("Mixer stats: {} slots total, {}% with both sources ({} both, {} voice-only, {} system-only)", total,
                    stats.both * 100 / total, stats.both, stats.voice_only, stats.system_only));
    spdlog::info("dual-source mixer stats total={} both_percent={} both={} voice_only={} system_only={}", total,
                 stats.both * 100 / total, stats.both, stats.voice_only, stats.system_only);
  }
  for (const auto& [source, seconds] : silent_sources(stats.max_voice_gap_run, stats.max_system_gap_run)) {
    say(fmt::format("WARNING: the {} source stopped delivering audio for {:.0f}s during this recording. That part of "
                    "the {} stem is silence, not quiet audio.",
                    source, seconds, source));
    spdlog::warn("a capture source stopped delivering audio mid-recording source={} seconds={:.0f}", source, seconds);
  }
  if (mixed == 0) return std::unexpected(CaptureError(CaptureError::EmptyRecording{}));
  // A stem that begins after the recording, ends before its stop or lost audio between
  // is named in the note.
  CaptureReport report;
  const auto name = [&](note::markdown::CaptureSource stem, const SourceHealth& health) {
    auto covered = stem_coverage_warnings(stem, slot_seconds(health.leading_slots), slot_seconds(health.trailing_slots));
    auto lost = lost_audio_warnings(stem, fmt::format("the {} stem", note::markdown::written_form(stem)),
                                    slot_seconds(dropped_slots(health)));
    for (auto* warnings : {&covered, &lost})
      report.warnings.insert(report.warnings.end(), warnings->begin(), warnings->end());
  };
  name(note::markdown::CaptureSource::Voice, session.voice_health);
  name(note::markdown::CaptureSource::System, session.system_health);
  return report;
}

}  // namespace orvane::capture
