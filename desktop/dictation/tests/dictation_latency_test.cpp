// The dictation's latency lines over fixed instants: the checkpoints an engine stamps,
// the durations that are missing rather than wrong, what a remote copy counts as, and
// the lines as the step log gets them.
#include "orvane/desktop_dictation/dictation_latency.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/logging.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_dictation::commands {
namespace {

using namespace std::chrono_literals;
namespace ev = dictation_session::event;

const LatencyInstant t0 = LatencyInstant{} + 1000s;

TEST(DictationLatency, EachEventKeepsItsFirstCheckpoint) {
  DictationLatency l{.press = t0};
  stamp_latency(l, ev::Engine{false}, t0 + 10ms);
  stamp_latency(l, ev::Engine{true}, t0 + 20ms);
  stamp_latency(l, ev::Listening{}, t0 + 30ms);
  stamp_latency(l, ev::Listening{}, t0 + 40ms);
  stamp_latency(l, ev::Accumulating{}, t0 + 50ms);
  stamp_latency(l, ev::Partial{"a"}, t0 + 60ms);
  stamp_latency(l, ev::Processing{}, t0 + 70ms);
  stamp_latency(l, ev::Level{5}, t0 + 80ms);
  EXPECT_EQ(l.engine_ready, t0 + 10ms);
  EXPECT_EQ(l.engine_warm, true);  // the latest report
  EXPECT_EQ(l.listening, t0 + 30ms);
  EXPECT_EQ(l.speech_start, t0 + 50ms);
  EXPECT_EQ(l.first_partial, t0 + 60ms);
  EXPECT_EQ(l.speech_end, t0 + 70ms);
}

TEST(DictationLatency, VerifiedAndDeliveryAsReported) {
  struct Case {
    const char* outcome;
    bool verified;
    bool remote;
    bool sent;
    bool reported;
    const char* delivery;
  };
  const std::vector<Case> cases{
      {"typed", true, false, false, true, "inserted"},
      {"pasted", false, false, false, false, "requested"},
      {"failed", true, false, false, true, "none"},
      {"copied", true, false, false, true, "clipboard"},
      {"blocked", true, false, false, true, "clipboard"},
      // A copy to a remote-desktop client proves nothing on the remote side.
      {"copied", true, true, false, false, "local_only"},
      {"copied", true, true, true, false, "remote_clipboard_sent"},
      {"blocked", true, true, false, false, "local_only"},
      {"failed", false, true, true, false, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    InsertionFigures f{
        .outcome = c.outcome, .verified = c.verified, .remote_target = c.remote, .remote_clipboard_sent = c.sent};
    EXPECT_EQ(reported_verified(f), c.reported);
    EXPECT_EQ(reported_delivery(f), c.delivery);
  }
}

TEST(DictationLatency, MissingEndsAreNullNotNegative) {
  DictationLatency l{.press = t0, .hud = t0 + 12ms, .speech_end = t0 + 3000ms, .final_text = t0 + 2900ms};
  InsertionFigures f{.outcome = "pasted", .method = "clipboard_paste", .verified = true, .total_ms = 200};
  // A session without a stop request and a paste that gave no operation time.
  const auto line = dictation_latency_line(l, f, std::nullopt, t0 + 3100ms);
  const auto& x = line.extra;
  EXPECT_EQ(x["press_to_hud_ms"], 12);
  EXPECT_TRUE(x["press_to_engine_ready_ms"].is_null());
  // The final text came before speech end was stamped.
  EXPECT_TRUE(x["speech_end_to_final_ms"].is_null());
  for (const char* key : {"release_to_final_ms", "release_to_visible_ms", "speech_end_to_visible_ms",
                          "final_to_visible_ms", "visible_insert_operation_ms"})
    EXPECT_TRUE(x[key].is_null()) << key;
  EXPECT_EQ(x["final_to_verification_complete_ms"], 400);
  EXPECT_EQ(x["insertion_total_ms"], 200);
  EXPECT_EQ(line.session_total_ms, 3300u);
  EXPECT_EQ(x["session_total_ms"], 3300);
  EXPECT_EQ(x["delivery"], "inserted");
  EXPECT_EQ(x["target_class"], "unknown");
  EXPECT_TRUE(x["engine_warm"].is_null());
  EXPECT_EQ(x.begin().key(), "press_to_hud_ms");

  f.insert_operation_ms = 40;
  const auto visible = dictation_latency_line(l, f, t0 + 2000ms, t0 + 3100ms).extra;
  EXPECT_EQ(visible["release_to_visible_ms"], 1140);
  EXPECT_EQ(visible["speech_end_to_visible_ms"], 140);
  EXPECT_EQ(visible["release_to_final_ms"], 900);
}

TEST(DictationLatency, TheInsertLineMeasuresFromTheReleaseWhenThereIsOne) {
  const InsertionFigures f{.outcome = "copied", .method = "clipboard_only", .verified = true, .remote_target = true};
  const auto without = dictation_insert_line("insert", f, std::nullopt, t0, t0 + 80ms);
  EXPECT_EQ(without.duration_ms, 80u);
  EXPECT_TRUE(without.extra["release_to_inserted_ms"].is_null());
  EXPECT_EQ(without.extra["verified"], false);
  EXPECT_EQ(without.extra["delivery"], "local_only");
  const auto with = dictation_insert_line("insert", f, t0 - 500ms, t0, t0 + 80ms);
  EXPECT_EQ(with.duration_ms, 580u);
  EXPECT_EQ(with.extra["release_to_inserted_ms"], 580);
  EXPECT_EQ(with.extra["insert_operation_ms"], 80);
  EXPECT_EQ(with.extra["destination"], "insert");
}

class DictationLatencyLog : public test_support::DataDirTest {};

TEST_F(DictationLatencyLog, BothLinesReachTheStepLogWithoutTheText) {
  dictation_session::DictationResult result;
  result.text = "a secret sentence";
  result.destination = "insert";
  desktop_state::Guarded<DictationLatency> latency(
      DictationLatency{.press = LatencyClock::now(), .target_class = "terminal"});
  const InsertionFigures f{.outcome = "copied", .method = "clipboard_only", .verified = true};
  log_dictation_insert(result, f, std::nullopt, LatencyClock::now());
  log_dictation_latency(latency, f, std::nullopt, LatencyClock::now());
  const auto log = test_support::read_text(base::logging::log_path());
  EXPECT_NE(log.find("\"dictation_insert\""), std::string::npos);
  EXPECT_NE(log.find("\"dictation_latency\""), std::string::npos);
  EXPECT_NE(log.find("\"terminal\""), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace orvane::desktop_dictation::commands
