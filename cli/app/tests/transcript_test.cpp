// `pellum transcript` through the real binary: the `--since` forms and their errors,
// the status in both forms, the text and JSON lines, and `--include-current` with no
// relay, with a dead relay's record, beside a live session and with a relay owned by
// another process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "program.hpp"
#include "commands/transcript.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/copilot/relay_state.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using base::timefmt::Clock;
using testing::Home;
using testing::Outcome;

constexpr std::string_view line_number_hint = "Use a line number (42) or duration (5m, 30s)";

// One transcript line as a session writes it, stamped `ago` before now in an offset.
std::string transcript_line(std::uint64_t n, Clock::duration ago, int offset_seconds,
                            std::optional<std::string> speaker = std::nullopt) {
  auto ts = base::timefmt::to_utc(Clock::now() - ago + std::chrono::seconds(offset_seconds));
  ts.offset_seconds = offset_seconds;
  nlohmann::ordered_json j = {{"line", n},
                              {"ts", base::timefmt::format_rfc3339(ts)},
                              {"offset_ms", n * 1000},
                              {"duration_ms", 900},
                              {"text", "words " + std::to_string(n)},
                              {"speaker", speaker ? nlohmann::ordered_json(*speaker) : nlohmann::ordered_json()}};
  return j.dump() + "\n";
}

std::vector<std::uint64_t> line_numbers(const std::string& json_lines) {
  std::vector<std::uint64_t> out;
  std::istringstream in(json_lines);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line).at("line"));
  return out;
}

class TranscriptCommand : public ::testing::Test {
 protected:
  Home home;
  void write_transcript(const std::string& text) const {
    std::ofstream(home.data() / "live-transcript.jsonl", std::ios::binary) << text;
  }
  Outcome transcript(std::vector<std::string> args) const {
    args.insert(args.begin(), "transcript");
    return home.run(args, {{"TZ", "UTC"}});
  }
};

