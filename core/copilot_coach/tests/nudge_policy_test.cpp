#include "orvane/copilot_coach/nudge_policy.hpp"

#include <gtest/gtest.h>

namespace orvane::copilot_coach {
namespace nudge_policy_test {

using namespace std::chrono_literals;
using Op = copilot::NudgeOpportunity;

const base::timefmt::DateTime ten_o_clock{2026, 1, 5, 10, 0, 0, 0, 0};

// Both clocks `ms` after ten o'clock.
PolicyTime at(std::int64_t ms) {
  const auto wall = base::timefmt::to_time_point(ten_o_clock) + std::chrono::milliseconds(ms);
  return {std::chrono::steady_clock::time_point{} + 1h + std::chrono::milliseconds(ms), base::timefmt::to_utc(wall)};
}

copilot::NudgeDraft draft(Op opportunity = Op::General, std::uint8_t confidence = 100,
                          std::string text = "Ask who signs", std::string chip = "decision") {
  return {copilot::NudgeKind::Ask, std::move(text), std::move(chip), opportunity, confidence};
}

copilot::CopilotRequest evidence(std::uint64_t revision) {
  copilot::CopilotRequest r;
  r.session_epoch = 1;
  r.evidence_revision = revision;
  r.evidence_utterance_sequence = 4;
  r.evidence_utterance_revision = 2;
  r.update_kind = copilot::UpdateKind::Partial;
  r.transcript = {{3, 1, copilot::UpdateKind::Partial, "mic", "so who", std::nullopt, false, 0, 0}};
  return r;
}

struct Offer {
  std::int64_t at_ms;
  copilot::NudgeDraft draft;
  std::uint64_t revision;
  std::optional<std::string> id;  // none: refused
  std::optional<std::string> supersedes = std::nullopt;
};

struct Case {
  const char* what;
  copilot::MeetingMode mode;
  std::vector<Offer> offers;
  std::uint32_t by_mode = 0, by_threshold = 0, by_cadence = 0;
};

TEST(NudgePolicy, AdmissionTable) {
  const Case cases[] = {
      {"generic admits any confidence, at once, and names by revision and sequence",
       copilot::MeetingMode::Generic,
       {{0, draft(Op::Safety, 0), 12, "nudge-12-1"}, {0, draft(Op::Leverage, 1), 15, "nudge-15-2", "nudge-12-1"}}},
      {"blank text or chip refused without a count",
       copilot::MeetingMode::Generic,
       {{0, draft(Op::General, 100, " \t\n"), 1, std::nullopt},
        {0, draft(Op::General, 100, "x", "   "), 2, std::nullopt},
        {0, draft(), 3, "nudge-3-1"}}},
      {"sales refuses safety but takes general",
       copilot::MeetingMode::Sales,
       {{0, draft(Op::Safety), 1, std::nullopt}, {0, draft(Op::General), 2, "nudge-2-1"}},
       1},
      {"negotiation's floor: 74 refused, 75 passes",
       copilot::MeetingMode::Negotiation,
       {{0, draft(Op::Leverage, 74), 1, std::nullopt}, {0, draft(Op::Leverage, 75), 2, "nudge-2-1"}},
       0, 1},
      {"a confidence over 100 is limited, not refused",
       copilot::MeetingMode::Interview,
       {{0, draft(Op::Evidence, 250), 1, "nudge-1-1"}}},
      {"sales spacing: 3999 ms refused, 4000 ms admitted",
       copilot::MeetingMode::Sales,
       {{0, draft(), 1, "nudge-1-1"}, {3999, draft(), 2, std::nullopt}, {4000, draft(), 3, "nudge-3-2", "nudge-1-1"}},
       0, 0, 1},
      {"generic, 12 s lifetime: superseded at 5 s, expired by 13 s",
       copilot::MeetingMode::Generic,
       {{0, draft(), 1, "nudge-1-1"}, {5000, draft(), 2, "nudge-2-2", "nudge-1-1"}, {18000, draft(), 3, "nudge-3-3"}}},
      {"refusals run in order: the mode before the floor before the spacing",
       copilot::MeetingMode::DifficultConversation,
       {{0, draft(Op::Rapport), 1, "nudge-1-1"},
        {1, draft(Op::Pain, 0), 2, std::nullopt},
        {2, draft(Op::Rapport, 0), 3, std::nullopt},
        {3, draft(Op::Rapport), 4, std::nullopt}},
       1, 1, 1},
  };
  for (const Case& c : cases) {
    NudgePolicy policy = NudgePolicy::for_mode(12000, c.mode);
    for (const Offer& o : c.offers) {
      const auto nudge = policy.accept(o.draft, evidence(o.revision), at(o.at_ms));
      ASSERT_EQ(nudge.has_value(), o.id.has_value()) << c.what << " at " << o.at_ms;
      if (!nudge) continue;
      EXPECT_EQ(nudge->id, *o.id) << c.what;
      EXPECT_EQ(nudge->supersedes, o.supersedes) << c.what << " " << nudge->id;
      EXPECT_EQ(nudge->created_ts, at(o.at_ms).utc);
      EXPECT_LE(nudge->confidence, 100);
    }
    const copilot::PolicySnapshot& s = policy.snapshot();
    EXPECT_EQ(s.filtered_by_mode, c.by_mode) << c.what;
    EXPECT_EQ(s.filtered_by_threshold, c.by_threshold) << c.what;
    EXPECT_EQ(s.filtered_by_cadence, c.by_cadence) << c.what;
  }
}

TEST(NudgePolicy, TheAdmittedNudgeCarriesTheRequestAndIsCut) {
  NudgePolicy policy = NudgePolicy::for_mode(0, copilot::MeetingMode::Generic);
  const std::string long_text = "  " + std::string(299, 'a') + "\xC3\xA9  ";
  const auto n = policy.accept(draft(Op::Pain, 80, long_text, std::string(70, 'c')), evidence(9), at(0));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->text, std::string(240, 'a'));
  EXPECT_EQ(n->source_chip, std::string(64, 'c'));
  EXPECT_EQ(n->ttl_ms, 1u);
  EXPECT_EQ(n->v, 1u);
  EXPECT_EQ(n->session_epoch, 1u);
  EXPECT_EQ(n->evidence_utterance_sequence, 4u);
  EXPECT_EQ(n->evidence_utterance_revision, 2u);
  EXPECT_EQ(n->update_kind, copilot::UpdateKind::Partial);
  EXPECT_EQ(n->grounded_partial_utterance_sequence, 3u);
  EXPECT_EQ(n->grounded_partial_utterance_revision, 1u);
  EXPECT_EQ(n->opportunity, Op::Pain);
  EXPECT_EQ(policy.snapshot().accepted, 1u);
}

TEST(NudgePolicy, RatingSteps) {
  struct Rating {
    const char* what;
    copilot::MeetingMode mode;
    std::vector<NudgeFeedback> ratings;
    std::uint64_t interval_ms;
    std::uint8_t confidence;
  };
  using enum NudgeFeedback;
  const auto times = [](NudgeFeedback f, std::size_t n) { return std::vector<NudgeFeedback>(n, f); };
  const Rating cases[] = {
      {"one dismissal", copilot::MeetingMode::Sales, {Dismissed}, 8000, 70},
      {"then not helpful", copilot::MeetingMode::Sales, {Dismissed, NotHelpful}, 16000, 80},
      {"six dismissals reach the confidence cap", copilot::MeetingMode::Sales, times(Dismissed, 6), 28000, 95},
      {"thirteen dismissals", copilot::MeetingMode::Sales, times(Dismissed, 13), 56000, 95},
      {"fourteen reach the interval cap", copilot::MeetingMode::Sales, times(Dismissed, 14), 60000, 95},
      {"seven helpful", copilot::MeetingMode::Discovery, times(Helpful, 7), 0, 34},
      {"twenty helpful stop at zero", copilot::MeetingMode::Discovery, times(Helpful, 20), 0, 0},
  };
  for (const Rating& c : cases) {
    NudgePolicy policy = NudgePolicy::for_mode(12000, c.mode);
    std::int64_t t = 0;
    for (std::size_t i = 0; i < c.ratings.size(); ++i) {
      // Each nudge comes well after the last, whatever the spacing has grown to.
      t += 61'000;
      auto n = policy.accept(draft(Op::General, 100), evidence(i + 1), at(t));
      ASSERT_TRUE(n) << c.what << " " << i;
      EXPECT_TRUE(policy.record_feedback(n->id, c.ratings[i])) << c.what;
    }
    EXPECT_EQ(policy.snapshot().effective_minimum_interval_ms, c.interval_ms) << c.what;
    EXPECT_EQ(policy.snapshot().effective_minimum_confidence, c.confidence) << c.what;
    EXPECT_EQ(policy.snapshot().base_minimum_interval_ms, NudgePolicy::for_mode(1, c.mode).snapshot().base_minimum_interval_ms);
  }
}

TEST(NudgePolicy, RatingsCountOncePerRememberedNudge) {
  NudgePolicy policy = NudgePolicy::for_mode(12000, copilot::MeetingMode::Generic);
  EXPECT_FALSE(policy.record_feedback("nudge-1-1", NudgeFeedback::Helpful));  // nothing issued yet
  std::vector<std::string> ids;
  for (std::uint64_t i = 1; i <= 129; ++i) ids.push_back(policy.accept(draft(), evidence(i), at(0))->id);
  EXPECT_FALSE(policy.record_feedback(ids[0], NudgeFeedback::Helpful));  // the 129th pushed it out
  EXPECT_TRUE(policy.record_feedback(ids[1], NudgeFeedback::Helpful));
  EXPECT_FALSE(policy.record_feedback(ids[1], NudgeFeedback::NotHelpful));
  EXPECT_FALSE(policy.record_feedback("nudge-404-1", NudgeFeedback::Helpful));
  EXPECT_FALSE(policy.record_feedback("  ", NudgeFeedback::Helpful));
  EXPECT_FALSE(policy.record_feedback(" " + ids[2], NudgeFeedback::Helpful));  // compared exactly
  EXPECT_EQ(policy.snapshot().helpful, 1u);
  EXPECT_EQ(policy.snapshot().not_helpful, 0u);

  // Dismissing an older nudge leaves the current one; dismissing the current one drops it.
  EXPECT_TRUE(policy.record_feedback(ids[3], NudgeFeedback::Dismissed));
  EXPECT_EQ(policy.current()->id, ids.back());
  EXPECT_EQ(policy.accept(draft(), evidence(200), at(4000))->supersedes, ids.back());
  const std::string current = policy.current()->id;
  EXPECT_TRUE(policy.record_feedback(current, NudgeFeedback::Dismissed));
  EXPECT_FALSE(policy.current());
  // Two dismissals in generic: 8000 ms of spacing now.
  EXPECT_EQ(policy.accept(draft(), evidence(201), at(12000))->supersedes, std::nullopt);
  policy.clear();
  EXPECT_FALSE(policy.current());
}

// A wall clock stepped back an hour neither holds nudges back nor keeps one on screen:
// spacing and lifetime run on the monotonic clock, the stamp stays the wall clock's.
TEST(NudgePolicy, WallClockSteppedBack) {
  NudgePolicy policy = NudgePolicy::for_mode(12000, copilot::MeetingMode::Sales);
  ASSERT_TRUE(policy.accept(draft(), evidence(1), at(0)));
  PolicyTime later = at(4000);
  later.utc = at(-3'600'000 + 4000).utc;
  const auto n = policy.accept(draft(), evidence(2), later);
  ASSERT_TRUE(n);
  EXPECT_EQ(base::timefmt::format_rfc3339_z(n->created_ts), "2026-01-05T09:00:04Z");
  EXPECT_EQ(n->supersedes, "nudge-1-1");
  later = at(20000);
  later.utc = at(-3'600'000 + 20000).utc;
  EXPECT_EQ(policy.accept(draft(), evidence(3), later)->supersedes, std::nullopt);
}

TEST(NudgePolicy, ModeTones) {
  EXPECT_EQ(mode_tone(copilot::MeetingMode::Generic),
            "brief, grounded, and low-pressure; intervene only when clearly useful");
  EXPECT_EQ(mode_tone(copilot::MeetingMode::DifficultConversation),
            "empathetic, de-escalating, and direct without assigning motives");
}

}  // namespace nudge_policy_test
}  // namespace orvane::copilot_coach
