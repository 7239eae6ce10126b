// The draft fold as one table: each case is a batch of frames and what the status
// command would show for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/copilot/relay_draft.hpp"

namespace orvane::copilot {
namespace relay_draft_test {

using namespace std::chrono_literals;
using base::timefmt::Clock;

const Clock::time_point now = Clock::time_point{} + std::chrono::hours(480000);

RelayFrame utterance(std::uint64_t epoch, std::uint64_t sequence, UpdateKind kind, Clock::duration before_now = 0ms,
                     std::uint64_t audio_age_ms = 0) {
  CopilotUtterance u{sequence, 1, kind, "mic", fmt::format("words {}", sequence), std::nullopt, false, 500, 0};
  return {RelayFrame::Transcript{sequence, {RelayUtterance{epoch, u, 12, audio_age_ms, base::timefmt::to_utc(now - before_now)}}}};
}
RelayFrame partial(std::uint64_t epoch, std::uint64_t sequence, Clock::duration before_now = 0ms,
                   std::uint64_t audio_age_ms = 0) {
  return utterance(epoch, sequence, UpdateKind::Partial, before_now, audio_age_ms);
}
RelayFrame superseded(std::uint64_t epoch, std::uint64_t through, std::string reason) {
  return {RelayFrame::Transcript{9, {RelaySuperseded{epoch, through, 1, std::move(reason)}}}};
}
RelayFrame gap(std::string stream) { return {RelayFrame::Gap{std::move(stream), 0, 5}}; }

TEST(RelayDraftReduction, FramesFoldIntoOneDraftAndAState) {
  using S = RelayDraftState;
  struct Case {
    const char* name;
    std::vector<RelayFrame> frames;
    EvidenceMode mode;
    S state;
    std::optional<std::uint64_t> draft_sequence;  // none: no draft
    bool gap = false;
  } cases[] = {
      {"nothing, finals only", {}, EvidenceMode::FinalOnly, S::Unsupported, {}},
      {"nothing, partials", {}, EvidenceMode::CaptureRelayPartials, S::None, {}},
      {"partial then its final", {partial(2, 7), utterance(2, 7, UpdateKind::Final)}, EvidenceMode::CaptureRelayPartials,
       S::Current, 7},
      {"finalizing through it", {partial(2, 7), superseded(2, 7, "finalizing")}, EvidenceMode::CaptureRelayPartials,
       S::Finalizing, {}},
      {"superseded below it", {partial(2, 8), superseded(2, 7, "discarded")}, EvidenceMode::CaptureRelayPartials,
       S::Superseded, 8},
      {"superseded in another epoch", {partial(3, 8), superseded(2, 99, "finalizing")},
       EvidenceMode::CaptureRelayPartials, S::Finalizing, 8},
      {"later partial replaces", {partial(4, 9), partial(2, 3)}, EvidenceMode::CaptureRelayPartials, S::Current, 3},
      {"3100 ms is stale", {partial(2, 7, 2500ms, 600)}, EvidenceMode::CaptureRelayPartials, S::Stale, {}},
      {"3000 ms stays", {partial(2, 7, 2500ms, 500)}, EvidenceMode::CaptureRelayPartials, S::Current, 7},
      {"heartbeat and nudge change nothing",
       {partial(2, 7), RelayFrame{RelayFrame::Heartbeat{1, 0, 0, {}}}, RelayFrame{RelayFrame::Nudge{1, {}}}},
       EvidenceMode::CaptureRelayPartials, S::Current, 7},
      {"a nudge gap changes nothing", {partial(2, 7), gap("nudge")}, EvidenceMode::CaptureRelayPartials, S::Current, 7},
      {"a transcript gap", {partial(2, 7), gap("transcript")}, EvidenceMode::CaptureRelayPartials, S::Unavailable, {},
       true},
      {"a partial after the gap", {gap("transcript"), partial(2, 8)}, EvidenceMode::CaptureRelayPartials, S::Current, 8,
       true},
      {"shutdown", {partial(2, 7), RelayFrame{RelayFrame::Shutdown{"capture owner stopped"}}},
       EvidenceMode::CaptureRelayPartials, S::Unavailable, {}},
      {"error", {partial(2, 7), RelayFrame{RelayFrame::Error{"x"}}}, EvidenceMode::CaptureRelayPartials, S::Unavailable,
       {}},
      {"cursor reset after a partial", {partial(2, 7), RelayFrame{RelayFrame::CursorReset{"s", "r"}}},
       EvidenceMode::CaptureRelayPartials, S::None, {}},
  };
  for (const auto& c : cases) {
    const auto out = relay::reduce_relay_draft(c.frames, c.mode, now);
    EXPECT_EQ(out.state, c.state) << c.name;
    EXPECT_EQ(out.transcript_gap, c.gap) << c.name;
    ASSERT_EQ(out.draft.has_value(), c.draft_sequence.has_value()) << c.name;
    if (out.draft) {
      EXPECT_EQ(out.draft->utterance_sequence, *c.draft_sequence) << c.name;
    }
  }
}

TEST(RelayDraftReduction, TheDraftCarriesTheUtteranceAndItsAge) {
  const std::vector<RelayFrame> ahead = {partial(2, 7, -1s, 40)};
  const auto future = relay::reduce_relay_draft(ahead, EvidenceMode::CaptureRelayPartials, now);
  ASSERT_TRUE(future.draft);
  EXPECT_EQ(future.draft->age_ms, 40u) << "a time ahead of ours counts as no time";

  const std::vector<RelayFrame> one = {partial(2, 7, 1500us, std::numeric_limits<std::uint64_t>::max())};
  const auto capped = relay::reduce_relay_draft(one, EvidenceMode::InProcessPartials, now);
  EXPECT_EQ(capped.state, RelayDraftState::Stale) << "an age that would wrap is the largest one";

  const std::vector<RelayFrame> fresh = {partial(2, 7, 1500us, 10)};
  const auto out = relay::reduce_relay_draft(fresh, EvidenceMode::CaptureRelayPartials, now);
  ASSERT_TRUE(out.draft);
  EXPECT_EQ(json::write(*out.draft).dump(),
            R"({"provisional":true,"session_epoch":2,"utterance_sequence":7,"revision":1,"text":"words 7",)"
            R"("speaker":null,"offset_ms":500,"producer_latency_ms":12,"source_audio_age_ms":10,)"
            R"("observed_at":"2024-10-03T23:59:59.998500Z","age_ms":11,"source":"mic"})");
  EXPECT_EQ(relay_draft_state_text(RelayDraftState::None), "no speech in progress");
  EXPECT_EQ(json::enum_form(RelayDraftState::Unsupported), "unsupported");
}

}  // namespace relay_draft_test
}  // namespace orvane::copilot
