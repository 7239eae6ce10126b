#include "orvane/live/session_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <limits>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::live::live_transcript {
namespace {

using base::timefmt::Clock;
using base::timefmt::DateTime;

constexpr std::string_view blanks = " \t\r\n\v\f";
// An utterance line is a few hundred bytes; a longer one is not a line the writer made,
// and holding it whole would let one damaged file take the poller's memory.
constexpr std::size_t max_line_bytes = 1 << 20;

bool has_text(const std::optional<std::string>& s) {
  return s && s->find_first_not_of(blanks) != std::string::npos;
}

// Whole seconds, truncated toward zero; a time in the future gives 0 or less.
std::int64_t age_secs(const DateTime& t, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - base::timefmt::to_time_point(t)).count();
}

std::string text_or(const std::optional<std::string>& stored, std::string_view fallback) {
  return has_text(stored) ? *stored : std::string(fallback);
}

// Line count, duration, latest final age and session id from the stored status.
void counters_from_status(const LiveStatus& t, Clock::time_point now, LiveSessionStatus& out) {
  out.line_count = t.line_count;
  out.duration_secs = static_cast<double>(std::max<std::int64_t>(0, age_secs(t.start_time, now)));
  out.session_id = t.session_id;
  if (t.line_count == 0) return;
  if (t.last_final_at) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - base::timefmt::to_time_point(*t.last_final_at))
            .count();
    out.latest_final_age_secs = static_cast<double>(std::max<std::int64_t>(0, ms)) / 1000.0;
  } else {
    const double end = static_cast<double>(t.last_offset_ms + t.last_duration_ms) / 1000.0;
    out.latest_final_age_secs = std::max(0.0, out.duration_secs - end);
  }
}

void counters_from_lines(const SessionInputs& in, LiveSessionStatus& out) {
  if (!in.transcript || !in.read_lines) return;
  const auto lines = in.read_lines();
  out.line_count = lines.size();
  if (!lines.empty()) {
    out.duration_secs = static_cast<double>(lines.back().offset_ms + lines.back().duration_ms) / 1000.0;
  }
}

std::optional<std::string> standalone_diagnostic(const std::optional<LiveStatus>& t) {
  if (!t) return std::nullopt;
  if (t->state == LiveSessionState::Failed) return t->diagnostic ? *t->diagnostic : "live transcript failed";
  if (t->state == LiveSessionState::Degraded) return t->diagnostic ? *t->diagnostic : "live transcription stalled";
  return std::nullopt;
}

// Keeps a line of `path` when it reads, parses and comes after `after`.
void take_line(std::string_view line, std::uint64_t after, std::vector<TranscriptLine>& out) {
  if (!base::text::valid_utf8(line)) {
    spdlog::warn("skipping unreadable JSONL line: {}", "stream did not contain valid UTF-8");
    return;
  }
  if (line.find_first_not_of(blanks) == std::string_view::npos) return;
  auto parsed = parse_transcript_line(line);
  if (!parsed) {
    spdlog::warn("skipping malformed JSONL line: {}", parsed.error().text());
    return;
  }
  if (parsed->line > after) out.push_back(std::move(*parsed));
}

}  // namespace

std::string_view live_source_name(LiveSource source) {
  return source == LiveSource::Standalone ? "standalone" : "recording-sidecar";
}

SidecarHealth sidecar_health(const std::optional<LiveStatus>& status, Clock::time_point now) {
  if (!status) return {"sidecar status unavailable", false};
  const LiveStatus& t = *status;
  switch (t.state) {
    case LiveSessionState::Failed: return {text_or(t.diagnostic, "sidecar failed"), false};
    case LiveSessionState::Stopped: return {text_or(t.diagnostic, "sidecar stopped"), false};
    case LiveSessionState::Disabled:
      return {"live transcript is off for this recording (live_transcript.recording_sidecar = false)", false};
    case LiveSessionState::Starting:
      return {age_secs(t.start_time, now) < 11 ? "sidecar starting" : "sidecar still starting", false};
    case LiveSessionState::Healthy:
    case LiveSessionState::Degraded: break;
  }
  if (age_secs(t.updated_at, now) >= 4) return {"sidecar heartbeat stale", false};
  if (t.state == LiveSessionState::Healthy) return {std::nullopt, true};
  return {text_or(t.diagnostic, "live transcription stalled"), true};
}

