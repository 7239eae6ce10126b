// The processing queue's job record and states, as far as the recording status reads
// them; the jobs module completes the record and owns the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/pid.hpp"

namespace orvane {

// In queue order: the first six are active, the last four terminal.
enum class JobState : std::uint8_t {
  Queued, Transcribing, TranscriptOnly, Diarizing, Summarizing, Saving,
  NeedsReview, NothingToTranscribe, Complete, Failed,
};

// `jobs/<id>.json`; paths are kept as text.
struct ProcessingJob {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> output_path;
  std::optional<std::string> stage;
  JobState state = JobState::Queued;
  RecordingMode mode = RecordingMode::Meeting;
  std::optional<std::uint32_t> owner_pid;

  bool operator==(const ProcessingJob&) const = default;
};

namespace jobs {

// The stage text shown for a state ("Queued for processing"); none for Complete.
std::optional<std::string_view> default_stage(JobState state);

// The queue in display order, at most `limit` jobs; terminal jobs only with `archived`.
// Defined by the jobs module, which owns the queue's files.
std::vector<ProcessingJob> display_jobs(std::optional<std::size_t> limit, bool archived);

}  // namespace jobs

}  // namespace orvane
