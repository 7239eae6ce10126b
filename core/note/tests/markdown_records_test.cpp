#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/health_records.hpp"

namespace orvane::note::markdown {
namespace {

template <class R>
yaml::Read<R> read_yaml(std::string_view text) {
  auto root = yaml::parse(text);
  if (!root) return std::unexpected(root.error());
  return yaml::read_record<R>(*root);
}

TEST(HealthRecords, FromDegradedCaptureChoosesTheMessageByKindAndPath) {
  DegradedCapture silent{"raw finding", FailureKind{FailureKind::Silent, {}}, 0.8f, std::nullopt,
                         DiagnosticConfidence::Inferred, CaptureSource::System};
  auto none = RecordingHealth::from_degraded_capture(silent, DiarizationPath::None);
  EXPECT_EQ(none.voice_stem_active_ratio, 0.8f);
  EXPECT_FALSE(none.system_stem_active_ratio);
  EXPECT_FALSE(none.system_dominant_ratio);
  ASSERT_EQ(none.capture_warnings.size(), 1u);
  EXPECT_EQ(none.capture_warnings[0],
            (CaptureWarning{silent.kind, CaptureSource::System,
                            "System audio was silent during capture; transcript was left unlabeled.",
                            DiagnosticConfidence::Inferred}));
  EXPECT_EQ(none.diarization_path, DiarizationPath::None);

  const std::tuple<FailureKind, DiarizationPath, std::string> cases[] = {
      {{FailureKind::Silent, {}}, DiarizationPath::MlBleedDegraded,
       "System audio was silent during capture; speaker labels were recovered from degraded mic bleed with low "
       "confidence."},
      {{FailureKind::Sparse, {}}, DiarizationPath::None,
       "System audio did not contain sustained transcript-aligned remote speech; transcript was left unlabeled."},
      {{FailureKind::Sparse, {}}, DiarizationPath::MlBleedDegraded,
       "System audio did not contain sustained transcript-aligned remote speech; speaker labels were recovered from "
       "degraded mic bleed with low confidence."},
      {FailureKind::other("xyz"), DiarizationPath::None,
       "Capture health degraded diarization; transcript was left unlabeled."},
      {{FailureKind::Missing, {}}, DiarizationPath::MlBleedDegraded,
       "Capture health degraded diarization; speaker labels were recovered from degraded mic bleed with low "
       "confidence."},
  };
  for (const auto& [kind, path, message] : cases) {
    DegradedCapture finding = silent;
    finding.kind = kind;
    auto health = RecordingHealth::from_degraded_capture(finding, path);
    EXPECT_EQ(health.capture_warnings.at(0).message, message);
    EXPECT_EQ(health.capture_warnings.at(0).kind, kind);
    EXPECT_EQ(health.diarization_path, path);
  }
}

TEST(HealthRecords, OtherFailureKindRoundTripsThroughANote) {
  Frontmatter fm;
  fm.title = "t";
  fm.recording_health = RecordingHealth::from_degraded_capture(
      DegradedCapture{"", FailureKind::other("xyz"), {}, {}, DiagnosticConfidence::High, CaptureSource::Both},
      DiarizationPath::None);
  auto text = write_frontmatter(fm);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("  - kind: !other\n      code: xyz\n"), std::string::npos) << *text;
  auto back = read_frontmatter(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->recording_health, fm.recording_health);
}

calendar::CalendarEvent event(std::string id, std::string calendar_id, std::string account, std::string start) {
  calendar::CalendarEvent e;
  e.id = std::move(id);
  e.calendar_id = std::move(calendar_id);
  e.account = std::move(account);
  e.start = std::move(start);
  return e;
}

TEST(HealthRecords, CalendarAssociationFromEvent) {
  const std::string ok_start = "2026-03-01T09:30:00+01:00";
  auto a = CalendarAssociation::from_event(event(" e1 ", "cal", "", ok_start));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (CalendarAssociation{" e1 ", "", "cal", "2026-03-01T08:30:00Z"}));
  EXPECT_EQ(CalendarAssociation::from_event(event("e", "c", "", "2026-03-01 09:30:00.5Z"))->start,
            "2026-03-01T09:30:00.500Z");
  EXPECT_TRUE(CalendarAssociation::from_event(event(std::string(1024, 'x'), "c", "", ok_start)));

