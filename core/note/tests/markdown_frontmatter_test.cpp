#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "orvane/note/frontmatter.hpp"

namespace orvane::note::markdown {
namespace {

// Written date-times carry the machine's offset; pin it.
const bool utc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(PELLUM_FIXTURES_DIR) + "/markdown/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Frontmatter minimal() {
  Frontmatter fm;
  fm.title = "Weekly sync";
  fm.date = *parse_frontmatter_local_datetime("2025-03-04T09:30:00Z");
  fm.duration = "45s";
  return fm;
}

std::string written(const Frontmatter& fm) {
  auto text = write_frontmatter(fm);
  EXPECT_TRUE(text) << text.error().text();
  return text ? *text : std::string();
}

std::string failure(std::string_view text) {
  auto r = read_frontmatter(text);
  return r ? "read" : r.error().text();
}

constexpr std::string_view head = "title: T\ntype: meeting\ndate: 2025-03-04T09:30:00Z\n";

// Every key set, nested records, a tagged failure kind and the quoting set: the
// byte layout of the block is pinned by the golden file.
Frontmatter full() {
  Frontmatter fm = minimal();
  fm.title = "Q3 planning: budget & hiring";
  fm.duration = "75m 0s";
  fm.source = "granola";
  fm.source_id = "0042";
  fm.source_sha256 = std::string(64, 'a');
  fm.imported_at = *parse_frontmatter_local_datetime("2025-03-05T10:00:00.250Z");
  fm.status = OutputStatus::Degraded;
  fm.processing_warnings = {{"summarize", "summarize_timeout", 120, "model timed out"}, {"entities", "empty", {}, {}}};
  fm.tags = {"planning", "true", "2024", "ünïcode"};
  fm.attendees = {"Zod Ruiz", "Ben"};
  fm.attendees_raw = "Zod Ruiz <z@x>, Ben (ext. 12)";
  fm.calendar_event = "Q3 planning";
  fm.calendar_association = CalendarAssociation{"evt-1", "", "cal@x", "2026-03-01T08:30:00Z"};
  fm.people = {"zod-ruiz"};
  fm.entities.people = {EntityRef{"zod-ruiz", "Zod Ruiz", {"Zod", "Z."}}};
  fm.entities.projects = {EntityRef{"atlas", "Atlas", {}}};
  fm.device = "iPhone";
  fm.captured_at = *parse_frontmatter_local_datetime("2025-03-04T09:29:00Z");
  fm.context = "Line one\n\nLine three\n";
  fm.action_items = {ActionItem{"Zod", "Send the deck", "Friday", "open", {}},
                     ActionItem{std::string(unassigned), "Book room", {}, "open", "notes"}};
  fm.decisions = {Decision{{}, {}, "Ship in May", "launch", "high", {}}};
  fm.intents = {Intent{IntentKind::Commitment, "~", {}, "open", "2025-04-01"}};
  fm.recorded_by = "Ana";
  fm.capture = CapturePolicy::None;
  fm.sensitivity = Sensitivity::Restricted;
  fm.debrief = DebriefStatus::Pending;
  fm.consent = ConsentBasis::VerbalAllParties;
  fm.consent_notice = "This call is recorded.";
  fm.visibility = Visibility::Team;
  fm.speaker_map = {SpeakerAttribution{"SPEAKER_1", "Zod Ruiz", AttributionConfidence::Medium, "llm"}};
  fm.name_corrections = {NameCorrection{"Zodd", "Zod"}};
  RecordingHealth health;
  health.voice_stem_active_ratio = 0.8f;
  health.system_stem_active_ratio = std::nanf("");
  health.system_dominant_ratio = 1e-7f;
  health.capture_warnings = {CaptureWarning{FailureKind::other("xyz"), CaptureSource::System, "odd", DiagnosticConfidence::Inferred},
                             CaptureWarning{FailureKind{FailureKind::Silent, {}}, CaptureSource::Voice, "quiet", DiagnosticConfidence::High}};
  health.diarization_path = DiarizationPath::MlBleedDegraded;
  fm.recording_health = health;
  fm.speaker_mapping = SpeakerMappingHealth{"ok", "llama", 2, 1, 3, 850, {}, "2025-03-04T10:00:00Z"};
  fm.summarization = SummarizationHealth{"ok", "", "standup", {}, {}, {}};
  fm.template_slug = "standup";
  fm.edited_sections = {"Summary", "Action Items"};
  fm.call_ended_at = *parse_frontmatter_local_datetime("2025-03-04T10:44:00Z");
  fm.call_app = "Zoom";
  return fm;
}

TEST(Frontmatter, MinimalRecordWritesFourLines) {
  EXPECT_EQ(written(minimal()), "title: Weekly sync\ntype: meeting\ndate: 2025-03-04T09:30:00Z\nduration: 45s\n");
}

TEST(Frontmatter, FullRecordMatchesGoldenLayoutAndReadsBack) {
  const std::string text = written(full());
  EXPECT_EQ(text, fixture("frontmatter_full.yaml"));
  auto back = read_frontmatter(text);
  ASSERT_TRUE(back) << back.error().text();
  // NaN is never equal to itself; compare it apart.
  EXPECT_TRUE(std::isnan(*back->recording_health->system_stem_active_ratio));
  Frontmatter want = full(), got = *back;
  want.recording_health->system_stem_active_ratio = got.recording_health->system_stem_active_ratio = 0;
  EXPECT_EQ(got, want);
}

TEST(Frontmatter, DiagnosisIsNeverWritten) {
  Frontmatter fm = minimal();
  fm.status = OutputStatus::NoSpeech;
  fm.diagnosis = "microphone muted";
  const std::string text = written(fm);
  EXPECT_EQ(text.find("diagnosis"), std::string::npos);
  EXPECT_FALSE(read_frontmatter(text)->diagnosis);
}

// Texts that a plain scalar would turn into something else are single-quoted; every
// text comes back unchanged.
TEST(Frontmatter, TrickyTitlesRoundTrip) {
  const std::pair<std::string, std::string> cases[] = {
      {"2024", "'2024'"},       {"true", "'true'"},   {"FALSE", "'FALSE'"},  {"~", "'~'"},
      {"null", "'null'"},       {"Null", "'Null'"},   {"", "''"},            {"0x1F", "'0x1F'"},
      {"0o17", "'0o17'"},       {"0b101", "'0b101'"}, {"1e3", "'1e3'"},      {"-2.5", "'-2.5'"},
      {".inf", "'.inf'"},       {"-.inf", "'-.inf'"}, {".nan", "'.nan'"},    {"007", "'007'"},
      {"-01", "'-01'"},         {"yes", "yes"},       {"on", "on"},          {"Weekly sync", "Weekly sync"},
      {"ünïcode 会议", "ünïcode 会议"},
  };
  for (const auto& [title, form] : cases) {
    Frontmatter fm = minimal();
    fm.title = title;
    const std::string text = written(fm);
    EXPECT_EQ(text.substr(0, text.find('\n')), "title: " + form) << title;
    auto back = read_frontmatter(text);
    ASSERT_TRUE(back) << title << ": " << back.error().text();
    EXPECT_EQ(back->title, title);
  }
  // Quoting is the emitter's where a plain scalar cannot hold the text.
  for (std::string title : {"a: b", "- x", "#hash", "'quoted'", "\"dq\"", "  lead", "trail ", "tab\there",
                            "multi\nline", "trailing space \nnext", "\x7f del", "\xc2\x85nel", "ctl\x01", "[x]",
                            "{x}", "&anchor", "*alias", "!tag", "%dir", "@at", "`tick`", "x #y", "?"}) {
    Frontmatter fm = minimal();
    fm.title = title;
    auto back = read_frontmatter(written(fm));
    ASSERT_TRUE(back) << title << ": " << back.error().text();
    EXPECT_EQ(back->title, title);
  }
}

TEST(Frontmatter, TextThatIsNotUtf8IsASerializationFailure) {
  Frontmatter fm = minimal();
  fm.title = "bad \xff byte";
  auto text = write_frontmatter(fm);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().text().starts_with("failed to serialize frontmatter: "));
}