TEST_F(TranscriptCommand, SinceFormsAndTheirErrors) {
  using namespace std::chrono_literals;
  write_transcript(transcript_line(1, 400s, 2 * 3600) + transcript_line(2, 200s, -5 * 3600) +
                   transcript_line(3, 1s, 0));
  struct Case {
    std::string since;
    std::vector<std::uint64_t> lines;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"5m", {2, 3}, ""},
      {"+5s", {3}, ""},
      {"0s", {}, ""},
      {"1", {2, 3}, ""},
      {"+2", {3}, ""},
      {"0", {1, 2, 3}, ""},
      {"-5s", {}, "invalid duration: -5s"},
      {"s", {}, "invalid duration: s"},
      {"++5s", {}, "invalid duration: ++5s"},
      {"99999999999999999999s", {}, "invalid duration: 99999999999999999999s"},
      {"307445734561825861m", {}, "duration too large: 307445734561825861m"},
      {"5h", {}, "invalid --since value: '5h'. " + std::string(line_number_hint)},
      {"", {}, "invalid --since value: ''. " + std::string(line_number_hint)},
      {"-3", {}, "invalid --since value: '-3'. " + std::string(line_number_hint)},
      {"18446744073709551616", {}, "invalid --since value: '18446744073709551616'. " + std::string(line_number_hint)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("--since " + c.since);
    const Outcome run = transcript({"--since=" + c.since});
    if (c.error.empty()) {
      EXPECT_EQ(run.code(), 0) << run.err;
      EXPECT_EQ(line_numbers(run.out), c.lines) << run.out;
    } else {
      EXPECT_EQ(run.code(), 2);  // a value that cannot be read is a usage error
      EXPECT_EQ(run.err, "error: " + c.error +
                             "\n\nUsage: pellum transcript [OPTIONS]\n\nFor more information, try '--help'.\n");
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(line_numbers(transcript({}).out), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(TranscriptCommand, TextLinesAndTheExactJsonName) {
  // As a session writes them, so the JSON Lines come back byte for byte.
  const std::string written =
      R"({"line":1,"ts":"2026-03-17T09:15:27.250+00:00","offset_ms":0,"duration_ms":900,"text":"hello there",)"
      R"("speaker":null})"
      "\n"
      R"({"line":2,"ts":"2026-03-17T09:15:31+00:00","offset_ms":4000,"duration_ms":900,"text":"hi",)"
      R"("speaker":"Alice"})"
      "\n";
  write_transcript(written);
  const Outcome text = transcript({"--format", "text"});
  EXPECT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out, "[09:15:27] [?] hello there\n[09:15:31] [Alice] hi\n");
  EXPECT_EQ(transcript({"--format", "json"}).out, written);

  // The command line offers only the two names; a caller handing another spelling in
  // gets text, since only the exact lower-case name selects JSON.
  EXPECT_EQ(transcript({"--format", "JSON"}).code(), 2);
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  orvane::test_support::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  cli_tree::Transcript options;
  options.format = "JSON";
  ::testing::internal::CaptureStdout();
  const auto ran = cmd_transcript(options);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ran) << ran.error().report();
  EXPECT_EQ(printed, text.out);
}

TEST_F(TranscriptCommand, StatusWithNoSession) {
  write_transcript(transcript_line(1, std::chrono::seconds(5), 0));
  const Outcome text = transcript({"--status", "--format", "text"});
  EXPECT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "Live transcript: inactive\n  Lines: 0\n  Duration: 0s\n  File: " +
                          (home.data() / "live-transcript.jsonl").string() + "\n");

  const Outcome json = transcript({"--status"});
  EXPECT_EQ(json.code(), 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"active\": false,\n  \"pid\": null,\n  \"line_count\": 0,\n  \"duration_secs\": 0.0,\n"
                      "  \"jsonl_path\": \"" +
                          (home.data() / "live-transcript.jsonl").string() + "\"\n}\n");
}

TEST(TranscriptStatus, RecordFieldsInOrderAndOnlyWhenKnown) {
  live::live_transcript::LiveSessionStatus status;
  status.active = true;
  status.pid = 4242;
  status.source = live::live_transcript::LiveSource::RecordingSidecar;
  status.line_count = 3;
  status.duration_secs = 12.0;
  status.latest_final_age_secs = 1.5;
  status.session_id = "s-1";
  status.diagnostic = "live transcription stalled";
  status.recording_sidecar_disabled = true;
  EXPECT_EQ(live_status_json(status).dump(),
            R"({"active":true,"pid":4242,"line_count":3,"duration_secs":12.0,"latest_final_age_secs":1.5,)"
            R"("session_id":"s-1","jsonl_path":null,"source":"recording-sidecar",)"
            R"("diagnostic":"live transcription stalled","disabled":"recording-sidecar-config"})");
}

TEST_F(TranscriptCommand, IncludeCurrentWithoutARelayAReadableOneOrASession) {
  write_transcript(transcript_line(1, std::chrono::seconds(5), 0));
  // No relay, no session: nothing is being said, and that is no error.
  const Outcome quiet = transcript({"--include-current"});
  ASSERT_EQ(quiet.code(), 0) << quiet.err;
  auto doc = nlohmann::ordered_json::parse(quiet.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "active", "finals", "current_draft", "draft_state",
                                            "capture_relay", "transcript_status", "gap"}));
  EXPECT_EQ(doc["schema_version"], 1);
  EXPECT_EQ(doc["active"], false);
  ASSERT_EQ(doc["finals"].size(), 1u);
  EXPECT_EQ(doc["finals"][0]["text"], "words 1");
  EXPECT_TRUE(doc["current_draft"].is_null());
  EXPECT_EQ(doc["draft_state"], "none");
  EXPECT_TRUE(doc["capture_relay"].is_null());
  EXPECT_EQ(doc["transcript_status"]["active"], false);
  EXPECT_EQ(doc["gap"], false);
  const Outcome quiet_text = transcript({"--include-current", "--format", "text"});
  EXPECT_EQ(quiet_text.out.find("[current speech"), std::string::npos) << quiet_text.out;

  // A relay's record left behind by a process long gone: reported, nothing read.
  {
    orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
    orvane::copilot::CaptureRelayDiscovery stale;
    stale.session_id = "old";
    stale.endpoint = (home.data() / "capture-relay.sock").string();
    stale.owner_pid = 999'999'999;
    stale.auth_token = "t";
    stale.started_at = stale.heartbeat_at = base::timefmt::to_utc(Clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(orvane::copilot::relay::write_discovery(orvane::copilot::relay::discovery_path(), stale));
  }
  const Outcome stale = transcript({"--include-current"});
  ASSERT_EQ(stale.code(), 0) << stale.err;
  doc = nlohmann::ordered_json::parse(stale.out);
  EXPECT_EQ(doc["draft_state"], "unavailable");
  EXPECT_EQ(doc["capture_relay_error"], "the capture relay belongs to process 999999999, which is no longer running");
  EXPECT_EQ(doc["gap"], false);
  EXPECT_EQ(doc["active"], false);
  // Text shows the state only beside a session.
  EXPECT_EQ(transcript({"--include-current", "--format", "text"}).out, transcript({"--format", "text"}).out);

  // Beside a live session (a holder of its file, writing this test's pid) the state is shown.
  orvane::test_support::LockHolder session(home.data() / "live-transcript.pid", std::to_string(::getpid()));
  const Outcome live = transcript({"--include-current", "--format", "text"});
  EXPECT_EQ(live.code(), 0) << live.err;
  EXPECT_TRUE(live.out.ends_with("] [?] words 1\n[current speech: unavailable]\n")) << live.out;
  ASSERT_TRUE(fs::remove(home.data() / "capture-relay.json"));
  doc = nlohmann::ordered_json::parse(transcript({"--include-current"}).out);
  EXPECT_EQ(doc["active"], true);
  EXPECT_EQ(doc["draft_state"], "unavailable");
  EXPECT_TRUE(doc["capture_relay_error"].get<std::string>().starts_with("no active capture relay was found"));
  EXPECT_EQ(doc["transcript_status"]["pid"], ::getpid());
}

