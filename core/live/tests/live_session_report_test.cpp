#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/live/session_report.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::live::live_transcript {
namespace {

using namespace std::chrono_literals;
using base::timefmt::Clock;

const Clock::time_point now = Clock::time_point{} + std::chrono::seconds(1'741'000'000);

base::timefmt::DateTime ago(Clock::duration d) { return base::timefmt::to_utc(now - d); }

LiveStatus status_of(LiveSessionState state, Clock::duration updated_ago, std::optional<std::string> diagnostic = {}) {
  LiveStatus s;
  s.start_time = ago(updated_ago);
  s.updated_at = ago(updated_ago);
  s.state = state;
  s.diagnostic = std::move(diagnostic);
  return s;
}

TEST(LiveSessionReport, SidecarHealthTable) {
  using S = LiveSessionState;
  struct Case {
    std::optional<LiveStatus> status;
    std::optional<std::string> diagnostic;
    bool working;
  };
  const Case cases[] = {
      {std::nullopt, "sidecar status unavailable", false},
      {status_of(S::Healthy, 3900ms), std::nullopt, true},
      {status_of(S::Healthy, 4000ms), "sidecar heartbeat stale", false},
      {status_of(S::Healthy, -30s), std::nullopt, true},  // a clock step: future counts as fresh
      {status_of(S::Degraded, 1s), "live transcription stalled", true},
      {status_of(S::Degraded, 1s, "no line for 90 s"), "no line for 90 s", true},
      {status_of(S::Degraded, 4s, "no line for 90 s"), "sidecar heartbeat stale", false},
      {status_of(S::Starting, 10900ms), "sidecar starting", false},
      {status_of(S::Starting, 11s), "sidecar still starting", false},
      {status_of(S::Failed, 0s, "   "), "sidecar failed", false},
      {status_of(S::Failed, 0s, "model missing"), "model missing", false},
      {status_of(S::Stopped, 0s), "sidecar stopped", false},
      {status_of(S::Disabled, 0s, "x"),
       "live transcript is off for this recording (live_transcript.recording_sidecar = false)", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto h = sidecar_health(cases[i].status, now);
    EXPECT_EQ(h.diagnostic, cases[i].diagnostic) << "case " << i;
    EXPECT_EQ(h.working, cases[i].working) << "case " << i;
  }
}

TEST(LiveSessionReport, RecordingSidecarReport) {
  SessionInputs in;
  in.recording_pid = 4242;
  in.now = now;
  in.read_lines = [] {
    ADD_FAILURE() << "the transcript is read only without a status";
    return std::vector<TranscriptLine>{};
  };
  auto s = status_of(LiveSessionState::Healthy, 3900ms);
  s.start_time = ago(125500ms);
  s.line_count = 3;
  s.last_offset_ms = 100'000;
  s.last_duration_ms = 5'000;
  s.session_id = "rel-1";
  in.status = s;

  auto r = build_session_status(in);
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.pid, 4242u);
  EXPECT_EQ(r.source, LiveSource::RecordingSidecar);
  EXPECT_FALSE(r.diagnostic);
  EXPECT_EQ(r.line_count, 3u);
  EXPECT_DOUBLE_EQ(r.duration_secs, 125.0);
  EXPECT_DOUBLE_EQ(*r.latest_final_age_secs, 20.0);  // 125 − 105
  EXPECT_EQ(r.session_id, "rel-1");
  EXPECT_FALSE(r.transcript_path);

  s.last_final_at = ago(2500ms);
  s.updated_at = ago(4s);
  in.status = s;
  r = build_session_status(in);
  EXPECT_FALSE(r.active);
  EXPECT_FALSE(r.pid || r.source);
  EXPECT_EQ(r.diagnostic, "sidecar heartbeat stale");
  EXPECT_DOUBLE_EQ(*r.latest_final_age_secs, 2.5);

  in.status = status_of(LiveSessionState::Disabled, 0s);
  r = build_session_status(in);
  EXPECT_TRUE(r.recording_sidecar_disabled);
  EXPECT_FALSE(r.latest_final_age_secs);  // no lines yet
}

TEST(LiveSessionReport, StandaloneKeepsTheStoredDiagnosticAsItIs) {
  SessionInputs in;
  in.standalone_pid = 77;
  in.recording_pid = 4242;  // a recording beside it does not change whose report it is
  in.now = now;
  in.status = status_of(LiveSessionState::Failed, 0s, "   ");
  auto r = build_session_status(in);
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.pid, 77u);
  EXPECT_EQ(r.source, LiveSource::Standalone);
  EXPECT_EQ(r.diagnostic, "   ");
  EXPECT_FALSE(r.recording_sidecar_disabled);

  in.status = status_of(LiveSessionState::Failed, 0s);
  EXPECT_EQ(build_session_status(in).diagnostic, "live transcript failed");
  in.status = status_of(LiveSessionState::Degraded, 0s);
  EXPECT_EQ(build_session_status(in).diagnostic, "live transcription stalled");
  in.status = status_of(LiveSessionState::Healthy, 60s, "old note");
  EXPECT_FALSE(build_session_status(in).diagnostic);
}

TEST(LiveSessionReport, CountersFromTheTranscriptOnlyWhileSomethingIsLive) {
  SessionInputs in;
  in.now = now;
  in.transcript = "/data/live-transcript.jsonl";
  int reads = 0;
  in.read_lines = [&] {
    ++reads;
    TranscriptLine a, b;
    a.line = 1;
    b.line = 2;
    b.offset_ms = 9'000;
    b.duration_ms = 1'500;
    return std::vector<TranscriptLine>{a, b};
  };

  auto r = build_session_status(in);  // nothing live
  EXPECT_FALSE(r.active);
  EXPECT_EQ(r.line_count, 0u);
  EXPECT_EQ(r.duration_secs, 0.0);
  EXPECT_EQ(r.transcript_path, "/data/live-transcript.jsonl");
  EXPECT_EQ(reads, 0);

  in.standalone_pid = 77;
  r = build_session_status(in);
  EXPECT_EQ(r.line_count, 2u);
  EXPECT_DOUBLE_EQ(r.duration_secs, 10.5);
  EXPECT_FALSE(r.latest_final_age_secs || r.session_id || r.diagnostic);
  EXPECT_EQ(reads, 1);

  // Nothing live but a status left behind: its age and id stay, the counters do not.
  in.standalone_pid.reset();
  auto s = status_of(LiveSessionState::Stopped, 0s);
  s.start_time = ago(60s);
  s.line_count = 4;
  s.session_id = "rel-2";
  in.status = s;
  r = build_session_status(in);
  EXPECT_EQ(r.line_count, 0u);
  EXPECT_EQ(r.duration_secs, 0.0);
  EXPECT_DOUBLE_EQ(*r.latest_final_age_secs, 60.0);
  EXPECT_EQ(r.session_id, "rel-2");
  EXPECT_FALSE(r.diagnostic);
}

std::string line_json(int n, int offset_ms = 0) {
  return R"({"line":)" + std::to_string(n) + R"(,"ts":"2025-03-04T09:15:27+01:00","offset_ms":)" +
         std::to_string(offset_ms) + R"(,"duration_ms":1000,"text":"words )" + std::to_string(n) + "\"}\n";
}