  const calendar::CalendarEvent refused[] = {
      event("   ", "c", "", ok_start),
      event("e", "\u2003", "", ok_start),
      event(std::string(1025, 'x'), "c", "", ok_start),
      event("e", std::string(1025, 'x'), "", ok_start),
      event("e", "c", std::string(321, 'a'), ok_start),
      event("e", "ca\tl", "", ok_start),
      event("e\n", "c", "", ok_start),
      event("e", "c", "acc\xc2\x85", ok_start),
      event("e", "c", "", "2026-03-01T09:30:00"),
      event("e", "c", "", "2026-03-01T09:30:00Z" + std::string(50, ' ')),
  };
  for (const auto& e : refused) EXPECT_FALSE(CalendarAssociation::from_event(e)) << e.id << "|" << e.calendar_id;

  // A stored start with another offset is a different association.
  EXPECT_NE(*a, (CalendarAssociation{" e1 ", "", "cal", ok_start}));
}

TEST(ContentRecords, ConsentBasisFromText) {
  EXPECT_EQ(consent_basis_from_str(" \u00a0na\t"), ConsentBasis::Na);
  EXPECT_EQ(consent_basis_from_str("verbal_all_parties"), ConsentBasis::VerbalAllParties);
  EXPECT_EQ(consent_basis_from_str("NA").error().text(),
            "unknown consent basis: NA. Use verbal_all_parties, notice_in_invite, recorded_disclosed, na, or "
            "unattested.");
  EXPECT_EQ(consent_basis_from_str("").error().text(),
            "unknown consent basis: . Use verbal_all_parties, notice_in_invite, recorded_disclosed, na, or "
            "unattested.");
}

TEST(ContentRecords, UnassignedHasOneSpellingAndReadersKnowTheOtherWordsForNobody) {
  EXPECT_EQ(unassigned, "unassigned");
  for (std::string_view nobody : {"unassigned", "Unassigned", " UNASSIGNED ", "", "  ", "-", "\u2014", "TBD", "tba", "N/A",
                                  "Anybody", "Noone", "To be determined", "Not yet assigned", "To be assigned",
                                  "Whomever", "nil", "null", "Owner: TBD", "TBD (Dana)", "NA", "SPEAKER_1", "Speaker 2",
                                  "n/a", "None", "nobody", "No one", "unknown",
                                  // Decorated, as models and hand edits write them.
                                  "[TBD]", "(unassigned)", "n.a.", "N.A", "TBC", "Pending", "Whoever", "**TBD**",
                                  "@@unassigned", "@?", "?", "???", "\u2026", "@Team", "the team", "Everyone",
                                  "the QA team", "no-one"}) {
    SCOPED_TRACE(nobody);
    EXPECT_TRUE(is_unassigned(nobody));
  }
  for (std::string_view someone : {"unassigned-ish", "Tbdson", "Nadia", "NA team", "Noone Smith", "--x", "@Ana", "[Ana]",
                                   "Zoë", "\u674e\u96f7", "R2", "Pendington", "ops", "Na", "Li Na", "Nil", "Dana (PM)",
                                   "Owner: Dana", "SPEAKER_1 (Dana)", "Speaker 2 / Lee", "Tobe", "Nottingham team",
                                   "Speakerson", "Guest House team lead"}) {
    SCOPED_TRACE(someone);
    EXPECT_EQ(owner_text(someone), OwnerText::Someone);
    EXPECT_FALSE(is_unassigned(someone));
  }
}

