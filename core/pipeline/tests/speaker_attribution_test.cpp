// Attribution with stub engines (voice profiles, active speaker, voice-stem diarizer,
// model mapping), and the guards around it as tables.
#include <gtest/gtest.h>

#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;

const std::string two_speakers = "[SPEAKER_0 0:00] hello there\n[SPEAKER_1 0:04] hi Dana\n";

struct Stubs {
  std::vector<SpeakerAttribution> voice;
  int mapping_calls = 0;
  std::vector<SpeakerAttribution> mapped;
  AttributionEngines engines() {
    AttributionEngines e;
    e.voice_profiles = [this](const config::Config&, const Centroids&, const SegmentEvidence&) {
      return VoiceProfileMatches{voice, {}, false};
    };
    e.ui_matches = [](const fs::path&, std::span<const speakers::diarize::SpeakerSegment>) {
      return std::vector<speakers::active_speaker::UiSpeakerMatch>{};
    };
    e.diarize_voice_stem = [](const fs::path&, const config::DiarizationConfig&) {
      return std::optional<speakers::diarize::DiarizationResult>();
    };
    e.map_speakers = [this](std::string_view, std::span<const std::string>, const config::Config&,
                            const std::optional<std::string>&) {
      ++mapping_calls;
      return mapped;
    };
    return e;
  }
};

config::Config dana_config() {
  config::Config config;
  config.identity.name = "Dana Reyes";
  return config;
}

const speakers::diarize::DiarizationResult diarized{};

AttributionRequest request(std::string transcript = two_speakers) {
  AttributionRequest r;
  r.diarization = &diarized;
  r.quick = true;
  r.recording_audio = "/nowhere/call.wav";
  r.evidence_audio = r.recording_audio;
  r.has_stems = true;
  r.num_speakers = 2;
  r.diarization_from_stems = true;
  r.transcript = std::move(transcript);
  return r;
}

SpeakerAttribution attributed(std::string label, std::string name, std::string source,
                         AttributionConfidence confidence = AttributionConfidence::Medium) {
  return {std::move(label), std::move(name), confidence, std::move(source)};
}

TEST(SpeakerAttribution, OneToOneCallNamesBothSidesWithoutAModel) {
  Stubs stubs;
  auto r = request();
  r.quick = false;
  r.roster_attendees = {"Dana Reyes <dana@example.com>", "Lee Park"};
  const auto out = attribute_meeting_speakers(r, dana_config(), stubs.engines());
  EXPECT_EQ(out.attributions, (std::vector<SpeakerAttribution>{attributed("SPEAKER_0", "Dana Reyes", "deterministic"),
                                                               attributed("SPEAKER_1", "Lee Park", "deterministic")}));
  EXPECT_EQ(stubs.mapping_calls, 0);
  EXPECT_EQ(out.transcript, two_speakers);  // medium confidence: labels stay
  EXPECT_EQ(out.self_attribution.skipped_reason, "already-mapped");
  EXPECT_EQ(out.rendered_labels, (std::vector<std::string>{"SPEAKER_0", "SPEAKER_1"}));
}

TEST(SpeakerAttribution, TheUserIsNeverTwoLabels) {
  Stubs stubs;
  stubs.voice = {attributed("SPEAKER_1", "Dana Reyes", "enrollment", AttributionConfidence::High)};
  const auto out = attribute_meeting_speakers(request(), dana_config(), stubs.engines());
  ASSERT_EQ(out.attributions.size(), 1u);
  EXPECT_EQ(out.attributions[0], attributed("SPEAKER_0", "Dana Reyes", "deterministic"));
  EXPECT_EQ(out.self_attribution.applied_via, "source-backed-stem");
}

