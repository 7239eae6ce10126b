#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/live/status.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::live::live_transcript {
namespace {

using test_support::ScopedEnv;
using test_support::ScopedTz;
using test_support::TempDir;

constexpr std::string_view status_required =
    R"("start_time":"2025-03-04T09:15:27+01:00","updated_at":"2025-03-04T09:16:00+01:00","state":"healthy",)"
    R"("line_count":4,"last_offset_ms":33000,"last_duration_ms":1200)";

std::string status_with(std::string_view extra) {
  return "{" + std::string(status_required) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

template <class Parse>
std::string failure(Parse parse, const std::string& text) {
  auto r = parse(text);
  return r ? "read" : r.error().message;
}

TEST(LiveStatusRecord, ReaderCases) {
  ScopedTz tz("CET-1");
  auto minimal = parse_status(status_with(""));
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(minimal->state, LiveSessionState::Healthy);
  EXPECT_FALSE(minimal->last_final_at || minimal->session_id || minimal->diagnostic ||
               minimal->pending_utterances || minimal->dropped_utterances);

  const std::pair<std::string, std::string> cases[] = {
      {status_with(R"("state":null)"), "duplicate field `state`"},
      {R"({"start_time":"2025-03-04T09:15:27Z","updated_at":"2025-03-04T09:15:27Z","state":null})",
       "expected value"},
      {R"({"start_time":"2025-03-04T09:15:27Z","updated_at":"2025-03-04T09:15:27Z","state":"paused"})",
       "unknown variant `paused`, expected one of `starting`, `healthy`, `degraded`, `failed`, `stopped`, `disabled`"},
      {R"({"start_time":"2025-03-04T09:15:27Z","updated_at":"2025-03-04T09:15:27Z","state":"healthy","line_count":-1})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"start_time":"2025-03-04T09:15:27Z","updated_at":"2025-03-04T09:15:27Z","state":"healthy","line_count":1.5})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"start_time":"2025-03-04 09:15:27","updated_at":"x","state":"healthy"})", "premature end of input"},
      {status_with(R"("pending_utterances":null,"session_id":null,"extra":{"a":[]})"), "read"},
      {R"(["2025-03-04T09:15:27Z","2025-03-04T09:15:27Z","stopped",0,0,0])", "read"},
      {R"(["2025-03-04T09:15:27Z","2025-03-04T09:15:27Z","stopped",0,0])",
       "invalid length 5, expected struct LiveStatus with 11 elements"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(parse_status, text), want) << text;
}

TEST(LiveStatusRecord, WriterLeavesOutAbsentKeysAndRoundTrips) {
  ScopedTz tz("CET-1");
  LiveStatus status = *parse_status(status_with(""));
  EXPECT_EQ(json::dump(json::write(status)),
            R"({"start_time":"2025-03-04T09:15:27+01:00","updated_at":"2025-03-04T09:16:00+01:00","state":"healthy",)"
            R"("line_count":4,"last_offset_ms":33000,"last_duration_ms":1200})");
  status.state = LiveSessionState::Degraded;
  status.last_final_at = status.updated_at;
  status.session_id = "s-1";
  status.diagnostic = "Falling behind";
  status.pending_utterances = 3;
  status.dropped_utterances = 1;
  EXPECT_EQ(parse_status(json::dump(json::write(status))), status);
}

TEST(LiveStatusRecord, ReadStatusTreatsUnreadableAsAbsent) {
  TempDir dir;
  ScopedEnv data("ORVANE_DATA_DIR", dir.path().string());
  EXPECT_FALSE(read_status());
  test_support::write_text(status_path(), status_with(R"("state":"healthy")"));
  EXPECT_FALSE(read_status());
  test_support::write_text(status_path(), status_with(""));
  ASSERT_TRUE(read_status());
  EXPECT_EQ(read_status()->line_count, 4u);
}

TEST(LiveCoverageRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":1,"fed_ms":0,"utterances":[],"missing":[]})", "read"},
      {R"({"version":1,"fed_ms":0,"utterances":[{"start_ms":0,"end_ms":5}],"missing":[]})", "missing field `text`"},
      {R"({"version":1,"fed_ms":0,"utterances":[]})", "missing field `missing`"},
      {R"({"version":1,"fed_ms":0,"utterances":[],"missing":[[1]]})",
       "invalid length 1, expected struct CoverageSpan with 2 elements"},
      {R"({"version":-1,"fed_ms":0,"utterances":[],"missing":[]})", "invalid value: integer `-1`, expected u32"},
      {R"([1,0,[],[]])", "read"},
      {R"([1,0,[]])", "invalid length 3, expected struct LiveCoverage with 6 elements"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(parse_coverage, text), want) << text;

  EXPECT_TRUE(parse_coverage(R"({"version":1,"fed_ms":0,"utterances":[],"missing":[]})")->complete);
  EXPECT_FALSE(parse_coverage(R"({"version":1,"fed_ms":0,"utterances":[],"missing":[],"complete":false})")->complete);
}

TEST(LiveCoverageRecord, ReadCoverageForTakesVersionOneOnly) {
  TempDir dir;
  const auto recording = dir / "call.2025.wav";
  EXPECT_EQ(coverage_path_for(recording), dir / "call.2025.live.json");
  EXPECT_EQ(coverage_path_for(dir / "bare"), dir / "bare.live.json");
  EXPECT_FALSE(read_coverage_for(recording));

  LiveCoverage coverage{1, 61000, {{0, 1500, "Hello there"}, {2000, 3500, "second"}}, {{1500, 2000}}, false, "en"};
  test_support::write_text(coverage_path_for(recording), json::dump(json::write(coverage)));
  EXPECT_EQ(read_coverage_for(recording), coverage);

  coverage.version = 2;
  test_support::write_text(coverage_path_for(recording), json::dump(json::write(coverage)));
  EXPECT_FALSE(read_coverage_for(recording));
}

}  // namespace
}  // namespace orvane::live::live_transcript