TEST_F(TranscriptCommand, IncludeCurrentShowsTheDraftOfARelayInAnotherProcess) {
  write_transcript(transcript_line(1, std::chrono::seconds(5), 0));
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  auto server = orvane::copilot::CaptureRelayServer::start(orvane::copilot::EvidenceMode::CaptureRelayPartials);
  ASSERT_TRUE(server) << server.error().text();
  const auto update = [](orvane::copilot::UpdateKind kind, std::uint64_t sequence, std::string text) {
    orvane::copilot::CopilotUtterance u{sequence, 1, kind, "mic", std::move(text), "Dana", true, 4000, 0};
    return orvane::copilot::RelayTranscriptUpdate{
        orvane::copilot::RelayUtterance{1, std::move(u), 20, 100, base::timefmt::to_utc(Clock::now())}};
  };
  orvane::copilot::append_transcript(*(*server)->state(), update(orvane::copilot::UpdateKind::Final, 1, "words 1"));
  orvane::copilot::append_transcript(*(*server)->state(), update(orvane::copilot::UpdateKind::Partial, 2, "and the budget"));

  const Outcome json = transcript({"--include-current", "--format", "json"});
  ASSERT_EQ(json.code(), 0) << json.err;
  auto doc = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(doc["active"], true) << "a reached relay is a session";
  EXPECT_EQ(doc["draft_state"], "current");
  ASSERT_TRUE(doc["current_draft"].is_object()) << json.out;
  EXPECT_EQ(doc["current_draft"]["text"], "and the budget");
  EXPECT_EQ(doc["current_draft"]["provisional"], true);
  EXPECT_EQ(doc["current_draft"]["speaker"], "Dana");
  EXPECT_EQ(doc["capture_relay"]["session_id"], (*server)->discovery().session_id);
  EXPECT_EQ(doc["capture_relay"]["owner_pid"], ::getpid());
  EXPECT_EQ(doc["capture_relay"]["evidence_mode"], "capture_relay_partials");
  EXPECT_EQ(doc["capture_relay"]["cursor"]["transcript_seq"], 2);
  EXPECT_FALSE(doc.contains("capture_relay_error"));
  EXPECT_EQ(doc["gap"], false);

  const Outcome text = transcript({"--include-current", "--format", "text"});
  EXPECT_TRUE(text.out.ends_with("] [?] words 1\n[current speech, provisional] and the budget\n")) << text.out;

  // The speech ended: the relay says so, and nothing provisional is shown.
  orvane::copilot::append_transcript(*(*server)->state(),
                             orvane::copilot::RelayTranscriptUpdate{orvane::copilot::RelaySuperseded{1, 2, 1, "finalizing"}});
  const Outcome ended = transcript({"--include-current", "--format", "text"});
  EXPECT_TRUE(ended.out.ends_with("] [?] words 1\n[current speech: speech ended; finalizing]\n")) << ended.out;
}

}  // namespace
}  // namespace orvane::cli_app