TEST(Frontmatter, ReadDefaultsAndAbsentValues) {
  auto fm = read_frontmatter(std::string(head) +
                             "tags:\ncapture: ~\ndebrief:\nsource: ''\ncontext: '~'\nentities:\n"
                             "intents:\n- kind: decision\n  what: ~\n  who: ~\n  status: decided\n");
  ASSERT_TRUE(fm) << fm.error().text();
  EXPECT_EQ(fm->duration, "0s");
  EXPECT_TRUE(fm->tags.empty());
  EXPECT_FALSE(fm->capture);
  EXPECT_FALSE(fm->debrief);
  EXPECT_EQ(fm->source, "");   // quoted: a text, not null
  EXPECT_EQ(fm->context, "~");
  EXPECT_TRUE(fm->entities.empty());
  ASSERT_EQ(fm->intents.size(), 1u);
  EXPECT_EQ(fm->intents[0].what, "~");
  EXPECT_FALSE(fm->intents[0].who);
  auto ended = read_frontmatter(std::string(head) + "call_ended_at: 2025-03-04 10:00:00Z\n");
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(format_frontmatter_datetime(*ended->call_ended_at), "2025-03-04T10:00:00Z");
  // A bare number or boolean as a title is its text.
  EXPECT_EQ(read_frontmatter("title: 2024\ntype: note\ndate: 2025-03-04\n")->title, "2024");
  EXPECT_EQ(read_frontmatter("title: true\ntype: note\ndate: 2025-03-04\n")->title, "true");
}

