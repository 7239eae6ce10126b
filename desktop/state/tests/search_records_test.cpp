// The search results and the note labels as the pages receive them: exact texts of the
// reply (declared order) and of the value trees (sorted keys), the keys left out and
// the ones written as null, the refused path, and the meeting detail's labels.
#include "orvane/desktop_state/search_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_state::search_records {
namespace {

namespace dd = desktop_dispatch;
using note::evidence::EvidenceSegment;
using note::evidence::EvidenceSpeaker;
using note::evidence::SourceEvidence;
using note::markdown::AttributionConfidence;
using note::markdown::IntentKind;

EvidenceSegment segment() {
  EvidenceSegment s;
  s.id = "seg1";
  s.source_id = "src";
  s.source_revision = "rev";
  s.path = "/m/a.md";
  s.quote = "ship it";
  s.start = 4;
  s.end = 11;
  s.line_start = 2;
  s.line_end = 2;
  return s;
}

SourceEvidence evidence(std::vector<EvidenceSegment> segments) { return {"src", "rev", std::move(segments), false}; }

search::SearchHit hit() { return {"/m/a.md", "Planning", "2026-03-02T09:00:00+01:00", "meeting", "we ship it", {}, {}}; }

std::string text_of(const json::Json& j) { return dd::answer_record(j).json; }
std::string tree_text(const nlohmann::json& j) { return dd::answer_tree(j).json; }

constexpr std::string_view bare_segment_text =
    R"({"id":"seg1","source_id":"src","source_revision":"rev","path":"/m/a.md","quote":"ship it","start":4,"end":11,)"
    R"("offset_unit":"utf16","line_start":2,"line_end":2})";
constexpr std::string_view bare_segment_tree =
    R"({"end":11,"id":"seg1","line_end":2,"line_start":2,"offset_unit":"utf16","path":"/m/a.md","quote":"ship it",)"
    R"("source_id":"src","source_revision":"rev","start":4})";

TEST(SourceEvidenceForms, TextAndTreeKeepTheSameKeysAndOmissions) {
  EvidenceSegment label_only = segment();
  label_only.speaker = EvidenceSpeaker{"SPEAKER_1", {}, {}, {}};
  EvidenceSegment nan_time = segment();
  nan_time.timestamp_seconds = std::numeric_limits<double>::quiet_NaN();
  EvidenceSegment infinite_time = segment();
  infinite_time.timestamp_seconds = std::numeric_limits<double>::infinity();
  EvidenceSegment full = segment();
  full.quote_truncated = true;
  full.timestamp_seconds = 12.5;
  full.speaker = EvidenceSpeaker{"SPEAKER_0", "Ana", AttributionConfidence::High, "enrollment"};

  struct Case {
    const char* name;
    EvidenceSegment segment;
    std::string text_tail;  // after the ten keys, before the closing brace
    std::string tree;
  };
  const std::string tree_head(bare_segment_tree.substr(0, bare_segment_tree.size() - 1));
  const Case cases[] = {
      {"ten keys", segment(), "", std::string(bare_segment_tree)},
      {"label-only speaker", label_only, R"(,"speaker":{"label":"SPEAKER_1"})",
       R"({"end":11,"id":"seg1","line_end":2,"line_start":2,"offset_unit":"utf16","path":"/m/a.md","quote":"ship it",)"
       R"("source_id":"src","source_revision":"rev","speaker":{"label":"SPEAKER_1"},"start":4})"},
      {"NaN time", nan_time, R"(,"timestamp_seconds":null)", tree_head + R"(,"timestamp_seconds":null})"},
      {"infinite time", infinite_time, R"(,"timestamp_seconds":null)", tree_head + R"(,"timestamp_seconds":null})"},
      {"everything", full,
       R"(,"quote_truncated":true,"timestamp_seconds":12.5,)"
       R"("speaker":{"label":"SPEAKER_0","name":"Ana","confidence":"high","provenance":"enrollment"})",
       R"({"end":11,"id":"seg1","line_end":2,"line_start":2,"offset_unit":"utf16","path":"/m/a.md",)"
       R"("quote":"ship it","quote_truncated":true,"source_id":"src","source_revision":"rev",)"
       R"("speaker":{"confidence":"high","label":"SPEAKER_0","name":"Ana","provenance":"enrollment"},"start":4,)"
       R"("timestamp_seconds":12.5})"},
  };
  for (const Case& c : cases) {
    const SourceEvidence e = evidence({c.segment});
    const std::string segment_text = std::string(bare_segment_text.substr(0, bare_segment_text.size() - 1)) +
                                     c.text_tail + "}";
    EXPECT_EQ(text_of(json::write(e)),
              R"({"source_id":"src","source_revision":"rev","segments":[)" + segment_text + R"(],"truncated":false})")
        << c.name;
    EXPECT_EQ(tree_text(evidence_tree(e)),
              R"({"segments":[)" + c.tree + R"(],"source_id":"src","source_revision":"rev","truncated":false})")
        << c.name;
  }
  // No passages: still the array and the flag.
  EXPECT_EQ(tree_text(evidence_tree(evidence({}))),
            R"({"segments":[],"source_id":"src","source_revision":"rev","truncated":false})");
}

TEST(SearchHitForms, TheReplyAndThePaletteTree) {
  search::SearchHit with_all = hit();
  with_all.matched_via_alias = "ship";
  with_all.evidence = evidence({segment()});
  const std::vector<search::SearchHit> hits{hit(), with_all};

  const auto text = search_hits_text(hits);
  ASSERT_TRUE(text) << text.error().text();
  const std::string five =
      R"({"path":"/m/a.md","title":"Planning","date":"2026-03-02T09:00:00+01:00","content_type":"meeting",)"
      R"("snippet":"we ship it")";
  EXPECT_EQ(text_of(*text),
            "[" + five + "}," + five + R"(,"matched_via_alias":"ship","evidence":{"source_id":"src",)" +
                R"("source_revision":"rev","segments":[)" + std::string(bare_segment_text) + R"(],"truncated":false}}])");

  const auto tree = search_hits_tree(hits);
  ASSERT_TRUE(tree) << tree.error().text();
  const std::string sorted_five =
      R"({"content_type":"meeting","date":"2026-03-02T09:00:00+01:00",)";
  EXPECT_EQ(tree_text(*tree),
            "[" + sorted_five + R"("path":"/m/a.md","snippet":"we ship it","title":"Planning"},)" + sorted_five +
                R"("evidence":{"segments":[)" + std::string(bare_segment_tree) +
                R"(],"source_id":"src","source_revision":"rev","truncated":false},"matched_via_alias":"ship",)"
                R"("path":"/m/a.md","snippet":"we ship it","title":"Planning"}])");
  EXPECT_EQ(text_of(*search_hits_text({})), "[]");
}

TEST(RecallForms, OpenActionsIntentsAndResearchAsTrees) {
  const std::vector<search::OpenActionItem> actions{
      {"/m/a.md", "Planning", "2026-03-02", "Ana", "Send deck", std::nullopt},
      {"/m/b.md", "Review", "2026-03-03", "Bo", "Book room", "Friday"}};
  EXPECT_EQ(tree_text(*open_actions_tree(actions)),
            R"([{"assignee":"Ana","due":null,"meeting_date":"2026-03-02","meeting_path":"/m/a.md",)"
            R"("meeting_title":"Planning","task":"Send deck"},{"assignee":"Bo","due":"Friday",)"
            R"("meeting_date":"2026-03-03","meeting_path":"/m/b.md","meeting_title":"Review","task":"Book room"}])");

  search::IntentReference intent;
  intent.path = "/m/a.md";
  intent.title = "Planning";
  intent.date = "2026-03-02";
  intent.content_type = "meeting";
  intent.kind = IntentKind::OpenQuestion;
  intent.what = "Which vendor?";
  intent.status = "open";
  const std::vector<search::IntentReference> intents{intent};
  EXPECT_EQ(tree_text(*intent_hits_tree(intents)),
            R"([{"by_date":null,"content_type":"meeting","date":"2026-03-02","kind":"open-question",)"
            R"("path":"/m/a.md","status":"open","title":"Planning","what":"Which vendor?","who":null}])");

  // Nothing related: the query and four empty arrays.
  EXPECT_EQ(tree_text(*research_tree({"pricing", {}, {}, {}, {}})),
            R"({"query":"pricing","recent_meetings":[],"related_decisions":[],"related_open_intents":[],)"
            R"("related_topics":[]})");
  search::DecisionReference bare_decision{"/m/a.md", "Planning", "2026-03-02", "Go", {}, {}, {}, {}, {}};
  search::ResearchContext research{"pricing",
                                   {bare_decision},
                                   {},
                                   {{"/m/a.md", "Planning", "2026-03-02", "meeting"}},
                                   {{"pricing", 3}}};
  EXPECT_EQ(tree_text(*research_tree(research)),
            R"({"query":"pricing","recent_meetings":[{"content_type":"meeting","date":"2026-03-02",)"
            R"("path":"/m/a.md","title":"Planning"}],"related_decisions":[{"by_date":null,"date":"2026-03-02",)"
            R"("path":"/m/a.md","title":"Planning","what":"Go","who":null}],"related_open_intents":[],)"
            R"("related_topics":[{"count":3,"topic":"pricing"}]})");
}

TEST(SearchRecordPaths, APathThatIsNotUtf8FailsTheWholeAnswer) {
  const std::string bad = "/m/caf\xe9.md";
  search::SearchHit bad_hit = hit();
  bad_hit.path = bad;
  search::SearchHit bad_segment_hit = hit();
  EvidenceSegment bad_segment = segment();
  bad_segment.path = bad;
  bad_segment_hit.evidence = evidence({bad_segment});
  const std::unexpected<RecordError> refused{RecordError::InvalidPath{}};

  EXPECT_EQ(search_hits_text(std::vector{hit(), bad_hit}), refused);
  EXPECT_EQ(search_hits_tree(std::vector{bad_segment_hit}), refused);
  EXPECT_EQ(open_actions_tree(std::vector<search::OpenActionItem>{{bad, "t", "d", "a", "x", {}}}), refused);
  search::IntentReference intent;
  intent.path = bad;
  EXPECT_EQ(intent_hits_tree(std::vector{intent}), refused);
  EXPECT_EQ(research_tree({"q", {}, {}, {{bad, "t", "d", "meeting"}}, {}}), refused);
  // A title is no path: the reply path's serializer answers for it.
  search::SearchHit bad_title = hit();
  bad_title.title = "caf\xe9";
  ASSERT_TRUE(search_hits_text(std::vector{bad_title}));
  EXPECT_FALSE(dd::answer_record(*search_hits_text(std::vector{bad_title})).ok);
}

TEST(NoteLabels, IntentKindsAndSpeakerRows) {
  const std::pair<IntentKind, const char*> kinds[] = {{IntentKind::ActionItem, "action-item"},
                                                      {IntentKind::Decision, "decision"},
                                                      {IntentKind::OpenQuestion, "open-question"},
                                                      {IntentKind::Commitment, "commitment"}};
  for (const auto& [kind, name] : kinds) EXPECT_EQ(intent_kind_value(kind), nlohmann::json(name));

  struct Case {
    AttributionConfidence confidence;
    const char* source;
    const char* shown_confidence;
    const char* shown_source;
  };
  const Case cases[] = {
      {AttributionConfidence::High, "deterministic", "high", "deterministic"},
      {AttributionConfidence::Medium, "ml-bleed-degraded", "medium", "mlbleeddegraded"},
      {AttributionConfidence::Low, "stem-recovery", "low", "stemrecovery"},
      {AttributionConfidence::Low, "ui-active-speaker", "low", "uiactivespeaker"},
      {AttributionConfidence::High, "Zoom UI", "high", R"(unknown("zoom ui"))"},
      {AttributionConfidence::High, "ÉTÉ", "high", R"(unknown("été"))"},
      {AttributionConfidence::High, "a\"b\\c\td", "high", R"(unknown("a\"b\\c\td"))"},
      // The known spellings only: another case is an unknown source.
      {AttributionConfidence::High, "LLM", "high", R"(unknown("llm"))"},
  };
  for (const Case& c : cases) {
    const SpeakerMapRow row = speaker_map_row({"SPEAKER_0", "Ana", c.confidence, c.source});
    EXPECT_EQ(row, (SpeakerMapRow{"SPEAKER_0", "Ana", c.shown_confidence, c.shown_source})) << c.source;
  }
  EXPECT_EQ(json::dump(json::write(speaker_map_row({"SPEAKER_0", "Ana", AttributionConfidence::Medium, "llm"}))),
            R"({"speaker_label":"SPEAKER_0","name":"Ana","confidence":"medium","source":"llm"})");
}

}  // namespace
}  // namespace orvane::desktop_state::search_records
