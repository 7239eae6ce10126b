#include <gtest/gtest.h>

#include "orvane/speakers/transcript_roster.hpp"

namespace orvane::speakers::roster {
namespace {

using Intros = std::vector<Introduction>;

TEST(TranscriptRoster, Introductions) {
  std::string transcript =
      "[SPEAKER_1 0:05] Hi everyone, I'm Mara Lind.\n"
      "[SPEAKER_2 0:09] Okay, Thanks all.\n"
      "[Teo 0:12] I'm Teo.\n"
      "[SPEAKER_3 0:15] I'm the host.\n"
      "[SPEAKER_4 0:18] Bruno here, from Lisbon.\n";
  EXPECT_EQ(introductions(transcript), (Intros{{"SPEAKER_1", "Mara Lind"}, {"SPEAKER_4", "Bruno"}}));

  EXPECT_TRUE(introductions("[SPEAKER_1 0:01] I'm Teo.\n[SPEAKER_2 0:02] I'm Teo.\n").empty());

  std::string roll;
  for (int i = 0; i < 14; ++i) roll += "\n";
  EXPECT_EQ(introductions(roll + "[guest 0:30] Pia, Lisbon office.\n"), (Intros{{"guest", "Pia"}}));
  EXPECT_TRUE(introductions(roll + "\n[guest 0:30] Pia, Lisbon office.\n").empty());
}

TEST(TranscriptRoster, NamesAnonymousSpeakers) {
  const std::string transcript = "[SPEAKER_1 0:05]Hi, I'm Mara.\r\n[SPEAKER_2 0:07] Yes.\n[SPEAKER_1 1:02:07] Bye";
  EXPECT_EQ(name_anonymous_speakers(transcript),
            "[Mara 0:05] Hi, I'm Mara.\r\n[SPEAKER_2 0:07] Yes.\n[Mara 1:02:07] Bye");
  EXPECT_EQ(name_anonymous_speakers("[0:05] nobody"), "[0:05] nobody");
}

TEST(TranscriptRoster, KnownNames) {
  const Roster roster = Roster::from_transcript("[Mara Lind 0:01] We met Jonas, and New York was fine.\n", {});
  for (const char* known : {"mara", "@Mara", "Mara Lind", "Mara Soto", "Jonas"}) EXPECT_TRUE(roster.names(known)) << known;
  for (const char* unknown : {"New", "York", "Okay Lind", "Bo"}) EXPECT_FALSE(roster.names(unknown)) << unknown;
}

TEST(TranscriptRoster, OwnersAreCheckedAgainstTheTranscript) {
  const std::string transcript =
      "[Mara Lind 0:05] I'll send the deck to Jonas.\n"
      "[Jonas Berg 0:09] Thanks Mara.\n"
      "[Jonas Berg 0:20] Mara Lind and I will book the room.\n";
  const Roster roster = Roster::from_transcript(transcript, {});
  EXPECT_EQ(sanitize_owner_line("@Mara: send the deck [0:05]", roster, transcript), "@Mara: send the deck [0:05]");
  EXPECT_EQ(sanitize_owner_line("@Jonas: send the deck [0:05]", roster, transcript), "@Jonas: send the deck [0:05]");
  EXPECT_EQ(sanitize_owner_line("@Mara Lind & @Nobody: book the room [0:20]", roster, transcript),
            "@Mara Lind: book the room [0:20]");
  EXPECT_EQ(sanitize_owner_line("@Bo and @Cy: book [0:20]", roster, transcript), "book [0:20]");
  EXPECT_EQ(sanitize_owner_line("Mara Lind: follow up [0:05]", roster, transcript), "@Mara Lind: follow up [0:05]");
  EXPECT_EQ(sanitize_owner_line("Launch Plan: ship it", roster, transcript), "Launch Plan: ship it");

  // Without a marker an owner stays unless an unnamed speaker committed somewhere.
  EXPECT_EQ(sanitize_owner_line("@Mara: call", roster, transcript), "@Mara: call");
  const std::string anonymous = transcript + "[SPEAKER_3 0:30] I'll do it.\n";
  EXPECT_EQ(sanitize_owner_line("@Mara: call", Roster::from_transcript(anonymous, {}), anonymous), "call");

  std::vector<std::string> actions = {"@Mara: deck [0:05]"}, commitments = {"@Bo: x"}, decisions = {"plain"};
  sanitize_owners({actions, commitments, decisions}, transcript, {});
  EXPECT_EQ(commitments[0], "x");
  EXPECT_TRUE(anchored_owner_supported("Mara", "@Mara: deck [0:05]", transcript));
  EXPECT_FALSE(anchored_owner_supported("Mara", "@Mara: deck", transcript));
}

TEST(TranscriptRoster, OwnersOfASummaryAreCheckedInTheirThreeListsOnly) {
  const std::string transcript = "[Mara Lind 0:05] I'll send the deck.\n";
  note::StructuredSummary summary;
  summary.text = "@Bo: untouched";
  summary.key_points = {"@Bo: key point"};
  summary.action_items = {"@Mara: deck [0:05]", "@Bo: chairs [0:05]"};
  summary.commitments = {"@Bo: x"};
  summary.decisions = {"@Bo: y"};
  summary.open_questions = {"@Bo: who books the room?"};
  summary.participants = {"Bo"};
  note::StructuredSummary expected = summary;
  expected.action_items = {"@Mara: deck [0:05]", "chairs [0:05]"};
  expected.commitments = {"x"};
  expected.decisions = {"y"};
  EXPECT_EQ(sanitize_owners(summary, transcript, {}), expected);
}

}  // namespace
}  // namespace orvane::speakers::roster
