// Continuing a call: the continuing recording is joined onto the previous one track by
// track, with silence for the pause, so it becomes the whole call. The joined tracks are
// staged as private temporaries and put in place under a small journal, so a join
// interrupted at any step is completed by the next attempt and never prepends the
// previous call twice; the previous segment goes only once everything is durable.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::capture::continuation {

// What the join reads of a job record (the jobs code maps its record onto this).
struct ContinuationJob {
  std::string id;
  std::string audio_path;
  std::string state;  // kebab-case
  std::optional<std::string> title;
  std::optional<std::string> output_path;
  std::optional<nlohmann::ordered_json> calendar_event;
  std::optional<std::string> call_app;
  std::optional<base::timefmt::DateTime> recording_started_at;
  std::optional<base::timefmt::DateTime> recording_finished_at;
};

struct SegmentFiles {
  std::filesystem::path audio;
  std::filesystem::path voice;
  std::filesystem::path system;
};

struct JoinedCall {
  std::optional<std::string> output_path;
  std::optional<std::string> title;
  std::optional<nlohmann::ordered_json> calendar_event;
  std::optional<std::string> call_app;
  std::optional<base::timefmt::DateTime> recording_started_at;
  std::uint64_t previous_duration_ms = 0;
  std::uint64_t gap_ms = 0;
};

struct PausedSpan {
  std::uint64_t start_ms = 0;
  std::uint64_t len_ms = 0;

  bool operator==(const PausedSpan&) const = default;
};

std::optional<SegmentFiles> segment_files(const std::string& audio_path);
std::vector<std::pair<std::string, std::filesystem::path>> segment_tracks(const SegmentFiles& files);
std::expected<std::uint64_t, IoError> wav_duration_ms(const std::filesystem::path& path);
std::filesystem::path kept_manifest_path(const std::string& job_id);
std::filesystem::path manifest_path(const std::filesystem::path& audio);

nlohmann::ordered_json merge_live_coverage(const nlohmann::ordered_json& previous, const nlohmann::ordered_json& current,
                                           std::uint64_t offset);

std::expected<JoinedCall, IoError> join_into(const ContinuationJob& previous, const ContinuationJob& continuing);
std::string mark_pauses(std::string_view transcript, const std::vector<PausedSpan>& spans);
std::optional<std::uint64_t> line_timestamp_ms(std::string_view line);
void keep_for_undo(const ContinuationJob& job);

// Hook points of the join, for tests: "staged", "journaled", "renamed", "cleaned".
struct JoinSeam {};

}  // namespace orvane::capture::continuation