TEST(Frontmatter, ReadFailures) {
  const std::string h(head);
  const std::pair<std::string, std::string> cases[] = {
      {"", "missing field `title`"},
      {"title: T\ntype: meeting\n", "missing field `date`"},
      {"date: 2025-03-04\n", "missing field `title`"},
      {"Title: T\ntype: meeting\ndate: 2025-03-04\n", "missing field `title`"},
      {"- a\n", "invalid type: sequence, expected struct Frontmatter"},
      {"just text\n", "invalid type: string \"just text\", expected struct Frontmatter"},
      {h + "title: again\n", "duplicate field `title`"},
      {h + "pinned: a\npinned: b\n", "duplicate field `pinned`"},
      {h + "tags: null\n", "invalid type: unit value, expected a sequence"},
      {h + "tags: ~\n", "invalid type: unit value, expected a sequence"},
      {h + "status: done\n",
       "unknown variant `done`, expected one of `complete`, `no-speech`, `transcript-only`, `degraded`"},
      {h + "type: Meeting\n", "duplicate field `type`"},
      {"title: T\ntype: Meeting\ndate: 2025-03-04\n",
       "unknown variant `Meeting`, expected one of `meeting`, `memo`, `dictation`, `note`"},
      {"title: T\ntype: note\ndate: 20250304\n",
       "invalid type: integer `20250304`, expected an RFC3339 timestamp, local timestamp, or YYYY-MM-DD date"},
      {"title: T\ntype: note\ndate: ~\n",
       "invalid type: unit value, expected an RFC3339 timestamp, local timestamp, or YYYY-MM-DD date"},
      {"title: T\ntype: note\ndate: '  '\n", "empty date"},
      {h + "imported_at: 20250304\n",
       "invalid date `20250304` (expected YYYY-MM-DD, local timestamp, or RFC3339 timestamp)"},
      {h + "imported_at: 2025-02-30\n",
       "invalid date `2025-02-30` (expected YYYY-MM-DD, local timestamp, or RFC3339 timestamp)"},
      {h + "call_ended_at: 2025-03-04 10:00:00\n", "premature end of input"},
      {h + "debrief: done\n",
       "unknown variant `done`, expected one of `pending`, `complete`, `not-applicable`"},
      {h + "capture: None\n", "unknown variant `None`, expected `none`"},
      {h + "visibility: public\n", "unknown variant `public`, expected `private` or `team`"},
      {h + "consent: verbal-all-parties\n",
       "unknown variant `verbal-all-parties`, expected one of `verbal_all_parties`, `notice_in_invite`, "
       "`recorded_disclosed`, `na`, `unattested`"},
      {h + "intents:\n- kind: open_question\n  what: w\n  status: open\n",
       "unknown variant `open_question`, expected one of `action-item`, `decision`, `open-question`, `commitment`"},
      {h + "action_items:\n-\n", "missing field `assignee`"},
      {h + "action_items:\n- assignee: a\n  task: t\n", "missing field `status`"},
      {h + "action_items: text\n", "invalid type: string \"text\", expected a sequence"},
      {h + "action_items:\n- just text\n", "invalid type: string \"just text\", expected struct ActionItem"},
      {h + "name_corrections:\n-\n", "missing field `raw`"},
      {h + "speaker_map:\n-\n", "missing field `speaker_label`"},
      {h + "speaker_mapping:\n  status: ok\n  diarized_speakers: 1\n  mapped_speakers: 1\n",
       "missing field `attendees`"},
      {h + "speaker_mapping:\n  status: ok\n  diarized_speakers: -1\n  mapped_speakers: 1\n  attendees: 1\n",
       "invalid value: integer `-1`, expected u64"},
      {h + "recording_health:\n  capture_warnings:\n  - kind: silent\n    source: voice\n    message: m\n",
       "missing field `diagnostic_confidence`"},
      {h + "recording_health:\n  capture_warnings:\n  - kind: silent\n    source: voice\n    message: m\n"
           "    diagnostic_confidence: medium\n",
       "unknown variant `medium`, expected `high` or `inferred`"},
      {h + "recording_health:\n  capture_warnings:\n  - kind: other\n    source: voice\n    message: m\n"
           "    diagnostic_confidence: high\n",
       "invalid type: unit variant, expected struct variant"},
      {h + "recording_health:\n  capture_warnings:\n  - kind: !other {}\n    source: voice\n    message: m\n"
           "    diagnostic_confidence: high\n",
       "missing field `code`"},
      {h + "recording_health:\n  voice_stem_active_ratio: high\n",
       "invalid type: string \"high\", expected f32"},
      {h + "title: [unclosed\n", "while parsing a flow sequence did not find expected ',' or ']'"},
  };
  for (const auto& [text, message] : cases) EXPECT_TRUE(failure(text).starts_with(message)) << text << "\n=> " << failure(text);
}

