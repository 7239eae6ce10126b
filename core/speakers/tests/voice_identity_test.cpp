#include "orvane/speakers/voice_identity.hpp"

#include <fstream>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/note/evidence.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/voice_sidecar.hpp"
#include "orvane/test_support/env.hpp"
#include "voice_identity_seam.hpp"

namespace orvane::speakers::voice_identity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using note::markdown::AttributionConfidence;
using note::markdown::SpeakerAttribution;

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

speakers::overlays::SpeakerConfirmation confirmation(std::string label, std::string name) {
  speakers::overlays::SpeakerConfirmation c;
  c.speaker_label = std::move(label);
  c.name = std::move(name);
  return c;
}

class VoiceIdentity : public ::testing::Test {
 protected:
  storage::sqlite::Connection open() {
    auto db = voice::open_db_at(dir / "voices.db");
    EXPECT_TRUE(db.has_value()) << db.error().text();
    return std::move(*db);
  }
  std::int64_t count(storage::sqlite::Connection& db, const std::string& where) {
    auto q = db.prepare("SELECT COUNT(*) FROM voice_samples WHERE " + where);
    EXPECT_TRUE(q && q->step().value_or(false));
    return q->column_int64(0);
  }
  std::string model() const { return std::string(speakers::diarize::embedding_model_for_config(config.diarization).model_id); }

  // A note whose speaker map confirms SPEAKER_1 as Ada and names SPEAKER_2 only by a
  // model, with its embeddings sidecar.
  fs::path meeting(const std::string& extra_frontmatter = "", std::optional<std::string> model_id = std::nullopt,
                   double seconds = 12.0) {
    const fs::path note = dir / "2026-01-05 Planning.md";
    write_file(note, "---\ntitle: Planning\ntype: meeting\ndate: 2026-01-05T10:00:00+01:00\n" + extra_frontmatter +
                         "speaker_map:\n"
                         "- speaker_label: SPEAKER_1\n  name: ' Ada Lovelace '\n  confidence: high\n  source: manual\n"
                         "- speaker_label: SPEAKER_2\n  name: Bob\n  confidence: medium\n  source: llm\n"
                         "- speaker_label: SPEAKER_3\n  name: '  '\n  confidence: high\n  source: manual\n"
                         "---\n\n[SPEAKER_1 0:01] Hello.\n");
    write_file(voice::meeting_embeddings_sidecar_path(note),
               fmt::format(R"({{"schema_version":1,"embedding_model_id":"{}","embedding_dimension":2,)"
                           R"("normalization":"l2","speakers":{{"SPEAKER_1":{{"embedding":[0.6,0.8],)"
                           R"("speech_seconds":{},"segment_count":3}},"SPEAKER_2":{{"embedding":[1,0],)"
                           R"("speech_seconds":30,"segment_count":4}}}}}})",
                           model_id.value_or(model()), seconds));
    return note;
  }
  SelfSample self_sample(std::vector<float> e) const { return {std::move(e), model(), 11.5, 4, R"({"snr":20})"}; }

  orvane::test_support::TempDir dir;
  config::Config config;
};

TEST_F(VoiceIdentity, SelfIdentity) {
  EXPECT_EQ(self_identity(config), (SelfIdentity{"You", "you"}));
  config.identity.name = "  ";
  EXPECT_EQ(self_identity(config).name, "You");
  config.identity.name = " Mara Lind ";
  EXPECT_EQ(self_identity(config), (SelfIdentity{"Mara Lind", "mara-lind"}));
}

TEST_F(VoiceIdentity, EnrolStatusAndForget) {
  auto db = open();
  auto status = self_voice_status(db, config);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_FALSE(status->enrolled);
  EXPECT_EQ(status->model_id, model());
  EXPECT_FALSE(status->enrolled_at);

  ASSERT_TRUE(store_self_sample(db, config, self_sample({1, 0})));
  ASSERT_TRUE(store_self_sample(db, config, self_sample({0, 1})));
  EXPECT_EQ(count(db, "is_self = 1"), 1);
  EXPECT_EQ(count(db, "capture_source = 'desktop-self-enrollment' AND trust_class = 'manual' AND quality_json = "
                      "'{\"snr\":20}' AND meeting_path IS NULL"),
            1);
  status = self_voice_status(db, config);
  EXPECT_TRUE(status->enrolled);
  EXPECT_EQ(status->speech_seconds, 11.5);
  EXPECT_TRUE(status->enrolled_at);

  // Enrolled under another name once: forgetting removes every slug ever stored as self.
  config.identity.name = "Mara";
  ASSERT_TRUE(store_self_sample(db, config, self_sample({1, 1})));
  EXPECT_EQ(count(db, "is_self = 1"), 2);
  const auto removed = forget_self_voice(db, config);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(count(db, "1"), 0);
  EXPECT_FALSE(self_voice_status(db, config)->enrolled);
}