// The rule's cases are word shapes, each drawn from the tables the rule reads: every
// word for nobody, bare and decorated as models write it (in brackets, after an owner
// label, before a remark); every placeholder that is also a name, nobody written as a
// placeholder and someone written as the name; every phrase still to come; every voice
// label with a number or a letter, and with a name beside it.
TEST(ContentRecords, OwnerTextsByTheirShape) {
  const OwnerWords words = owner_words();
  const auto upper = [](std::string_view w) {
    std::string out(w);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  const auto capital = [](std::string_view w) {
    std::string out(w);
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
  };
  std::vector<std::pair<std::string, OwnerText>> cases;
  for (std::string_view word : words.nobody)
    for (const std::string& form : {std::string(word), upper(word), capital(word), "[" + std::string(word) + "]",
                                    "**" + capital(word) + "**", capital(word) + " (Dana)", capital(word) + "?"})
      cases.emplace_back(form, OwnerText::Nobody);
  for (std::string_view label : words.owner_labels)
    for (std::string_view word : {"TBD", "to be determined", "SPEAKER_3"})
      cases.emplace_back(capital(label) + " " + std::string(word), word == "SPEAKER_3" ? OwnerText::UnnamedSpeaker : OwnerText::Nobody);
  for (std::string_view word : words.name_like) {
    for (const std::string& form : {std::string(word), upper(word), "(" + std::string(word) + ")", upper(word) + " (Dana)"})
      cases.emplace_back(form, OwnerText::Nobody);
    cases.emplace_back(capital(word), OwnerText::Someone);
  }
  for (std::string_view lead : words.still_to_come)
    for (std::string_view rest : {"determined", "assigned", "yet assigned", "confirmed (Dana)"})
      cases.emplace_back(capital(lead) + " " + std::string(rest), OwnerText::Nobody);
  for (std::string_view label : words.voice_labels) {
    for (const std::string& form : {upper(label) + "_1", capital(label) + " 2", capital(label) + " B", upper(label) + "12",
                                    "@" + std::string(label) + "-3", "Unknown " + std::string(label) + " 4"})
      cases.emplace_back(form, OwnerText::UnnamedSpeaker);
    if (label == "speaker") cases.emplace_back(capital(label) + " 2 (Dana)", OwnerText::Someone);
  }
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(owner_text(text), expected);
    EXPECT_EQ(is_unassigned(text), expected != OwnerText::Someone);
  }
}

TEST(ContentRecords, SparseRecordsWriteOnlyWhatIsSet) {
  auto d = read_yaml<Decision>("text: Ship\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(yaml::emit(yaml::write_record(*d)), "text: Ship\n");
  auto i = read_yaml<Intent>("kind: open-question\nwhat: w\nwho:\nstatus: open\n");
  ASSERT_TRUE(i);
  EXPECT_EQ(yaml::emit(yaml::write_record(*i)), "kind: open-question\nwhat: w\nstatus: open\n");
  EXPECT_EQ(json::dump(json::write(*i)), R"({"kind":"open-question","what":"w","status":"open"})");
  EXPECT_EQ(json::dump(json::write(EntityLinks{})), "{}");
  EXPECT_EQ(read_yaml<Intent>("kind: Decision\nwhat: w\nstatus: s\n").error().message,
            "unknown variant `Decision`, expected one of `action-item`, `decision`, `open-question`, `commitment`");
}

TEST(ContentRecords, TemplateSections) {
  auto only_title = read_yaml<TemplateSection>("title: Goals\n");
  ASSERT_TRUE(only_title);
  TemplateSection goals;
  goals.title = "Goals";
  EXPECT_EQ(*only_title, goals);
  auto full = read_yaml<TemplateSection>(
      "title:\ninstruction: ~\nformat: table\ncolumns: [a, b]\ntitles: { es: Metas, es: Objetivos, fr: 2 }\n");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->title, "");
  EXPECT_EQ(full->instruction, "~");
  EXPECT_EQ(full->format, SectionFormat::Table);
  EXPECT_EQ(full->columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full->titles, (std::map<std::string, std::string>{{"es", "Objetivos"}, {"fr", "2"}}));

  const std::pair<std::string, std::string> failures[] = {
      {"title: T\npriority: 1\n",
       "unknown field `priority`, expected one of `title`, `instruction`, `format`, `columns`, `titles`"},
      {"Title: T\n", "unknown field `Title`, expected one of `title`, `instruction`, `format`, `columns`, `titles`"},
      {"", "missing field `title`"},
      {"bare\n", "invalid type: string \"bare\", expected struct TemplateSection"},
      {"title: a\ntitle: b\n", "duplicate field `title`"},
      {"title: T\nformat: bullets\n", "unknown variant `bullets`, expected one of `list`, `paragraph`, `table`"},
      {"title: T\ncolumns: ~\n", "invalid type: unit value, expected a sequence"},
      {"title: T\ntitles: ~\n", "invalid type: unit value, expected a map"},
      {"title: [x]\n", "invalid type: sequence, expected a string"},
  };
  for (const auto& [text, message] : failures) {
    auto r = read_yaml<TemplateSection>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

}  // namespace
}  // namespace orvane::note::markdown