TEST(Frontmatter, FailuresCarryTheirPlace) {
  EXPECT_EQ(failure(std::string(head) + "status: done\n"),
            "unknown variant `done`, expected one of `complete`, `no-speech`, `transcript-only`, `degraded` at line 4 "
            "column 9");
}

TEST(Frontmatter, EnumerationsAcceptTheTagForm) {
  auto fm = read_frontmatter(std::string(head) + "debrief: !complete\nstatus: !no-speech ~\n");
  ASSERT_TRUE(fm) << fm.error().text();
  EXPECT_EQ(fm->debrief, DebriefStatus::Complete);
  EXPECT_EQ(fm->status, OutputStatus::NoSpeech);
  EXPECT_TRUE(failure(std::string(head) + "debrief: !done\n").starts_with("unknown variant `done`"));
}

TEST(Frontmatter, UnknownTopLevelKeysSurviveARewriteInPlace) {
  const std::string text =
      "title: T\ntype: meeting\naudio_retention: pinned\ndate: 2025-03-04T09:30:00Z\nduration: 3s\n"
      "keep_audio: true\nextra:\n  nested: [1, 2]\n  quoted: 'yes'\ntags:\n- a\nlegacy: !custom x\n";
  auto fm = read_frontmatter(text);
  ASSERT_TRUE(fm) << fm.error().text();
  fm->tags.push_back("b");
  EXPECT_EQ(written(*fm),
            "title: T\ntype: meeting\naudio_retention: pinned\ndate: 2025-03-04T09:30:00Z\nduration: 3s\n"
            "keep_audio: true\nextra:\n  nested: [1, 2]\n  quoted: 'yes'\ntags:\n- a\n- b\nlegacy: !custom x\n");
  // Keys nested records do not know are skipped, as their tables say.
  auto nested = read_frontmatter(std::string(head) + "action_items:\n- assignee: a\n  task: t\n  status: open\n"
                                                     "  priority: high\n");
  ASSERT_TRUE(nested) << nested.error().text();
  EXPECT_EQ(written(*nested).find("priority"), std::string::npos);
}