LiveSessionStatus build_session_status(const SessionInputs& in) {
  LiveSessionStatus out;
  if (in.standalone_pid) {
    out.active = true;
    out.pid = in.standalone_pid;
    out.source = LiveSource::Standalone;
    out.diagnostic = standalone_diagnostic(in.status);
  } else if (in.recording_pid) {
    const auto health = sidecar_health(in.status, in.now);
    out.active = health.working;
    if (health.working) {
      out.pid = in.recording_pid;
      out.source = LiveSource::RecordingSidecar;
    }
    out.diagnostic = health.diagnostic;
    out.recording_sidecar_disabled = in.status && in.status->state == LiveSessionState::Disabled;
  }

  const bool live = in.standalone_pid || in.recording_pid;
  if (in.status) {
    counters_from_status(*in.status, in.now, out);
    // With nothing live the counters describe no session; only the age and id stay.
    if (!live) {
      out.line_count = 0;
      out.duration_secs = 0.0;
    }
  } else if (live) {
    counters_from_lines(in, out);
  }
  if (in.transcript) out.transcript_path = in.transcript->string();
  return out;
}

LiveSessionStatus session_status() {
  const auto dir = base::data_dir();
  SessionInputs in;
  if (const auto held = storage::pid::holder(dir / base::data_files::live_transcript_pid)) in.standalone_pid = held->pid;
  // An observation that fails names no recording: the report then says nothing is live.
  if (auto observed = storage::pid::check_recording_observed(); observed && observed->owner)
    in.recording_pid = observed->owner->pid;
  in.status = read_status();
  const auto jsonl = dir / "live-transcript.jsonl";
  std::error_code ec;
  if (std::filesystem::exists(jsonl, ec)) in.transcript = jsonl;
  in.now = Clock::now();
  in.read_lines = [jsonl] {
    auto lines = read_jsonl_since(jsonl, 0);
    return lines ? std::move(*lines) : std::vector<TranscriptLine>{};
  };
  return build_session_status(in);
}

std::expected<std::vector<TranscriptLine>, OrvaneError> read_jsonl_since(const std::filesystem::path& path,
                                                                         std::uint64_t after) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return std::vector<TranscriptLine>{};
  // Non-blocking, so a pipe put in the file's place cannot hang the poller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(OrvaneError(IoError::last_os_error()));
  std::vector<TranscriptLine> out;
  std::string line;
  bool overlong = false;
  std::array<char, 8192> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const auto err = IoError::last_os_error();
      ::close(fd);
      return std::unexpected(OrvaneError(err));
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const auto piece = chunk.substr(0, nl);
      if (!overlong && line.size() + piece.size() > max_line_bytes) {
        overlong = true;
        line.clear();
      }
      if (!overlong) line.append(piece);
      if (nl == std::string_view::npos) break;
      if (overlong) spdlog::warn("skipping unreadable JSONL line: {}", "longer than 1 MiB");
      else take_line(line, after, out);
      line.clear();
      overlong = false;
      chunk.remove_prefix(nl + 1);
    }
  }
  ::close(fd);
  if (overlong) spdlog::warn("skipping unreadable JSONL line: {}", "longer than 1 MiB");
  else if (!line.empty()) take_line(line, after, out);
  return out;
}

std::expected<std::vector<TranscriptLine>, OrvaneError> read_since_line(std::uint64_t after) {
  return read_jsonl_since(base::data_dir() / "live-transcript.jsonl", after);
}

std::vector<TranscriptLine> lines_within(std::vector<TranscriptLine> lines, std::uint64_t window_ms,
                                         Clock::time_point now) {
  if (lines.empty()) return lines;
  // The clock counts nanoseconds, so a window of years would wrap below its range:
  // one that reaches past the clock's start keeps every line.
  using std::chrono::milliseconds;
  const auto ms_of = [](Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
  };
  const auto reach = static_cast<std::uint64_t>(ms_of(now) - ms_of(Clock::time_point::min()));
  const auto window = std::min<std::uint64_t>(window_ms, std::numeric_limits<std::int64_t>::max());
  const Clock::time_point cutoff =
      window >= reach ? Clock::time_point::min() : now - milliseconds(static_cast<std::int64_t>(window));
  std::erase_if(lines, [cutoff](const TranscriptLine& l) { return base::timefmt::to_time_point(l.ts) < cutoff; });
  return lines;
}

std::expected<std::vector<TranscriptLine>, OrvaneError> read_since_duration(std::uint64_t window_ms) {
  auto lines = read_since_line(0);
  if (!lines) return lines;
  return lines_within(std::move(*lines), window_ms, Clock::now());
}

}  // namespace orvane::live::live_transcript
