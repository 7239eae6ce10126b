// Source markers: reading them off lines, checking them against the transcript, the
// summary check, the figure remark and the stamp carry-over of re-summarization.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/note/matching_key.hpp"
#include "orvane/note/provenance.hpp"

namespace orvane::note::provenance {
namespace {

struct SplitCase {
  std::string line;
  SplitLine split;
};

TEST(SplitMarkers, Table) {
  const SplitCase cases[] = {
      {"Ship on Friday [12:40]", {"Ship on Friday", "12:40", false}},
      {"Ship on Friday [Speaker 2 12:40].", {"Ship on Friday.", "12:40", false}},
      {"Ship on Friday [SPEAKER_1 0:40]  \t", {"Ship on Friday", "0:40", false}},
      {"Done [1:05].", {"Done.", "1:05", false}},
      {"Done. [1:05].", {"Done.", "1:05", false}},
      {"Send deck [note]", {"Send deck", std::nullopt, true}},
      {"Send deck *(from your notes)*", {"Send deck", std::nullopt, true}},
      {"Send deck [NOTE]", {"Send deck", std::nullopt, true}},
      {"Send deck *(From Your Notes)*.", {"Send deck.", std::nullopt, true}},
      {"a [0:12], [0:45]", {"a", "0:12", false}},
      {"a [0:12]; [0:45]", {"a", "0:12", false}},
      {"a [0:12] [0:45]", {"a", "0:12", false}},
      {"a [0:45] [note]", {"a", "0:45", true}},
      {"Ready for launch?", {"Ready for launch?", std::nullopt, false}},
      {"Ready? [0:05]", {"Ready?", "0:05", false}},
      {"Plan [1:02:03]", {"Plan", "1:02:03", false}},
      {"Budget is 5 [1:75]", {"Budget is 5", "1:75", false}},
      // Not markers: three leading digits, a label without white space, a bracket after.
      {"Odd [123:45]", {"Odd [123:45]", std::nullopt, false}},
      {"Odd [x0:40]", {"Odd [x0:40]", std::nullopt, false}},
      {"Odd [0:40] later", {"Odd [0:40] later", std::nullopt, false}},
      {"see [a] [0:40", {"see [a] [0:40", std::nullopt, false}},
      {"[0:12]", {"", "0:12", false}},
      {"", {"", std::nullopt, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_markers(c.line), c.split) << c.line;
}

TEST(StampSeconds, Forms) {
  EXPECT_EQ(stamp_seconds("0:40"), 40u);
  EXPECT_EQ(stamp_seconds("00:40"), 40u);
  EXPECT_EQ(stamp_seconds("0:00:40"), 40u);
  EXPECT_EQ(stamp_seconds("99:59"), 5999u);
  EXPECT_EQ(stamp_seconds("+1:05"), 65u);
  EXPECT_EQ(stamp_seconds("1:02:03"), 3723u);
  for (const char* bad : {"1:75", "1:60:00", "1:00:60", "40", "1:2:3:4", "", ":", "a:10", "-1:10", "1:+", "1:10 "})
    EXPECT_EQ(stamp_seconds(bad), std::nullopt) << bad;
  // Minutes are not limited to 59, but the value must fit.
  EXPECT_EQ(stamp_seconds("71582788:15"), 4294967295u);
  EXPECT_EQ(stamp_seconds("71582788:16"), std::nullopt);
}

constexpr std::string_view transcript =
    "[SPEAKER_1 0:40] The budget review is Friday\n"
    "  [Ana Ruiz 00:40] Same second, other spelling\n"
    "[1:02:03] Late line\r\n"
    "no stamp [0:50] here\n"
    "[99:59] The end\n";

TEST(TranscriptStamps, FirstSpellingOfEachTimeWins) {
  const StampIndex index = transcript_stamps(transcript);
  EXPECT_EQ(index, (StampIndex{{40, "0:40"}, {3723, "1:02:03"}, {5999, "99:59"}}));
  EXPECT_EQ(canonical_stamp("00:40", index), "0:40");
  EXPECT_EQ(canonical_stamp("0:50", index), std::nullopt);
  EXPECT_EQ(canonical_stamp("1:75", index), std::nullopt);
  EXPECT_EQ(canonical_stamp(std::nullopt, index), std::nullopt);
}

TEST(AnchorWithinTranscript, FirstLineWithTheTime) {
  EXPECT_EQ(anchor_within_transcript(transcript, 40), "[SPEAKER_1 0:40] The budget review is Friday");
  EXPECT_EQ(anchor_within_transcript(transcript, 3723), "[1:02:03] Late line");
  EXPECT_EQ(anchor_within_transcript(transcript, 50), std::nullopt);
}

TEST(Forms, RawAndDisplay) {
  EXPECT_EQ(raw_line("a", "0:45", true), "a [note]");
  EXPECT_EQ(raw_line("a", "0:45", false), "a [0:45]");
  EXPECT_EQ(raw_line("a", std::nullopt, false), "a");
  EXPECT_EQ(with_marks("a", "0:45", true), "a *(from your notes)*");
  EXPECT_EQ(display_line("Ship [Speaker 2 12:40]."), "Ship. [12:40]");
  EXPECT_EQ(display_line("Send deck [NOTE]"), "Send deck *(from your notes)*");
  // The display form reads back as what it shows.
  EXPECT_EQ(split_markers(display_line("a [0:45] [note]")), (SplitLine{"a", std::nullopt, true}));
}

TEST(NotesHaveContent, BulletsAndAnchorsAreNone) {
  EXPECT_FALSE(notes_have_content(std::nullopt));
  EXPECT_FALSE(notes_have_content(""));
  EXPECT_FALSE(notes_have_content("- [0:12]\r\n*\n  \n--* [note]\n[unclosed"));
  EXPECT_TRUE(notes_have_content("- [0:12] ask about budget"));
  EXPECT_TRUE(notes_have_content("*\nbudget"));
}

TEST(SanitizeSummary, ChecksEveryList) {
  note::StructuredSummary summary;
  summary.text = "Talk [9:99] kept as written";
  summary.action_items = {"@Owner: send deck [note]", "@Bo: book room [00:40]", "@Cy: call [1:75]",
                          "@Di no colon [note]"};
  summary.decisions = {"Ship Friday [SPEAKER_1 00:40].", "Cut scope [5:00] [note]"};
  summary.open_questions = {"Who pays? [0:40]"};
  summary.commitments = {"Ana sends it [1:2:3]", "Bo calls [0:07:00]"};
  summary.key_points = {"kept only without topics [0:40]"};

  const auto with_notes = sanitize_summary(summary, transcript, "- [0:12] bring the deck");
  EXPECT_EQ(with_notes.text, summary.text);
  EXPECT_EQ(with_notes.action_items,
            (std::vector<std::string>{"send deck [note]", "@Bo: book room [0:40]", "@Cy: call", "@Di no colon [note]"}));
  EXPECT_EQ(with_notes.decisions, (std::vector<std::string>{"Ship Friday. [0:40]", "Cut scope"}));
  EXPECT_EQ(with_notes.open_questions, (std::vector<std::string>{"Who pays? [0:40]"}));
  // "[1:2:3]" is no marker at all; "[0:07:00]" is one whose time no line starts with.
  EXPECT_EQ(with_notes.commitments, (std::vector<std::string>{"Ana sends it [1:2:3]", "Bo calls"}));
  EXPECT_EQ(with_notes.key_points, (std::vector<std::string>{"kept only without topics [0:40]"}));

  const auto empty_notes = sanitize_summary(summary, transcript, "- [0:12]\n*\n");
  EXPECT_EQ(empty_notes.action_items[0], "@Owner: send deck");
  EXPECT_EQ(empty_notes.action_items[3], "@Di no colon");
}

TEST(SanitizeSummary, TopicsBecomeTheKeyPoints) {
  note::StructuredSummary summary;
  summary.key_points = {"dropped"};
  summary.key_point_topics = {{"Budget", {{"Review Friday [00:40]", {"needs deck [99:59]", "room [7:00]"}}}},
                    {"Hiring", {{"Two roles", {}}}}};
  const auto checked = sanitize_summary(summary, transcript, std::nullopt);
  EXPECT_EQ(checked.key_points,
            (std::vector<std::string>{"Review Friday [0:40]", "needs deck [99:59]", "room", "Two roles"}));
  EXPECT_EQ(checked.key_point_topics[0].bullets[0].sub_items[1], "room");
  EXPECT_EQ(checked.key_point_topics[1].heading, "Hiring");
}

TEST(RenderMarkedPoints, PointsThenSubPoints) {
  const std::vector<note::KeyPointBullet> points = {{"Review [0:40]", {"deck [note]", "room"}}, {"Hiring", {}}};
  std::string out = "## Key Points\n";
  render_marked_points(out, points);
  EXPECT_EQ(out, "## Key Points\n- Review [0:40]\n  - deck *(from your notes)*\n  - room\n- Hiring\n");
}

// Figures are runs of ASCII digits; the support text stands in for the tidier's index.
class DigitFigures : public FigureIndex {
 public:
  explicit DigitFigures(std::string supported) : supported_(std::move(supported)) {}
  std::vector<std::string> figures(std::string_view text) const override {
    std::vector<std::string> out;
    std::string run;
    for (char c : std::string(text) + " ") {
      if (c >= '0' && c <= '9') run += c;
      else if (!run.empty()) out.push_back(std::exchange(run, {}));
    }
    return out;
  }
  bool supported(std::string_view figure) const override { return supported_.find(figure) != std::string::npos; }

 private:
  std::string supported_;
};

TEST(MarkUnverifiedFigure, RemarkBeforeTheMarker) {
  const DigitFigures index("we spent 40 on it");
  EXPECT_EQ(mark_unverified_figure("Spend 5 then 40 then 5 [0:12].", index, "unverified figure"),
            "Spend 5 then 40 then 5. (unverified figure: 5) [0:12]");
  EXPECT_EQ(mark_unverified_figure("Spend 7 [note]", index, "cifra sin verificar"),
            "Spend 7 (cifra sin verificar: 7) [note]");
  for (const char* unchanged : {"Spend 40 [0:12].", "No figures here", "Spend 7 (unverified figure: 7) [0:12]"})
    EXPECT_EQ(mark_unverified_figure(unchanged, index, "unverified figure"), unchanged);
}

TEST(MatchingKey, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"Send the deck (draft).", "send the deck draft"},
      {"  send THE deck draft", "send the deck draft"},
      {"e.g.", "e.g"},
      {"...", ""},
      {" \t\u00a0\u3000", ""},
      {".5 ,net", ".5 ,net"},
      {"\"Quoted\"\u00a0['x'] `y`!?", "quoted x y"},
      {"\u201cTypographic\u201d - a/b @c #d *e*", "\u201ctypographic\u201d - a/b @c #d *e*"},
      {"ÉTÉ STRASSE İ", "été strasse i\u0307"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(note::resummarize::collapse_whitespace(text), key) << text;
}

TEST(CarryOver, DecisionsTakeTheLastStampOfTheirKey) {
  const std::vector<std::string> lines = {"Ship Friday [0:12]", "ship friday. [0:45]", "Ship Friday!", "Hire [1:00]"};
  std::vector<markdown::Decision> records(4);
  records[0].text = "Ship Friday";
  records[1].text = "ship friday.";
  records[2].text = "Ship Friday!";
  records[3].text = "Hire";
  const CarryOverIndex index = carry_over_index(lines, records);
  EXPECT_EQ(index, (CarryOverIndex{{"ship friday", "0:45"}, {"hire", "1:00"}}));

  markdown::Decision same;
  same.text = "  (SHIP   friday)";
  EXPECT_EQ(decision_line(same, index), "  (SHIP   friday) [0:45]");
  markdown::Decision other;
  other.text = "Ship on Friday";
  EXPECT_EQ(decision_line(other, index), "Ship on Friday");
  EXPECT_EQ(carried_stamp({}, ""), std::nullopt);
}

TEST(CarryOver, ActionItemsFromNotesShowTheNoteMarker) {
  const std::vector<std::string> lines = {"@Ann: send deck [0:40]", "book room"};
  std::vector<markdown::ActionItem> records(2);
  records[0].assignee = "Ann";
  records[0].task = "send deck";
  records[1].task = "book room";
  const CarryOverIndex index = carry_over_index(lines, records);
  EXPECT_EQ(index, (CarryOverIndex{{"send deck", "0:40"}}));

  EXPECT_EQ(action_item_line("@Ann: send deck", records[0], index), "@Ann: send deck [0:40]");
  records[0].source = "notes";
  EXPECT_EQ(action_item_line("send deck", records[0], index), "send deck *(from your notes)*");
  EXPECT_EQ(action_item_line("book room", records[1], index), "book room");
}

}  // namespace
}  // namespace orvane::note::provenance
