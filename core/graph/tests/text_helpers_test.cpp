// The people graph's text helpers as tables: front-matter repair line by line and over
// a whole CR LF text, title casing with Unicode's full mappings, and cluster names (the
// projection's second front-matter read, its speaker labels and its alias clusters call
// them).
#include "orvane/graph/text_helpers.hpp"

#include <gtest/gtest.h>

namespace orvane::graph {
namespace text_helpers_test {

using Lines = std::vector<std::string>;

TEST(FrontMatterRepair, EachRuleAndWhatItLeavesAlone) {
  struct Case {
    std::string line;
    std::string repaired;
  };
  const Case cases[] = {
      // Date: a zone-less date-time gains the offset; indentation and padding go.
      {"date: 2024-05-01T10:00:00", "date: 2024-05-01T10:00:00+02:00"},
      {"   date:   2024-05-01T10:00:00  ", "date: 2024-05-01T10:00:00+02:00"},
      {"date: 2024-05-01T10:00:00Z", "date: 2024-05-01T10:00:00Z"},
      {"date: 2024-05-01T10:00:00+01:00", "date: 2024-05-01T10:00:00+01:00"},
      {"date: 2024-05-01T10:00:00-05:00", "date: 2024-05-01T10:00:00-05:00"},
      {"date: 2024-05-01", "date: 2024-05-01"},
      {"date:", "date:"},
      // A quoted one gains it inside the quotes, or the line would not read.
      {"date: \"2024-05-01T10:00:00\"", "date: \"2024-05-01T10:00:00+02:00\""},
      {"date: '2024-05-01T10:00:00'", "date: '2024-05-01T10:00:00+02:00'"},
      // People: one list of trimmed items, indentation and key as written.
      {"  people: [ Ana Lima ,,  Bo ]", "  people: [Ana Lima, Bo]"},
      {"people: [Ana] [Bo]", "people: [Ana Bo]"},
      {"people: []", "people: []"},
      {"people: Ana, Bo", "people: Ana, Bo"},
      // Due: free text quoted, one space per leading white-space byte.
      {"\tdue: next week ", " due: \"next week\""},
      {"    due:   Friday", "    due: \"Friday\""},
      // A backslash would start an escape inside the quotes.
      {"due: ask \\o/", "due: \"ask \\\\o/\""},
      {"due: 2024-05-03", "due: 2024-05-03"},
      {"due: \"Friday\"", "due: \"Friday\""},
      {"due: Fri\"day", "due: Fri\"day"},
      {"due:   ", "due:   "},
      {"  - due: Friday", "  - due: Friday"},
      // Any other line, and bytes that are not UTF-8, pass through.
      {"title: Weekly sync", "title: Weekly sync"},
      {"  tags: [a,  b]", "  tags: [a,  b]"},
      {"summary: caf\xe9", "summary: caf\xe9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_front_matter_lines(c.line, "+02:00"), Lines{c.repaired}) << c.line;
  }
}

TEST(FrontMatterRepair, LinesKeepTheirCountAndOrderWithoutTerminators) {
  struct Case {
    std::string text;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"title: a\n\npeople: [b]", {"title: a", "", "people: [b]"}},
      {"date: 2024-05-01T10:00:00\r\npeople: [ b ,c]\r\ndue: soon\r\ntitle: x\r\n",
       {"date: 2024-05-01T10:00:00-05:30", "people: [b, c]", "due: \"soon\"", "title: x"}},
      // Only a CR before an LF belongs to the break.
      {"title: a\rb\r\ntitle: c\r", {"title: a\rb", "title: c\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_front_matter_lines(c.text, "-05:30"), c.lines) << c.text;
}

TEST(TitleCase, LowerCaseWordsGainTheirCapitalOthersKeepTheirSpelling) {
  struct Case {
    std::string text;
    Lines words;
  };
  const std::vector<Case> cases = {
      {"  anna   de\tla  cruz ", {"Anna", "De", "La", "Cruz"}},
      // A word written with a capital is spelled as its writer meant it.
      {"mcdonald McDonald DJ SPEAKER_1 aNNa", {"Mcdonald", "McDonald", "DJ", "SPEAKER_1", "aNNa"}},
      {"élodie ÅSA", {"Élodie", "ÅSA"}},
      // Full mappings: the sharp s upper-cases to two letters, ǆ to Ǆ.
      {"ßabine straße ǆemal", {"SSabine", "Straße", "\u01c4emal"}},
      {"οδυσσευς", {"Οδυσσευς"}},
      {"o'brien-smith", {"O'brien-smith"}},
      {"jo\xff", {"Jo\xef\xbf\xbd"}},
      {"", {}},
      {" \t\u00a0\u3000 ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(title_case_words(c.text), c.words) << c.text;
}

TEST(ClusterMemberNames, NamesAtThePositionsInOrder) {
  const std::vector<AliasCandidate> people = {{"ana-lima", "Ana Lima", 4}, {"bo", "Bo", 1}, {"cy", "Cy", 2}};
  struct Case {
    std::vector<std::size_t> positions;
    Lines names;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{2, 0}, {"Cy", "Ana Lima"}},
      {{1, 1}, {"Bo", "Bo"}},
      {{0, 3}, {"Ana Lima"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cluster_member_names(c.positions, people), c.names);
}

}  // namespace text_helpers_test
}  // namespace orvane::graph