namespace orvane::live::live_transcript {
namespace {

TEST(LiveStatusFile, StateUpdatesKeepTheStoredCountsAndClearingIgnoresAbsence) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  update_status_state(LiveSessionState::Starting, std::nullopt);
  auto fresh = read_status();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->state, LiveSessionState::Starting);
  EXPECT_EQ(fresh->start_time, fresh->updated_at);

  auto stored = *fresh;
  stored.line_count = 9;
  stored.session_id = "rel-1";
  stored.diagnostic = "old";
  write_status_file(stored);
  update_status_state(LiveSessionState::Failed, "sidecar panicked");
  auto failed = read_status();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->state, LiveSessionState::Failed);
  EXPECT_EQ(failed->line_count, 9u);
  EXPECT_EQ(failed->session_id, "rel-1");
  EXPECT_EQ(failed->diagnostic, "sidecar panicked");
  EXPECT_EQ(failed->start_time, fresh->start_time);
  update_status_state(LiveSessionState::Healthy, std::nullopt);
  EXPECT_FALSE(read_status()->diagnostic);

  clear_status_file();
  EXPECT_FALSE(std::filesystem::exists(status_path()));
  clear_status_file();
}

TEST(LiveStatusFile, SidecarOffEmptiesTheTranscriptUnlessAStandaloneSessionOwnsIt) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  const auto transcript = home / "live-transcript.jsonl";
  test_support::write_text(transcript, "{\"line\":1}\n");

  // A live standalone session (this process stands in for it) keeps its files.
  ASSERT_TRUE(storage::pid::create_pid_file(home / "live-transcript.pid"));
  mark_recording_sidecar_disabled();
  EXPECT_EQ(test_support::read_text(transcript), "{\"line\":1}\n");
  EXPECT_FALSE(read_status());

  ASSERT_TRUE(storage::pid::remove_pid_file(home / "live-transcript.pid"));
  mark_recording_sidecar_disabled();
  EXPECT_EQ(test_support::read_text(transcript), "");
  auto status = read_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, LiveSessionState::Disabled);
  EXPECT_EQ(status->line_count, 0u);
  EXPECT_FALSE(status->session_id);
  EXPECT_EQ(status->diagnostic, "live transcript is off for this recording (live_transcript.recording_sidecar = false)");

  // The capture relay this process runs lends its session.
  copilot::CaptureRelayDiscovery relay;
  relay.session_id = "relay-1";
  relay.owner_pid = static_cast<std::uint32_t>(::getpid());
  relay.started_at = relay.heartbeat_at = base::timefmt::to_utc(base::timefmt::Clock::now());
  ASSERT_TRUE(copilot::relay::write_discovery(copilot::relay::discovery_path(), relay));
  mark_recording_sidecar_disabled();
  EXPECT_EQ(read_status()->session_id, "relay-1");
  relay.owner_pid += 1;
  ASSERT_TRUE(copilot::relay::write_discovery(copilot::relay::discovery_path(), relay));
  EXPECT_FALSE(relay_session_id());

  // No transcript yet: none is created.
  std::filesystem::remove(transcript);
  mark_recording_sidecar_disabled();
  EXPECT_FALSE(std::filesystem::exists(transcript));
}

}  // namespace
}  // namespace orvane::live::live_transcript
