#include "orvane/live/status.hpp"

#include <spdlog/spdlog.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::live::live_transcript {

namespace {

// Both records are a few kilobytes; a manifest lists at most a few thousand spans.
constexpr std::size_t record_budget = 16u << 20;

std::optional<std::string> read_small(const std::filesystem::path& path) {
  auto text = base::util::read_file(path, record_budget);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

const json::Record<LiveStatus>& LiveStatus::json_record() {
  using json::Write;
  static const json::Record<LiveStatus> r{
      "LiveStatus",
      {
          json::required("start_time", &LiveStatus::start_time),
          json::required("updated_at", &LiveStatus::updated_at),
          json::required("state", &LiveStatus::state),
          json::required<json::UsizeCodec>("line_count", &LiveStatus::line_count),
          json::required("last_offset_ms", &LiveStatus::last_offset_ms),
          json::required("last_duration_ms", &LiveStatus::last_duration_ms),
          json::optional_defaulted("last_final_at", &LiveStatus::last_final_at, Write::unless_empty),
          json::optional_defaulted("session_id", &LiveStatus::session_id, Write::unless_empty),
          json::optional_defaulted("diagnostic", &LiveStatus::diagnostic, Write::unless_empty),
          json::optional_defaulted("pending_utterances", &LiveStatus::pending_utterances, Write::unless_empty),
          json::optional_defaulted("dropped_utterances", &LiveStatus::dropped_utterances, Write::unless_empty),
      }};
  return r;
}

const json::Record<CoverageUtterance>& CoverageUtterance::json_record() {
  static const json::Record<CoverageUtterance> r{"CoverageUtterance",
                                                 {
                                                     json::required("start_ms", &CoverageUtterance::start_ms),
                                                     json::required("end_ms", &CoverageUtterance::end_ms),
                                                     json::required("text", &CoverageUtterance::text),
                                                 }};
  return r;
}

const json::Record<CoverageSpan>& CoverageSpan::json_record() {
  static const json::Record<CoverageSpan> r{"CoverageSpan",
                                            {
                                                json::required("start_ms", &CoverageSpan::start_ms),
                                                json::required("end_ms", &CoverageSpan::end_ms),
                                            }};
  return r;
}

const json::Record<LiveCoverage>& LiveCoverage::json_record() {
  static const json::Record<LiveCoverage> r{"LiveCoverage",
                                            {
                                                json::required("version", &LiveCoverage::version),
                                                json::required("fed_ms", &LiveCoverage::fed_ms),
                                                json::required("utterances", &LiveCoverage::utterances),
                                                json::required("missing", &LiveCoverage::missing),
                                                json::defaulted("complete", &LiveCoverage::complete),
                                                json::optional_defaulted("language", &LiveCoverage::language),
                                            }};
  return r;
}

json::Read<LiveStatus> parse_status(std::string_view text) { return json::read<LiveStatus>(text); }

json::Read<LiveCoverage> parse_coverage(std::string_view text) { return json::read<LiveCoverage>(text); }

std::filesystem::path status_path() { return base::data_dir() / base::data_files::live_transcript_status; }

std::optional<LiveStatus> read_status() {
  auto text = base::util::shared_file::read(status_path(), record_budget);
  if (!text || !*text) return std::nullopt;
  auto status = parse_status(**text);
  if (!status) return std::nullopt;
  return std::move(*status);
}

void write_status_file(const LiveStatus& status) {
  const auto path = status_path();
  (void)base::util::make_dirs(path.parent_path(), 0700);
  (void)base::util::shared_file::replace(path, json::dump(json::write(status)));
}

void update_status_state(LiveSessionState state, std::optional<std::string> diagnostic) {
  const auto now = base::timefmt::to_local(base::timefmt::Clock::now());
  LiveStatus status;
  if (auto stored = read_status()) {
    status = std::move(*stored);
  } else {
    status.start_time = now;
  }
  status.updated_at = now;
  status.state = state;
  status.diagnostic = std::move(diagnostic);
  write_status_file(status);
}

void clear_status_file() {
  std::error_code ec;
  std::filesystem::remove(status_path(), ec);
}

std::optional<std::string> relay_session_id() {
  return copilot::relay::own_session_id(copilot::relay::discovery_path(), base::timefmt::Clock::now());
}

void mark_recording_sidecar_disabled() {
  const auto dir = base::data_dir();
  if (storage::pid::holder(dir / base::data_files::live_transcript_pid)) {
    spdlog::info("standalone live transcript active; leaving its live status untouched");
    return;
  }
  std::error_code ec;
  const auto transcript = dir / "live-transcript.jsonl";
  if (std::filesystem::exists(transcript, ec)) std::filesystem::resize_file(transcript, 0, ec);
  LiveStatus status;
  status.start_time = status.updated_at = base::timefmt::to_local(base::timefmt::Clock::now());
  status.state = LiveSessionState::Disabled;
  status.session_id = relay_session_id();
  status.diagnostic = "live transcript is off for this recording (live_transcript.recording_sidecar = false)";
  write_status_file(status);
}

std::filesystem::path coverage_path_for(const std::filesystem::path& recording) {
  return std::filesystem::path(recording).replace_extension("live.json");
}

std::optional<LiveCoverage> read_coverage_for(const std::filesystem::path& recording) {
  auto text = read_small(coverage_path_for(recording));
  if (!text) return std::nullopt;
  auto coverage = parse_coverage(*text);
  // Another version is a format this reader does not know: treated as no manifest.
  if (!coverage || coverage->version != 1) return std::nullopt;
  return std::move(*coverage);
}

}  // namespace orvane::live::live_transcript
