// The evidence window keeps the newest utterances within its count and byte bounds and
// lets partials go by sequence.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "orvane/copilot_coach/evidence_window.hpp"

namespace orvane::copilot_coach {
namespace {

TEST(EvidenceWindowTest, KeepsTheNewestWithinCountAndBytes) {
  auto utterance = [](std::uint64_t seq, std::size_t bytes, copilot::UpdateKind kind = copilot::UpdateKind::Final) {
    copilot::CopilotUtterance u;
    u.utterance_sequence = seq;
    u.update_kind = kind;
    u.text = std::string(bytes, 'a');
    return u;
  };
  EvidenceWindow window;
  for (std::uint64_t seq = 1; seq <= 25; ++seq) window.push(utterance(seq, 10));
  ASSERT_EQ(window.entries().size(), 24u);
  EXPECT_EQ(window.entries().front().utterance_sequence, 2u);

  window.push(utterance(26, 5900));  // room for ten of the old ten-byte ones beside it
  EXPECT_EQ(window.entries().front().utterance_sequence, 16u);
  std::size_t bytes = 0;
  for (const auto& u : window.entries()) bytes += u.text.size();
  EXPECT_LE(bytes, 6000u);

  EXPECT_EQ(window.highest_partial_sequence(7), 7u);
  window.push(utterance(30, 1, copilot::UpdateKind::Partial));
  window.push(utterance(31, 1, copilot::UpdateKind::Partial));
  EXPECT_EQ(window.highest_partial_sequence(7), 31u);
  EXPECT_EQ(window.highest_partial_sequence(40), 40u);
  window.remove_partials_through(30);
  EXPECT_EQ(window.highest_partial_sequence(0), 31u);
  window.remove_partial(31);
  EXPECT_FALSE(window.has_partials());
}

}  // namespace
}  // namespace orvane::copilot_coach