TEST(Frontmatter, EmptyAndSparseRecords) {
  auto fm = read_frontmatter(std::string(head) +
                             "recording_health: {}\nsummarization:\n  status: ok\nprocessing_warnings:\n"
                             "- step: s\n  reason: r\n  unknown: 1\nspeaker_mapping:\n  status: ok\n  model: ''\n"
                             "  diarized_speakers: 0\n  mapped_speakers: 0\n  attendees: 0\n"
                             "entities:\n  people:\n  - slug: a\n    label: A\n    aliases:\n");
  ASSERT_TRUE(fm) << fm.error().text();
  EXPECT_EQ(fm->recording_health, RecordingHealth{});
  SummarizationHealth ok;
  ok.status = "ok";
  EXPECT_EQ(fm->summarization, ok);
  const std::string text = written(*fm);
  EXPECT_NE(text.find("recording_health: {}\n"), std::string::npos);
  EXPECT_NE(text.find("summarization:\n  status: ok\n"), std::string::npos);
  EXPECT_NE(text.find("- step: s\n  reason: r\n"), std::string::npos);
  EXPECT_EQ(text.find("timeout_secs"), std::string::npos);
  EXPECT_EQ(text.find("model"), std::string::npos);
  EXPECT_EQ(text.find("aliases"), std::string::npos);
}

TEST(Frontmatter, RatioForms) {
  const std::pair<float, std::string> cases[] = {
      {1.0f, "1.0"},       {0.1f, "0.1"},       {0.0f, "0.0"},         {-0.0f, "-0.0"},
      {1e-7f, "1e-7"},     {1.2e-7f, "1.2e-7"}, {0.000001f, "0.000001"}, {1e13f, "1e13"},
      {123.5f, "123.5"},   {-0.5f, "-0.5"},     {INFINITY, ".inf"},    {-INFINITY, "-.inf"},
      {NAN, ".nan"},
  };
  for (const auto& [value, form] : cases) {
    EXPECT_EQ(yaml::ratio_text(value), form);
    yaml::Node n = yaml::Node::scalar(form);
    auto back = yaml::read_f32(n);
    ASSERT_TRUE(back) << form;
    if (std::isnan(value)) EXPECT_TRUE(std::isnan(*back));
    else EXPECT_EQ(*back, value) << form;
  }
  EXPECT_EQ(*yaml::read_f32(yaml::Node::scalar("1")), 1.0f);
  EXPECT_FALSE(yaml::read_f32(yaml::Node::scalar("0.5", yaml::Style::SingleQuoted)));
}

TEST(Frontmatter, MetadataReadsWhereTheFullRecordDoesNot) {
  const std::string text = "type: whatever\nstatus: done\ncalendar_association:\n  id: e\n  account: ''\n"
                           "  calendar_id: c\n  start: 2026-03-01T08:30:00Z\n";
  EXPECT_FALSE(read_frontmatter(text));
  auto m = read_metadata(text);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->type, "whatever");
  EXPECT_EQ(m->calendar_association, (CalendarAssociation{"e", "", "c", "2026-03-01T08:30:00Z"}));
  EXPECT_EQ(*read_metadata(""), Metadata{});
  EXPECT_EQ(read_metadata("type: a\ntype: b\n").error().message, "duplicate field `type`");
}