TEST_F(VoiceIdentity, AFailedInsertKeepsTheEnrolmentYouHad) {
  auto db = open();
  ASSERT_TRUE(store_self_sample(db, config, self_sample({1, 0})));
  ASSERT_TRUE(db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON voice_samples "
                      "BEGIN SELECT RAISE(ABORT, 'disk refused'); END;"));
  const auto stored = store_self_sample(db, config, self_sample({0, 1}));
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().text().find("disk refused"), std::string::npos);
  EXPECT_EQ(count(db, "is_self = 1"), 1);
  auto profiles = voice::list_active_profiles(db, model());
  ASSERT_TRUE(profiles);
  ASSERT_EQ(profiles->size(), 1u);
  EXPECT_EQ((*profiles)[0].embedding, (std::vector<float>{1, 0}));
}

TEST_F(VoiceIdentity, EffectiveSpeakerMapAndConfirmations) {
  const fs::path note = meeting();
  EXPECT_EQ(effective_speaker_map(note).size(), 3u);
  EXPECT_TRUE(effective_speaker_map(dir / "missing.md").empty());

  // Laid by the rule every reader follows: only the names that stand on the note's bytes.
  const ConfirmationLoader confirmed = [](const fs::path& store, const fs::path&, std::string_view bytes) {
    EXPECT_EQ(store.filename(), "overlays.db");
    std::vector<speakers::overlays::SpeakerConfirmation> out{confirmation("SPEAKER_2", "Bea"), confirmation("SPEAKER_9", "Cy"),
                                                             confirmation("SPEAKER_1", "Set aside")};
    out[0].source_sha256 = out[1].source_sha256 = note::evidence::evidence_hash(bytes);
    out[2].source_sha256 = note::evidence::evidence_hash("another version");
    return out;
  };
  const auto map = effective_speaker_map(note, confirmed);
  ASSERT_EQ(map.size(), 4u);
  EXPECT_NE(map[0].name, "Set aside");
  EXPECT_EQ(map[1], (SpeakerAttribution{"SPEAKER_2", "Bea", AttributionConfidence::High, "manual"}));
  EXPECT_EQ(map[3], (SpeakerAttribution{"SPEAKER_9", "Cy", AttributionConfidence::High, "manual"}));
  const ConfirmationLoader broken = [](const fs::path&, const fs::path&, std::string_view) {
    return std::expected<std::vector<speakers::overlays::SpeakerConfirmation>, speakers::overlays::ConfirmationError>(
        std::unexpected(speakers::overlays::ConfirmationError::Failed{"locked"}));
  };
  EXPECT_EQ(effective_speaker_map(note, broken), effective_speaker_map(note));
}

TEST(SpeakerConfirmations, OnlyTheFirstEntryOfALabelChanges) {
  std::vector<SpeakerAttribution> map = {{"A", "x", AttributionConfidence::Low, "llm"},
                                         {"A", "y", AttributionConfidence::Low, "llm"}};
  const std::vector<speakers::overlays::SpeakerConfirmation> confirmations = {confirmation("A", "Ada"),
                                                                    confirmation("a", "Al")};
  speakers::overlays::apply_speaker_confirmations(map, confirmations);
  EXPECT_EQ(map, (std::vector<SpeakerAttribution>{{"A", "Ada", AttributionConfidence::High, "manual"},
                                                  {"A", "y", AttributionConfidence::Low, "llm"},
                                                  {"a", "Al", AttributionConfidence::High, "manual"}}));
}

TEST_F(VoiceIdentity, RememberingAConfirmedSpeaker) {
  auto db = open();
  const fs::path note = meeting();
  auto first = remember_meeting_speaker(db, config, note, "SPEAKER_1");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, RememberOutcome(Remembered{"Ada Lovelace", "ada-lovelace", false}));
  EXPECT_EQ(*remember_meeting_speaker(db, config, note, "SPEAKER_1"),
            RememberOutcome(Remembered{"Ada Lovelace", "ada-lovelace", true}));
  EXPECT_EQ(count(db, "1"), 1);
  EXPECT_EQ(count(db, "trust_class = 'manually_confirmed' AND capture_source = 'transcript-remember' AND "
                      "sidecar_speaker = 'SPEAKER_1' AND meeting_title = 'Planning' AND is_self = 0 AND "
                      "segment_count = 3 AND speech_seconds = 12.0"),
            1);
  EXPECT_EQ(*meeting_speaker_voices(db, note),
            (std::vector<MeetingSpeakerVoice>{{"SPEAKER_1", "ada-lovelace", "manually_confirmed"}}));

  const auto voices = list_remembered_voices(db, config);
  ASSERT_TRUE(voices) << voices.error().text();
  ASSERT_EQ(voices->size(), 1u);
  EXPECT_EQ((*voices)[0].person_slug, "ada-lovelace");
  EXPECT_EQ((*voices)[0].meeting_title, "Planning");
  EXPECT_EQ((*voices)[0].sample_count, 1);
  // Your own voice is not among the remembered ones.
  ASSERT_TRUE(store_self_sample(db, config, self_sample({1, 0})));
  EXPECT_EQ(list_remembered_voices(db, config)->size(), 1u);
}

