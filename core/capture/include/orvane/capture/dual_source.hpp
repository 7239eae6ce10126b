// Dual-source capture: the microphone and the call's or system's audio as two
// sample-aligned stems ("<stem>.voice.wav", "<stem>.system.wav") plus their clamped mix
// at the requested path, on one time line: each stream's audio lies where its clock says
// it was captured, whenever that stream began or was reopened. Every 100 ms slot is
// written once to all three files; what a source did not deliver is silence in its stem.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/capture/capture_steps.hpp"
#include "orvane/capture/recording_file.hpp"

namespace orvane::capture {

struct MixerStats {
  std::uint64_t both = 0;
  std::uint64_t voice_only = 0;
  std::uint64_t system_only = 0;
  std::uint64_t voice_gap_run = 0;
  std::uint64_t max_voice_gap_run = 0;
  std::uint64_t system_gap_run = 0;
  std::uint64_t max_system_gap_run = 0;
  std::uint64_t neither = 0;  // slots neither source delivered
  // Slots written before each source's first: the later stream had not begun.
  std::uint64_t voice_lead = 0;
  std::uint64_t system_lead = 0;
  bool operator==(const MixerStats&) const = default;
};

using ChunkMap = std::map<std::uint64_t, std::vector<float>>;

// The three files of a dual-source recording and their counters.
struct DualWriters {
  WavWriter mix;
  WavWriter voice;
  WavWriter system;
  StemCounters mix_counts;
  StemCounters voice_counts;
  StemCounters system_counts;
};

// Writes every slot from the cursor through `last` (when both sources have delivered
// and the cursor is set), advancing the cursor.
std::expected<void, CaptureError> write_aligned_chunks(std::optional<std::uint64_t>& cursor, bool both_delivered,
                                                       std::uint64_t last, ChunkMap& voice, ChunkMap& system,
                                                       DualWriters& writers, const SidecarSender& sidecar,
                                                       MixerStats& stats);

// Silence of the same length while the microphone is muted.
std::vector<float> voice_samples_for_mix(std::vector<float> samples);

// ("voice" | "system", seconds) for each gap run of 300 slots (30 s) or more.
std::vector<std::pair<std::string, double>> silent_sources(std::uint64_t max_voice_gap_run,
                                                           std::uint64_t max_system_gap_run);

// What the capture layer reported about one source over a recording: the evidence its
// stem is judged on. Exact zeros are no evidence: a monitor delivers them whenever the
// far side is quiet, and a muted microphone is silence by design.
struct SourceHealth {
  std::uint64_t stream_errors = 0;  // failures that ended its stream
  std::uint64_t overruns = 0;       // audio its stream lost before it was read
  std::uint64_t missing_slots = 0;  // slots it did not deliver, written as silence
  std::uint64_t trailing_slots = 0;  // of those, the run that reached the end
  std::uint64_t leading_slots = 0;   // of those, the run before its first
  bool operator==(const SourceHealth&) const = default;
};

// Its missing slots that neither led nor trailed the other source: audio it lost between.
std::uint64_t dropped_slots(const SourceHealth& health);

// The missing slots of each source from the mixer's counts.
void count_missing_slots(const MixerStats& stats, SourceHealth& voice, SourceHealth& system);

// What went wrong with a source's capture, a clause each ("its stream failed 2 times");
// empty when the capture layer reported nothing. A source two seconds or more behind at
// the end stopped; less, it only lagged the other when the recording stopped. A source
// that began after the other missed nothing it could have had. Missing slots elsewhere
// are dropouts once they add up to a second.
std::vector<std::string> capture_faults(const SourceHealth& health);

// A stream's first second on a recording's time line: its chunks wait while its clock
// learns where its audio was captured (a first delivery that came late carries audio
// captured well before it, and later ones show it), then all lie from its earliest
// estimate. A stream opened again (its chunks numbered from 0 again) has a first second
// of its own. Chunks of a producer without a clock pass at once.
class FirstSecond {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds settle_time{1};

  // The chunks to lay now, in order: none while its first second lasts.
  std::vector<AudioChunk> take(AudioChunk chunk, Clock::time_point now);
  // What it held, once its first second is over or the recording stops.
  std::vector<AudioChunk> due(Clock::time_point now, bool stopping);

 private:
  std::vector<AudioChunk> release();

  std::vector<AudioChunk> held_;
  std::optional<Clock::time_point> since_;
  Clock::time_point earliest_{};
  std::uint64_t last_sequence_ = 0;
  bool settled_ = false;
};

// Restarts are spaced and counted: at most one a second, and the tenth within a minute
// ends the recording as a failed restart does, so a device that fails right after
// opening cannot restart on every pass.
class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { Restart, Wait, Exhausted };
  Verdict request(Clock::time_point now);

 private:
  std::deque<Clock::time_point> restarts_;
};

// How far ahead one source may run, and as long as the other delivers nothing while it
// does, before the other's missing slots are written as silence: 5 s. Chunks arriving
// for slots already written are dropped and counted.
inline constexpr std::uint64_t stall_bound_slots = 50;

// `started`: the recording's announcement; only a recording honours the microphone mute
// (see record_to_wav_with_lifecycle). At the stop each live stream is read on until it
// has delivered what was captured before it, and both stems end there; what the
// recording found wrong with a stem (it begins late or ends early) is its report.
std::expected<CaptureReport, CaptureError> record_dual_source(const std::filesystem::path& output,
                                                              std::shared_ptr<std::atomic<bool>> stop,
                                                              const config::Config& config, const DualSource& plan,
                                                              const std::optional<RecordingStartedInfo>& started,
                                                              std::optional<copilot::RelayAttachment> attachment = std::nullopt);

}  // namespace orvane::capture