TEST(LiveSessionReport, ReadSinceLineSkipsWhatItCannotRead) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  auto missing = read_since_line(0);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  std::string text;
  for (int n = 1; n <= 5; ++n) text += line_json(n);
  text += "{\"line\":9,\"text\":\"no ts\"}\n";
  text += "   \n";
  text += "{\"line\":10,\"text\":\"\xff\xfe\"}\n";
  text += std::string(2 << 20, 'x') + "\n";  // one damaged, over-long line
  text += line_json(6) + line_json(7, 6000);
  text += R"({"line":8,"ts":"2025)";  // being written
  test_support::write_text(home / "live-transcript.jsonl", text);

  auto lines = read_since_line(5);
  ASSERT_TRUE(lines) << lines.error().text();
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].line, 6u);
  EXPECT_EQ((*lines)[1].line, 7u);
  EXPECT_EQ((*lines)[1].text, "words 7");

  auto all = read_jsonl_since(home / "live-transcript.jsonl", 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 7u);

  // A path that exists but cannot be read as a file is an error, not an empty list.
  EXPECT_FALSE(read_jsonl_since(home.path(), 0));
}

TEST(LiveSessionReport, AValidLineOverOneMebibyteIsSkippedWithAWarning) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  // Line 2 as valid JSON of exactly `bytes` bytes before its newline.
  const auto sized = [](std::size_t bytes) {
    const std::string head = R"({"line":2,"ts":"2025-03-04T09:15:27+01:00","offset_ms":0,"duration_ms":1000,"text":")";
    const std::string tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'a') + tail + "\n";
  };
  struct Case {
    std::size_t bytes;
    std::vector<std::uint64_t> lines;
  };
  const Case cases[] = {{1u << 20, {1, 2, 3}}, {(1u << 20) + 1, {1, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    test_support::CapturedWarnings warnings;
    test_support::write_text(home / "live-transcript.jsonl", line_json(1) + sized(c.bytes) + line_json(3));
    auto read = read_since_line(0);
    ASSERT_TRUE(read) << read.error().text();
    std::vector<std::uint64_t> got;
    for (const auto& l : *read) got.push_back(l.line);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(warnings.text().find("longer than 1 MiB") != std::string::npos, c.lines.size() == 2) << warnings.text();
  }
}

TEST(LiveSessionReport, SessionStatusReadsTheDataDirectory) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  test_support::write_text(home / "live-transcript.jsonl", line_json(1) + line_json(2, 4000));

  auto idle = session_status();
  EXPECT_FALSE(idle.active);
  EXPECT_EQ(idle.line_count, 0u);
  EXPECT_EQ(idle.transcript_path, (home / "live-transcript.jsonl").string());

  // This process stands in for a live standalone session.
  ASSERT_TRUE(storage::pid::create_pid_file(home / "live-transcript.pid"));
  auto live = session_status();
  EXPECT_TRUE(live.active);
  EXPECT_EQ(live.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(live.source, LiveSource::Standalone);
  EXPECT_EQ(live.line_count, 2u);
  EXPECT_DOUBLE_EQ(live.duration_secs, 5.0);
}

TranscriptLine stamped(std::uint64_t n, base::timefmt::DateTime ts) {
  TranscriptLine l;
  l.line = n;
  l.ts = ts;
  l.text = "words " + std::to_string(n);
  return l;
}

std::vector<std::uint64_t> numbers(const std::vector<TranscriptLine>& lines) {
  std::vector<std::uint64_t> out;
  for (const auto& l : lines) out.push_back(l.line);
  return out;
}

base::timefmt::DateTime in_offset(Clock::time_point t, int offset_seconds) {
  auto dt = base::timefmt::to_utc(t + std::chrono::seconds(offset_seconds));
  dt.offset_seconds = offset_seconds;
  return dt;
}

TEST(LiveSessionReport, LinesWithinAWindowCompareInstants) {
  using V = std::vector<std::uint64_t>;
  // Out of order on purpose: the file's order is kept, not the times'.
  const std::vector<TranscriptLine> lines = {
      stamped(1, in_offset(now - 300s, 0)),
      stamped(2, in_offset(now - 300001ms, 0)),
      stamped(3, in_offset(now - 5s, 2 * 3600)),    // the same moment as line 4,
      stamped(4, in_offset(now - 5s, -5 * 3600)),   // written in another offset
      stamped(5, in_offset(now - 6s, 9 * 3600)),
      stamped(6, in_offset(now, 3600)),
      stamped(7, in_offset(now + 1s, 0)),
  };
  EXPECT_EQ(numbers(lines_within(lines, 300'000, now)), (V{1, 3, 4, 5, 6, 7}));  // exactly at the cutoff survives
  EXPECT_EQ(numbers(lines_within(lines, 5'000, now)), (V{3, 4, 6, 7}));
  EXPECT_EQ(numbers(lines_within(lines, 0, now)), (V{6, 7}));
  // A window longer than the clock can count keeps everything rather than wrapping.
  EXPECT_EQ(numbers(lines_within(lines, std::numeric_limits<std::uint64_t>::max(), now)), (V{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(lines_within({}, 0, now).empty());
}

TEST(LiveSessionReport, ReadSinceDurationReadsTheDataDirectory) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  auto missing = read_since_duration(60'000);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  test_support::write_text(home / "live-transcript.jsonl", "");
  auto empty = read_since_duration(0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const auto real_now = Clock::now();
  std::string text;
  for (auto [n, t] : {std::pair{1, real_now - 3600s}, std::pair{2, real_now - 1s}, std::pair{3, real_now + 3600s}}) {
    auto l = stamped(static_cast<std::uint64_t>(n), in_offset(t, 3600));
    text += json::write(l).dump() + "\n";
  }
  test_support::write_text(home / "live-transcript.jsonl", text);
  auto recent = read_since_duration(600'000);
  ASSERT_TRUE(recent) << recent.error().text();
  EXPECT_EQ(numbers(*recent), (std::vector<std::uint64_t>{2, 3}));
  // A transcript that cannot be read is the reader's error, not an empty window.
  std::filesystem::remove(home / "live-transcript.jsonl");
  std::filesystem::create_directory(home / "live-transcript.jsonl");
  EXPECT_FALSE(read_since_duration(600'000));
}

}  // namespace
}  // namespace orvane::live::live_transcript
