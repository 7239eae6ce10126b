// Who holds the microphone: a client of `pellum-micprobe --serve-call-input`, kept
// running between questions (each answer given 2 s, the checker killed and started
// afresh on any failure), and the cache that asks it for the expensive "full"
// attribution only when the candidate processes changed or 5 s went by, and for the
// one-word device state in between.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "orvane/desktop_calls/call_input.hpp"
#include "orvane/desktop_calls/call_processes.hpp"

namespace orvane::desktop_state {
class LineQueue;
}

namespace orvane::desktop_calls::call_detect {

using Instant = std::chrono::steady_clock::time_point;

// `pellum-micprobe` beside the running program, else the one of the build tree this
// program was built in, else none: no other checker exists here.
std::optional<std::filesystem::path> find_micprobe();

class MicprobeClient {
 public:
  explicit MicprobeClient(std::optional<std::filesystem::path> program,
                          std::chrono::milliseconds answer_limit = std::chrono::seconds(2));
  ~MicprobeClient();
  MicprobeClient(const MicprobeClient&) = delete;
  MicprobeClient& operator=(const MicprobeClient&) = delete;

  // One "full" or "device" answer; none on any failure, after which the checker is
  // gone and the next query starts a new one.
  std::optional<AudioInputSnapshot> query(bool full);
  // Kills and reaps the checker, if one runs.
  void shut_down();
  // The running checker's pid, if one runs.
  std::optional<pid_t> pid() const;

 private:
  bool start();

  std::optional<std::filesystem::path> program_;
  std::chrono::milliseconds answer_limit_;
  pid_t pid_ = -1;
  int input_ = -1;
  // The lines the checker's reader thread hands over.
  std::shared_ptr<desktop_state::LineQueue> lines_;
};

// A "device" reply read as a snapshot: "1" live, "0" idle (an empty input set),
// "unknown" neither; anything else is a failure.
std::optional<AudioInputSnapshot> read_device_reply(std::string_view line);

enum class DeviceState { Active, Idle, Undetermined };

struct SnapshotCache {
  std::optional<std::vector<ProcessEntry>> candidates;
  Instant full_at{};
  std::optional<std::set<std::uint32_t>> input_pids;
  std::optional<std::set<std::uint32_t>> output_pids;
  DeviceState device = DeviceState::Undetermined;
  bool mic_live = false;
};

// The snapshot for this pass: idle without asking when no candidate process runs.
AudioInputSnapshot call_input_snapshot(const config::CallDetectionConfig& settings, const CallProcessTable& table,
                                       std::optional<SnapshotCache>& cache, Instant now, MicprobeClient& client,
                                       std::uint32_t self_pid);

// The processes whose input counts this pass, sorted: with `offer_for_any_app` every
// allowed application outside our tree, and each configured native application's tree.
std::vector<ProcessEntry> candidate_processes(const config::CallDetectionConfig& settings,
                                              const CallProcessTable& table, std::uint32_t self_pid);

}  // namespace orvane::desktop_calls::call_detect
