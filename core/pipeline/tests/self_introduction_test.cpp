#include <gtest/gtest.h>

#include "orvane/pipeline/self_introduction.hpp"

namespace orvane::pipeline {
namespace {

config::IdentityConfig dana() {
  config::IdentityConfig identity;
  identity.name = "Dana";
  identity.aliases = {"Dayna"};
  return identity;
}

std::string normalized(std::string_view transcript, const std::vector<std::string>& participants = {"Dana", "Lee"},
                       const config::IdentityConfig& identity = dana()) {
  return normalize_transcript_for_self_name_participant(transcript, participants, identity);
}

TEST(SelfIntroduction, Rules) {
  const std::pair<const char*, const char*> cases[] = {
      // Phrase rule with a variant, keeping the utterance's own words around it.
      {"[SPEAKER_0 0:01] Hey, this is Dayna from sales", "[SPEAKER_0 0:01] Hey, this is Dana from sales"},
      // The variant must end where the word ends.
      {"[SPEAKER_0 0:01] this is Daynaher speaking", "[SPEAKER_0 0:01] this is Daynaher speaking"},
      // "is" rule: " is " always lower case.
      {"[SPEAKER_0 0:01] DAYNA IS here", "[SPEAKER_0 0:01] Dana is here"},
      // Loose phrase rule: the punctuation around the word stays.
      {"[SPEAKER_0 0:01] this is Dan, hi", "[SPEAKER_0 0:01] this is Dana, hi"},
      // Loose "is" rule.
      {"[SPEAKER_0 0:01] Dan is late", "[SPEAKER_0 0:01] Dana is late"},
      {"[SPEAKER_0 0:01] Dane is late", "[SPEAKER_0 0:01] Dane is late"},
      // Nothing but ASCII is rewritten.
      {"[SPEAKER_0 0:01] this is Dayna, ça va", "[SPEAKER_0 0:01] this is Dayna, ça va"},
      {"no header this is Dayna", "no header this is Dayna"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(normalized(line), expected) << line;
}

TEST(SelfIntroduction, AnotherParticipantsNameIsLeftAlone) {
  const std::vector<std::string> with_dan = {"Dana", "Dan Moss <dan@example.com>"};
  EXPECT_EQ(normalized("[SPEAKER_1 0:01] Dan is late", with_dan), "[SPEAKER_1 0:01] Dan is late");
  EXPECT_EQ(normalized("[SPEAKER_1 0:01] this is dan, hi", with_dan), "[SPEAKER_1 0:01] this is dan, hi");
}

TEST(SelfIntroduction, Preconditions) {
  const std::string text = "[SPEAKER_0 0:01] this is Dayna\r\n";
  config::IdentityConfig nameless = dana();
  nameless.name = "  ";
  EXPECT_EQ(normalized(text, {"Dana"}, nameless), text);
  EXPECT_EQ(normalized(text, {"Lee"}), text);
  // The user can be found through an alias or an address form.
  EXPECT_EQ(normalized(text, {"Dana <dana@example.com>"}), "[SPEAKER_0 0:01] this is Dana\n");
}

TEST(SelfIntroduction, LineEndings) {
  EXPECT_EQ(normalized("a\r\n[S 0:01] Dayna is in\r\nb"), "a\n[S 0:01] Dana is in\nb");
  EXPECT_EQ(normalized("[S 0:01] Dayna is in\n"), "[S 0:01] Dana is in\n");
  EXPECT_EQ(normalized(""), "");
}

TEST(SelfIntroduction, NamesMatchLoosely) {
  EXPECT_TRUE(names_match_loosely("dana", "DANA"));
  EXPECT_TRUE(names_match_loosely("Dan", "Dana"));
  EXPECT_FALSE(names_match_loosely("Da", "Dana"));
  EXPECT_FALSE(names_match_loosely("Dane", "Dana"));
  EXPECT_FALSE(names_match_loosely("Dána", "Dana"));
}

}  // namespace
}  // namespace orvane::pipeline