TEST(SpeakerAttribution, SelfAttributionSkips) {
  test_support::TempDir dir;
  test_support::write_text(dir / "call.wav", "x");
  test_support::write_text(dir / "call.voice.wav", std::string(44, '\0'));
  struct Case {
    const char* what;
    std::function<void(AttributionRequest&, config::Config&)> change;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"empty voice stem", [&](AttributionRequest& r, config::Config&) { r.recording_audio = dir / "call.wav"; },
       "empty-voice-stem"},
      {"no stems", [](AttributionRequest& r, config::Config&) { r.has_stems = false; }, "no-stems"},
      {"not from stems", [](AttributionRequest& r, config::Config&) { r.diarization_from_stems = false; },
       "diarization-not-from-stems"},
      {"no identity", [](AttributionRequest&, config::Config& c) { c.identity.name.reset(); }, "no-self-profile"},
      {"no stable label", [](AttributionRequest& r, config::Config&) { r.transcript = "[SPEAKER_2 0:00] hi\n[SPEAKER_3 0:01] yo\n"; },
       "no-stable-label"},
      {"nobody diarized", [](AttributionRequest& r, config::Config&) { r.num_speakers = 0; }, "no-diarized-speakers"},
      {"diarization forced off", [](AttributionRequest& r, config::Config&) { r.no_diarization = true; }, "no-stable-label"},
  };
  for (const Case& c : cases) {
    Stubs stubs;
    auto r = request();
    auto config = dana_config();
    c.change(r, config);
    const auto out = attribute_meeting_speakers(r, config, stubs.engines());
    EXPECT_TRUE(out.attributions.empty()) << c.what;
    EXPECT_FALSE(out.self_attribution.returned_some) << c.what;
    EXPECT_EQ(out.self_attribution.skipped_reason, c.reason) << c.what;
  }
}

TEST(SpeakerAttribution, BleedDegradedLabelsStayLowAndUnapplied) {
  Stubs stubs;
  stubs.voice = {attributed("SPEAKER_1", "Lee Park", "enrollment", AttributionConfidence::High)};
  auto r = request();
  r.diarization_from_stems = false;
  r.ml_bleed_degraded = true;
  const auto out = attribute_meeting_speakers(r, dana_config(), stubs.engines());
  ASSERT_EQ(out.attributions.size(), 1u);
  EXPECT_EQ(out.attributions[0], attributed("SPEAKER_1", "Lee Park", "ml-bleed-degraded", AttributionConfidence::Low));
  EXPECT_EQ(out.transcript, two_speakers);
}

TEST(SpeakerAttribution, ConfidentNamesAreAppliedAndTheModelFillsTheRest) {
  Stubs stubs;
  stubs.voice = {attributed("SPEAKER_1", "Lee Park", "enrollment", AttributionConfidence::High)};
  stubs.mapped = {attributed("SPEAKER_2", "Kim Ode", "llm"), attributed("SPEAKER_3", "Lee Park", "llm")};
  auto r = request(two_speakers + "[SPEAKER_2 0:09] and me\n");
  r.quick = false;
  r.num_speakers = 3;
  r.diarization_from_stems = false;
  const auto out = attribute_meeting_speakers(r, dana_config(), stubs.engines());
  EXPECT_EQ(stubs.mapping_calls, 1);
  // The model's second proposal names a person already mapped and is refused.
  EXPECT_EQ(out.attributions, (std::vector<SpeakerAttribution>{
                                  attributed("SPEAKER_1", "Lee Park", "enrollment", AttributionConfidence::High),
                                  attributed("SPEAKER_2", "Kim Ode", "llm")}));
  EXPECT_NE(out.transcript.find("Lee Park"), std::string::npos);
  EXPECT_EQ(out.debug.size(), 2u);
}

