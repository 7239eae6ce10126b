#include <gtest/gtest.h>

#include "orvane/pipeline/decode_hints.hpp"

namespace orvane::pipeline {
namespace {

using transcribe::DecodeHintCandidate;
using Kind = transcribe::DecodeHintOrigin::Kind;

std::vector<std::string> phrases(const std::vector<DecodeHintCandidate>& candidates, Kind kind) {
  std::vector<std::string> out;
  for (const auto& c : candidates)
    if (c.origin.kind == kind) out.push_back(c.phrase);
  return out;
}

TEST(DecodeHints, NothingGivenNothingOffered) {
  const auto hints = build_decode_hints({});
  EXPECT_TRUE(hints.candidates.empty());
  EXPECT_TRUE(hints.secondary_candidates.empty());
}

TEST(DecodeHints, AttendeesHandlesAndLabels) {
  const std::vector<std::string> attendees = {"dana.cole@acme.com", "lee_park", "SPEAKER_1", "Speaker 2 (Kim Ode)",
                                              "Ana Ruiz / Weekly"};
  const auto hints = build_decode_hints({.title = "Budget & Hiring", .event_title = "Weekly sync",
                                         .context = "Q3\u2014plan, ", .attendees = attendees});
  const auto offered = phrases(hints.candidates, Kind::Attendee);
  ASSERT_GE(offered.size(), 4u);
  EXPECT_EQ(std::vector(offered.begin(), offered.begin() + 4),
            (std::vector<std::string>{"dana cole", "lee park", "Kim Ode", "Ana Ruiz"}));
  EXPECT_EQ(phrases(hints.secondary_candidates, Kind::Context),
            (std::vector<std::string>{"Budget", "Hiring", "Weekly sync", "Q3", "plan"}));
}

TEST(DecodeHints, TheUsersNameOnlyWhenAnAttendee) {
  config::IdentityConfig identity;
  identity.name = " Dana Cole ";
  identity.aliases = {"DC / work", "dee@acme.com"};
  const std::vector<std::string> strangers = {"Lee Park"};
  EXPECT_TRUE(phrases(build_decode_hints({.attendees = strangers, .identity = &identity}).candidates, Kind::Identity)
                  .empty());
  const std::vector<std::string> with_alias = {"Lee Park", "dee@acme.com"};
  EXPECT_TRUE(user_among_attendees(with_alias, identity));
  EXPECT_EQ(phrases(build_decode_hints({.attendees = with_alias, .identity = &identity}).candidates, Kind::Identity),
            (std::vector<std::string>{"Dana Cole", "DC", "dee"}));
  EXPECT_FALSE(user_among_attendees(with_alias, config::IdentityConfig{}));
}

TEST(DecodeHints, VocabularyKeepsItsOrigins) {
  const std::vector<DecodeHintCandidate> vocabulary = {
      {"Kubernetes", transcribe::DecodeHintOrigin::vocabulary(transcribe::VocabularySource::Manual)}};
  const auto hints = build_decode_hints({.vocabulary = vocabulary});
  ASSERT_EQ(hints.candidates.size(), 1u);
  EXPECT_EQ(hints.candidates[0], vocabulary[0]);
}

}  // namespace
}  // namespace orvane::pipeline