TEST_F(VoiceIdentity, SpeakersThatAreNotRemembered) {
  const struct {
    const char* what;
    std::string frontmatter;
    std::optional<std::string> model;
    double seconds;
    std::string label;
    bool eligible;
    RememberOutcome outcome;
  } cases[] = {
      {"named by a model only", "", std::nullopt, 12, "SPEAKER_2", false, RememberSkip::NotConfirmed},
      {"confirmed with a blank name", "", std::nullopt, 12, "SPEAKER_3", false, RememberSkip::NotConfirmed},
      {"label not in the map", "", std::nullopt, 12, "SPEAKER_7", false, RememberSkip::NotConfirmed},
      {"restricted note", "sensitivity: restricted\n", std::nullopt, 12, "SPEAKER_1", false, RememberSkip::Restricted},
      {"embeddings of an unknown model", "", "unknown", 12, "SPEAKER_1", false, RememberSkip::NoVoiceData},
      {"embeddings of another model", "", "another-model", 12, "SPEAKER_1", false, RememberSkip::DifferentModel},
      {"4.9 s of speech", "", std::nullopt, 4.9, "SPEAKER_1", false, RememberSkip::TooLittleSpeech},
      {"5.0 s of speech", "", std::nullopt, 5.0, "SPEAKER_1", false, Remembered{"Ada Lovelace", "ada-lovelace", false}},
      {"restricted note with permission", "sensitivity: restricted\n", std::nullopt, 12, "SPEAKER_1", true,
       Remembered{"Ada Lovelace", "ada-lovelace", false}},
  };
  for (const auto& c : cases) {
    orvane::test_support::TempDir case_dir;
    auto db = voice::open_db_at(case_dir / "voices.db");
    ASSERT_TRUE(db);
    config.voice.restricted_meetings_eligible = c.eligible;
    const fs::path note = meeting(c.frontmatter, c.model, c.seconds);
    const auto outcome = remember_meeting_speaker(*db, config, note, c.label);
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().text();
    EXPECT_EQ(*outcome, c.outcome) << c.what;
    EXPECT_EQ(count(*db, "1"), std::holds_alternative<Remembered>(c.outcome) ? 1 : 0) << c.what;
  }
  auto db = open();
  fs::remove(voice::meeting_embeddings_sidecar_path(meeting()));
  EXPECT_EQ(*remember_meeting_speaker(db, config, dir / "2026-01-05 Planning.md", "SPEAKER_1"),
            RememberOutcome(RememberSkip::NoVoiceData));
  EXPECT_EQ(*remember_meeting_speaker(db, config, dir / "missing.md", "SPEAKER_1"),
            RememberOutcome(RememberSkip::Restricted));
}

TEST_F(VoiceIdentity, TwoCallersAtOnceRememberOnce) {
  const fs::path note = meeting();
  const auto map = effective_speaker_map(note);
  { auto created = open(); }
  std::latch checked(1);
  std::optional<voice::VoiceResult<RememberOutcome>> first, second;
  std::thread slow([&] {
    auto db = open();
    const VoiceIdentitySeam::ScopedHook hook([&](std::string_view point) {
      if (point != "speaker sample checked") return;
      checked.count_down();
      std::this_thread::sleep_for(300ms);  // the other caller looks now
    });
    first = remember_meeting_speaker_with(db, config, note, "SPEAKER_1", map);
  });
  std::thread fast([&] {
    auto db = open();
    checked.wait();
    second = remember_meeting_speaker_with(db, config, note, "SPEAKER_1", map);
  });
  slow.join();
  fast.join();
  ASSERT_TRUE(*first && *second);
  EXPECT_EQ(**first, RememberOutcome(Remembered{"Ada Lovelace", "ada-lovelace", false}));
  EXPECT_EQ(**second, RememberOutcome(Remembered{"Ada Lovelace", "ada-lovelace", true}));
  auto db = open();
  EXPECT_EQ(count(db, "1"), 1);
}

}  // namespace
}  // namespace orvane::speakers::voice_identity
