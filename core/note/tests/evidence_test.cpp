// Source evidence: candidate lines and their order, quotes and their UTF-16 offsets,
// stamps and speakers, the hashes, the refusals and the JSON form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/evidence.hpp"

namespace orvane::note::evidence {
namespace {

using markdown::AttributionConfidence;
using markdown::SpeakerAttribution;

constexpr std::string_view front = "---\ntitle: Budget\n---\n";

struct Note {
  std::string text;
  std::vector<SpeakerAttribution> speakers;

  explicit Note(std::string_view body, std::vector<SpeakerAttribution> s = {})
      : text(std::string(front) + std::string(body)), speakers(std::move(s)) {}
  EvidenceDocument document(std::string_view source = "meetings/budget.md") const {
    return {source, text, std::string_view(text).substr(front.size()), speakers};
  }
};

SourceEvidence build(const Note& note, std::string_view query, std::size_t limit = 32) {
  auto evidence = build_source_evidence(note.document(), query, limit);
  EXPECT_TRUE(evidence.has_value());
  return evidence.value_or(SourceEvidence{});
}

std::vector<std::string> quotes(const SourceEvidence& evidence) {
  std::vector<std::string> out;
  for (const auto& s : evidence.segments) out.push_back(s.quote);
  return out;
}

TEST(BuildSourceEvidence, LastQueryWordMayBeUnfinished) {
  const Note note("[SPEAKER_1 0:40] The budget review is Friday\n");
  const SourceEvidence hit = build(note, "budget revi");
  ASSERT_EQ(hit.segments.size(), 1u);
  const EvidenceSegment& s = hit.segments[0];
  EXPECT_EQ(s.quote, "[SPEAKER_1 0:40] The budget review is Friday");
  EXPECT_EQ(s.start, front.size());
  EXPECT_EQ(s.end, front.size() + s.quote.size());
  EXPECT_EQ(s.line_start, 4u);
  EXPECT_EQ(s.line_end, 4u);
  EXPECT_FALSE(s.quote_truncated);
  EXPECT_EQ(s.timestamp_seconds, 40.0);
  EXPECT_EQ(s.speaker, (EvidenceSpeaker{"SPEAKER_1", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(hit.truncated);

  // Only the last word is a prefix; the score counts query words, repeats included.
  const Note two("[0:01] budget review\n[0:02] budget budget reviewing\n");
  const SourceEvidence ranked = build(two, "revi budget");
  EXPECT_EQ(quotes(ranked), (std::vector<std::string>{"[0:01] budget review", "[0:02] budget budget reviewing"}));
  EXPECT_EQ(quotes(build(two, "budget budget reviewing")),
            (std::vector<std::string>{"[0:02] budget budget reviewing", "[0:01] budget review"}));
  EXPECT_TRUE(build(two, "r").segments.empty());  // a one-character last word is no prefix
  EXPECT_EQ(build(two, "BUDGET revi").segments.size(), 2u);
  EXPECT_EQ(build(Note("L'ÉTÉ arrive\n"), "été").segments.size(), 1u);  // folded alike on both sides
}

TEST(BuildSourceEvidence, EqualScoresInNoteOrderAndTheLimit) {
  const Note note("\nalpha one\n   \nbeta\nalpha two\n");
  EXPECT_EQ(quotes(build(note, "alpha")), (std::vector<std::string>{"alpha one", "alpha two"}));
  const SourceEvidence one = build(note, "alpha", 1);
  EXPECT_EQ(quotes(one), (std::vector<std::string>{"alpha one"}));
  EXPECT_TRUE(one.truncated);

  // No query words: every non-blank line, in note order, as many as allowed.
  const SourceEvidence all = build(note, " ?! ", 2);
  EXPECT_EQ(quotes(all), (std::vector<std::string>{"alpha one", "beta"}));
  EXPECT_TRUE(all.truncated);
}

TEST(BuildSourceEvidence, LongLinesAreClippedAndCapped) {
  // "budget" starts 200 units into its line.
  const Note clipped("[0:10] " + std::string(192, 'x') + " budget here\n");
  const EvidenceSegment s = build(clipped, "budget").segments.at(0);
  EXPECT_EQ(s.start, front.size() + 80);
  EXPECT_EQ(s.quote, std::string(119, 'x') + " budget here");
  EXPECT_TRUE(s.quote_truncated);
  EXPECT_EQ(s.timestamp_seconds, std::nullopt);

  // The clip never splits a surrogate pair: it moves one unit forward instead.
  const Note pair("😀" + std::string(118, 'y') + " budget\n");
  const EvidenceSegment p = build(pair, "budget").segments.at(0);
  EXPECT_EQ(p.start, front.size() + 2);
  EXPECT_EQ(p.quote, std::string(118, 'y') + " budget");

  const Note long_line("budget " + std::string(1493, 'z') + "\nnext\n");
  const SourceEvidence capped = build(long_line, "budget");
  EXPECT_EQ(capped.segments.at(0).end - capped.segments.at(0).start, 1200u);
  EXPECT_TRUE(capped.segments.at(0).quote_truncated);
  EXPECT_TRUE(capped.truncated);
}

TEST(BuildSourceEvidence, OffsetsCountUtf16AndLinesCountFromTheFrontMatter) {
  // "é" is one unit, "😀" two; the carriage return stays with its line.
  const Note note("é 😀\r\nsecond budget\r\n");
  const SourceEvidence hit = build(note, "budget");
  const EvidenceSegment& s = hit.segments.at(0);
  EXPECT_EQ(s.quote, "second budget\r");
  EXPECT_EQ(s.start, front.size() + 6);
  EXPECT_EQ(s.end, s.start + 14);
  EXPECT_EQ(s.line_start, 5u);

  // A span across lines counts the line feeds inside it.
  const auto span = segment_for_span(note.document(), front.size(), front.size() + 10, hit.source_id,
                                     hit.source_revision);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->quote, "é 😀\r\nseco");
  EXPECT_EQ(span->line_start, 4u);
  EXPECT_EQ(span->line_end, 5u);
}

struct StampCase {
  std::string line;
  std::optional<double> seconds;
  std::optional<std::string> label;
};

TEST(SegmentStamp, Table) {
  const StampCase cases[] = {
      {"[1:02:03.5] words", 3723.5, std::nullopt},
      {"[12:60] words", std::nullopt, std::nullopt},
      {"[Ana 12:60] words", std::nullopt, "Ana"},
      {"  - [Ana Ruiz\u00a00:05] words", 5.0, "Ana Ruiz"},
      {"* [0:05] words", 5.0, std::nullopt},
      {"\ufeff[100:00] words", 6000.0, std::nullopt},
      {"[ 0:05] words", std::nullopt, std::nullopt},
      {"[0:5] words", std::nullopt, std::nullopt},
      {"[Ana] [0:05] words", std::nullopt, std::nullopt},
      {"words [0:05]", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Note note(c.line + "\n");
    const EvidenceSegment s = build(note, "words").segments.at(0);
    EXPECT_EQ(s.timestamp_seconds, c.seconds) << c.line;
    EXPECT_EQ(s.speaker ? std::optional(s.speaker->label) : std::nullopt, c.label) << c.line;
  }
}

TEST(SegmentStamp, SpeakerNamedOnlyWithHighConfidence) {
  const Note note("[SPEAKER_1 0:01] budget\n[SPEAKER_2 0:02] budget\n",
                  {{"SPEAKER_1", "Ana", AttributionConfidence::High, "manual"},
                   {"SPEAKER_2", "Bo", AttributionConfidence::Medium, "llm"},
                   {"SPEAKER_1", "Later", AttributionConfidence::High, "llm"}});
  const SourceEvidence hit = build(note, "budget");
  EXPECT_EQ(hit.segments.at(0).speaker,
            (EvidenceSpeaker{"SPEAKER_1", "Ana", AttributionConfidence::High, "manual"}));
  EXPECT_EQ(hit.segments.at(1).speaker, (EvidenceSpeaker{"SPEAKER_2", std::nullopt, AttributionConfidence::Medium, "llm"}));
}

TEST(Hashes, IdentityFollowsPathTextAndSpan) {
  EXPECT_EQ(evidence_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const Note note("budget line\n");
  const SourceEvidence a = build(note, "budget");
  EXPECT_EQ(a.source_revision, evidence_hash(note.text));
  EXPECT_EQ(a.source_id, evidence_hash(std::string("orvane-source-v1\0meetings/budget.md", 35)));
  const EvidenceSegment& s = a.segments.at(0);
  const std::string input = "orvane-segment-v1" + std::string(1, '\0') + a.source_id + std::string(1, '\0') +
                            a.source_revision + std::string(1, '\0') + "22" + std::string(1, '\0') + "33";
  EXPECT_EQ(s.id, evidence_hash(input));
  EXPECT_EQ(s.source_id, a.source_id);
  EXPECT_EQ(s.path, "meetings/budget.md");

  const Note changed("budget linE\n");
  const SourceEvidence b = build(changed, "budget");
  EXPECT_EQ(b.source_id, a.source_id);
  EXPECT_NE(b.source_revision, a.source_revision);
  EXPECT_NE(b.segments.at(0).id, s.id);

  const SourceEvidence moved = build_source_evidence(note.document("meetings/other.md"), "budget", 32).value();
  EXPECT_NE(moved.source_id, a.source_id);
  EXPECT_EQ(moved.source_revision, a.source_revision);
}

TEST(BuildSourceEvidence, Refusals) {
  const Note note("budget\n");
  const auto refused = [&](const EvidenceDocument& d, std::string_view query, std::size_t limit) {
    const auto r = build_source_evidence(d, query, limit);
    return r ? std::nullopt : std::optional(r.error());
  };
  EXPECT_EQ(refused(note.document(), "budget", 0), EvidenceError::LimitOutOfRange);
  EXPECT_EQ(refused(note.document(), "budget", 129), EvidenceError::LimitOutOfRange);
  EXPECT_EQ(refused(note.document(), "budget", 128), std::nullopt);

  // A character outside the Basic Multilingual Plane counts two units.
  EXPECT_EQ(refused(note.document(), "😀" + std::string(2047, 'a'), 32), EvidenceError::QueryTooLong);
  EXPECT_EQ(refused(note.document(), "😀" + std::string(2046, 'a'), 32), std::nullopt);

  EvidenceDocument detached = note.document();
  detached.body = "other\n";
  EXPECT_EQ(refused(detached, "budget", 32), EvidenceError::BodyNotAtEnd);
  const Note accented("é\n");
  EvidenceDocument mid_char = accented.document();
  mid_char.body = std::string_view(accented.text).substr(front.size() + 1);
  EXPECT_EQ(refused(mid_char, "", 32), EvidenceError::BodyNotAtEnd);

  const std::string broken = "budget \xff\n";
  EXPECT_EQ(refused({"n.md", broken, broken, {}}, "budget", 32), EvidenceError::TextNotUtf8);
}

TEST(SegmentForSpan, RefusesBadSpans) {
  const std::string text = "a😀b";  // units: a 0, pair 1-2, b 3
  const EvidenceDocument d{"n.md", text, text, {}};
  EXPECT_FALSE(segment_for_span(d, 1, 1, "s", "c"));
  EXPECT_FALSE(segment_for_span(d, 2, 1, "s", "c"));
  EXPECT_FALSE(segment_for_span(d, 0, 5, "s", "c"));
  EXPECT_FALSE(segment_for_span(d, 2, 4, "s", "c"));
  EXPECT_FALSE(segment_for_span(d, 0, 2, "s", "c"));
  const auto whole = segment_for_span(d, 0, 4, "s", "c");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->quote, text);

  // A stamp belongs to its line's head: a span that starts mid-line at one has no time.
  const std::string stamped = "said [0:05] words\n[0:06] next";
  const EvidenceDocument s{"n.md", stamped, stamped, {}};
  EXPECT_EQ(segment_for_span(s, 5, 17, "s", "c")->timestamp_seconds, std::nullopt);
  EXPECT_EQ(segment_for_span(s, 18, 29, "s", "c")->timestamp_seconds, 6.0);
}

TEST(EvidenceJson, KeysInOrderAndAbsentOnesLeftOut) {
  const Note note("[SPEAKER_1 0:40] budget\nbudget plain\n",
                  {{"SPEAKER_1", "Ana", AttributionConfidence::Low, "deterministic"}});
  const json::Json j = json::write(build(note, "budget"));
  std::vector<std::string> keys;
  for (const auto& [key, _] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"source_id", "source_revision", "segments", "truncated"}));

  keys.clear();
  for (const auto& [key, _] : j["segments"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "source_id", "source_revision", "path", "quote", "start", "end",
                                            "offset_unit", "line_start", "line_end", "timestamp_seconds", "speaker"}));
  EXPECT_EQ(j["segments"][0]["offset_unit"], "utf16");
  EXPECT_EQ(j["segments"][0]["speaker"].dump(), R"({"label":"SPEAKER_1","confidence":"low","provenance":"deterministic"})");
  EXPECT_EQ(j["segments"][1].size(), 10u);
}

}  // namespace
}  // namespace orvane::note::evidence