TEST(SpeakerAttributionGuards, WithholdAssigneesOnCollapse) {
  const auto items = [] {
    return std::vector<note::markdown::ActionItem>{{"Dana", "send deck", std::nullopt, "open", std::nullopt},
                                             {"unassigned", "book room", std::nullopt, "open", std::nullopt}};
  };
  const auto intents = [] {
    return std::vector<note::markdown::Intent>{{note::markdown::IntentKind::Commitment, "ship", "Lee", "open", std::nullopt},
                                         {note::markdown::IntentKind::Decision, "go", "Lee", "open", std::nullopt}};
  };
  struct Case {
    std::size_t listed, detected;
    std::uint64_t raw, rendered;
    bool withheld;
  };
  const Case cases[] = {{2, 0, 3, 1, true}, {1, 0, 3, 1, false}, {0, 2, 3, 1, true},
                        {2, 0, 3, 2, false}, {2, 0, 0, 1, false}};
  for (const Case& c : cases) {
    auto a = items();
    auto i = intents();
    const auto warning = withhold_assignees_on_collapse(a, i, true, c.raw, c.rendered, c.listed, c.detected);
    EXPECT_EQ(warning.has_value(), c.withheld) << c.listed << "/" << c.detected << " " << c.rendered;
    if (!warning) continue;
    EXPECT_EQ(a[0].assignee, "unassigned");
    EXPECT_FALSE(i[0].who);
    EXPECT_EQ(i[1].who, "Lee");
    EXPECT_EQ(warning->step, "attribution");
    EXPECT_EQ(warning->reason, "diarization_collapsed");
    EXPECT_TRUE(warning->message->starts_with("Diarization rendered 1 speaker label(s) (raw 3) for a meeting with"));
    EXPECT_NE(warning->message->find("so 1 action-item assignee(s) and 1 action-item/commitment owner(s)"),
              std::string::npos);
  }
}

TEST(SpeakerAttributionGuards, AttendeesThroughTheSpeakerMap) {
  const auto trimmed = [](std::string_view s) -> std::optional<std::string> {
    while (s.starts_with(' ')) s.remove_prefix(1);
    while (s.ends_with(' ')) s.remove_suffix(1);
    return std::string(s);
  };
  const std::vector<SpeakerAttribution> map = {attributed("SPEAKER_1", "Lee Park", "llm")};
  EXPECT_EQ(normalize_attendees_with_speaker_map({"Dana", "dana ", "SPEAKER_3", "speaker 1", "Speaker 4 (Kim)"}, map,
                                                 trimmed),
            (std::vector<std::string>{"Dana", "Lee Park", "Kim"}));
}

TEST(SpeakerAttributionGuards, RelabelSpeakerReference) {
  const std::map<std::string, std::string> none;
  const std::map<std::string, std::string> mapped = {{"SPEAKER_2", "Dana Reyes"}};
  EXPECT_EQ(relabel_speaker_reference("Speaker 2 (Dana)", none), Relabelled(std::string("Dana")));
  EXPECT_EQ(relabel_speaker_reference("Speaker 2 (Dana)", mapped), Relabelled(std::string("Dana Reyes (Dana)")));
  EXPECT_EQ(relabel_speaker_reference("Dana", mapped), Relabelled(NotAReference{}));
  EXPECT_EQ(relabel_speaker_reference("speaker_4", mapped), Relabelled(Unassigned{}));
}

TEST(SpeakerAttributionGuards, LabelsAndSources) {
  EXPECT_EQ(rendered_speaker_labels("[SPEAKER_1 0:00] a\r\n[Dana 0:01] b\n[0:02] c\n[SPEAKER_1 0:03] d\nplain\n"),
            (std::vector<std::string>{"SPEAKER_1", "Dana"}));
  EXPECT_TRUE(line_has_speaker_reference("[SPEAKER_2 0:01] hi"));
  EXPECT_FALSE(line_has_speaker_reference("[Dana 0:01] hi"));
  EXPECT_FALSE(line_has_speaker_reference("[0:01] hi"));
  EXPECT_EQ(recording_source_label("/x/native-captures/a.mov", "given"), "native-call");
  EXPECT_EQ(recording_source_label("/x/a.mov", "given"), "given");
  EXPECT_EQ(recording_source_label("/x/a.WAV", std::nullopt), "cpal");
  EXPECT_EQ(recording_source_label("/x/a.m4a", std::nullopt), "unknown");
}

}  // namespace
}  // namespace orvane::pipeline
