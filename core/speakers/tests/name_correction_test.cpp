#include <gtest/gtest.h>

#include "orvane/speakers/name_correction.hpp"

namespace orvane::note::markdown {
void PrintTo(const NameCorrection& c, std::ostream* os) { *os << c.raw << " -> " << c.corrected; }
}  // namespace orvane::note::markdown

namespace orvane::speakers::name_correction {
namespace {

using Strings = std::vector<std::string>;
using note::markdown::NameCorrection;

TEST(NameCorrection, PoolGathersIdentityAttendeesAndEightPhrases) {
  config::IdentityConfig identity;
  identity.name = "Mara Lind";
  identity.email = "mara@lind.example";
  identity.aliases = {"Marita"};
  const Strings attendees = {"Lind, Jonas", "Mark Hope", "O'Neil Zoë", "Bo", "mara"};
  Strings phrases;
  for (int i = 1; i <= 9; ++i) phrases.push_back("Phrase" + std::string(1, static_cast<char>('a' + i)));
  const Strings pool = build_name_pool(attendees, &identity, phrases);
  // "Lind," and "O'Neil" are not all letters; stop-word names (Mark, Hope) never enter;
  // the comparison is case-sensitive ("mara" after "Mara"); the ninth phrase is not read.
  EXPECT_EQ(pool, (Strings{"Mara", "Lind", "Marita", "Jonas", "Zoë", "Bo", "mara", "Phraseb", "Phrasec", "Phrased",
                           "Phrasee", "Phrasef", "Phraseg", "Phraseh", "Phrasei"}));
  EXPECT_TRUE(build_name_pool({}, nullptr).empty());
}

struct Case {
  const char* what;
  std::string transcript;
  std::string expected;
  std::vector<NameCorrection> corrections;
};

TEST(NameCorrection, CorrectsOnlyTowardsConfirmedNamesWithStrongEvidence) {
  const Strings pool = {"Jonas", "Katrin", "Mara", "Priya", "Ines", "Teodor", "Alvaro"};
  const Strings confirmed = {"Jonas Berg", "Katrin Lund", "Mara", "Priya Nair", "Ines", "Teodor", "Álvaro"};
  const std::vector<Case> cases = {
      {"distance 1, same first letter, no context", "[SPEAKER_1 0:01] Jonaz will send it.",
       "[SPEAKER_1 0:01] Jonas will send it.", {{"Jonaz", "Jonas"}}},
      {"distance 1 with a different first letter needs context", "Katrin met Matrin today.",
       "Katrin met Matrin today.", {}},
      {"distance 2 without context stays", "I saw Katrni there.", "I saw Katrni there.", {}},
      {"distance 2 after an address word", "Thanks, Katirn!", "Thanks, Katrin!", {{"Katirn", "Katrin"}}},
      {"distance 2 before a reporting verb, across a line break", "so Prya\n said yes", "so Priya\n said yes",
       {{"Prya", "Priya"}}},
      {"context needs three letters", "hi Ms", "hi Ms", {}},
      {"three-letter words need context", "Mra came", "Mra came", {}},
      {"four letters one edit off need no context", "Mare came", "Mara came", {{"Mare", "Mara"}}},
      {"a pool name in any case is left alone", "JONAS and jonas", "JONAS and jonas", {}},
      {"a tie between two confirmed names changes nothing", "hey Inas", "hey Inas", {}},
      {"brackets protect labels and notes; right after ] is eligible", "[Jonaz 0:01] [note Jonaz] Jonaz ok",
       "[Jonaz 0:01] [note Jonaz] Jonas ok", {{"Jonaz", "Jonas"}}},
      {"an unmatched ] never drives the depth below zero", "]] Jonaz", "]] Jonas", {{"Jonaz", "Jonas"}}},
      {"accented words are never changed", "Jonás said so", "Jonás said so", {}},
      {"a non-ASCII candidate is never a target", "thanks Alvaro and Alvero", "thanks Alvaro and Alvero", {}},
      {"common words are never changed", "thanks Main, and Many said", "thanks Main, and Many said", {}},
      {"the same misspelling twice gives two entries", "Teodr, Teodr said", "Teodor, Teodor said",
       {{"Teodr", "Teodor"}, {"Teodr", "Teodor"}}},
      {"digits and hyphens separate words", "x-Jonaz2", "x-Jonas2", {{"Jonaz", "Jonas"}}},
      {"empty transcript", "", "", {}},
  };
  for (const Case& c : cases) {
    const CorrectionResult result = correct_names_with_participants(c.transcript, pool, confirmed);
    EXPECT_EQ(result.transcript, c.expected) << c.what;
    EXPECT_EQ(result.corrections, c.corrections) << c.what;
  }
}

TEST(NameCorrection, NamesOutsideTheConfirmedParticipantsAreNeverTargets) {
  const Strings pool = {"Jonas", "Gustavo"};
  for (const Strings& confirmed : {Strings{}, Strings{"Gustavo Pena"}, Strings{"Jonas"}}) {
    const auto result = correct_names_with_participants("Jonaz said", pool, confirmed);
    if (confirmed == Strings{"Jonas"}) {
      EXPECT_EQ(result.transcript, "Jonas said");
      continue;
    }
    EXPECT_EQ(result.transcript, "Jonaz said");
    EXPECT_TRUE(result.corrections.empty());
  }
  // A confirmed participant whose name is a stop word never enters the pool.
  config::IdentityConfig identity;
  identity.name = "Mark";
  const Strings pool_of_mark = build_name_pool(Strings{"Mark"}, &identity);
  EXPECT_TRUE(pool_of_mark.empty());
  EXPECT_EQ(correct_names_with_participants("thanks Marc", pool_of_mark, Strings{"Mark"}).transcript, "thanks Marc");
}

TEST(NameCorrection, PoolEntriesOfSeveralWordsAreNoCandidates) {
  const std::set<std::string> confirmed = {"jonas"};
  EXPECT_FALSE(name_candidate("Jonas Berg", confirmed));
  const auto candidate = name_candidate("  JONAS ", confirmed);
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->name, "JONAS");
  EXPECT_TRUE(candidate->confirmed);
  EXPECT_EQ(confirmed_words(Strings{"Éva  BERG", ""}), (std::set<std::string>{"éva", "berg"}));
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshtein("", "abc"), 3u);
}

}  // namespace
}  // namespace orvane::speakers::name_correction