// Notes are untrusted: deep nesting and alias bombs fail instead of exhausting the
// stack or memory.
TEST(Frontmatter, HostileYamlIsRefused) {
  const std::string deep = std::string(head) + "extra: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  EXPECT_TRUE(failure(deep).starts_with("recursion limit exceeded")) << failure(deep).substr(0, 80);
  std::string bomb = std::string(head) + "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i)
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" +
            std::string("*a") + std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + "]\n";
  EXPECT_TRUE(failure(bomb).starts_with("alias expansion limit exceeded")) << failure(bomb);
  // Many distinct keys are no quadratic trap.
  std::string wide(head);
  for (int i = 0; i < 50000; ++i) wide += "k" + std::to_string(i) + ": v\n";
  auto many = read_frontmatter(wide);
  ASSERT_TRUE(many) << many.error().text();
  EXPECT_EQ(many->unknown_keys.size(), 50000u);
  // A small alias is followed.
  auto fm = read_frontmatter("title: &t Weekly\ntype: note\ndate: 2025-03-04\ncalendar_event: *t\n");
  ASSERT_TRUE(fm) << fm.error().text();
  EXPECT_EQ(fm->calendar_event, "Weekly");
}

TEST(Frontmatter, DateTimeForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"2025-03-04T09:30:00-08:00", "2025-03-04T17:30:00Z"},
      {"2025-03-04 17:30:00.250Z", "2025-03-04T17:30:00.250Z"},
      {"  2025-03-04t17:30:00.123456789+00:00 ", "2025-03-04T17:30:00.123456789Z"},
      {"2025-03-04T17:30:00.5", "2025-03-04T17:30:00.500Z"},
      {"2025-03-04 17:30:00", "2025-03-04T17:30:00Z"},
      {"2025-03-04", "2025-03-04T00:00:00Z"},
  };
  for (const auto& [in, out] : cases) {
    auto dt = parse_frontmatter_local_datetime(in);
    ASSERT_TRUE(dt) << in << ": " << dt.error().text();
    EXPECT_EQ(format_frontmatter_datetime(*dt), out) << in;
  }
  LocalDateTime far;
  far.year = 12025;
  EXPECT_EQ(format_frontmatter_datetime(far), "+12025-01-01T00:00:00Z");
  far.year = -45;
  EXPECT_EQ(format_frontmatter_datetime(far), "-0045-01-01T00:00:00Z");
  EXPECT_EQ(parse_frontmatter_local_datetime(" ").error().text(), "empty date");
  EXPECT_EQ(parse_frontmatter_local_datetime("March 4").error().text(),
            "invalid date `March 4` (expected YYYY-MM-DD, local timestamp, or RFC3339 timestamp)");
}

TEST(Frontmatter, AttendeeNames) {
  EXPECT_EQ(parse_attendees_raw("Zod Ruiz <a.ruiz>, Ben (ext. 12), none, zod ruiz"),
            (std::vector<std::string>{"Zod Ruiz", "Ben"}));
  EXPECT_EQ(parse_attendees_raw("Zod, zod , ZOD"), (std::vector<std::string>{"Zod"}));
  EXPECT_EQ(parse_attendees_raw(" (x), <y>, NONE, ,"), (std::vector<std::string>{"(x)", "<y>"}));
  EXPECT_EQ(parse_attendees_raw("ÉMILE, émile"), (std::vector<std::string>{"ÉMILE"}));
  Frontmatter fm = minimal();
  fm.attendees = {"zod", "zod"};
  fm.attendees_raw = "Zod, zod , ZOD, Ben";
  EXPECT_EQ(fm.normalized_attendees(), (std::vector<std::string>{"zod", "zod", "Ben"}));
}

}  // namespace
}  // namespace orvane::note::markdown
