// The speech sections read from and written to TOML: [transcription], [diarization]
// and [voice], with the auto/on/off and enumerated forms their keys hold.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "auto_on_off.hpp"
#include "orvane/config/transcription_sections.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/toml_section.hpp"

namespace orvane::config {
namespace {

using test_support::expect_round_trip;
using test_support::read_failure;
using test_support::read_section;
using test_support::written;

// The model folders default to the data directory; point it somewhere known.
class SpeechSections : public ::testing::Test {
 protected:
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", "/srv/pellum-data"};
};

// The line a key is written as, or "" when it is left out.
std::string line_of(const std::string& text, std::string_view key) {
  std::string prefix = "\n" + std::string(key) + " = ";
  auto at = text.find(prefix);
  if (at == std::string::npos) return "";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST_F(SpeechSections, EmptyTranscriptionTableTakesDefaults) {
  auto r = read_section<TranscriptionConfig>("[transcription]\n", "transcription");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, TranscriptionConfig{});
  EXPECT_EQ(r->model_path, "/srv/pellum-data/models");
  EXPECT_TRUE(r->auto_languages_default_migrated);
  // Neither `noise_reduction` nor the absent `language` and auto sidecar are written.
  EXPECT_EQ(written(*r, "transcription"),
            "[transcription]\n"
            "engine = \"auto\"\n"
            "model = \"small\"\n"
            "model_path = \"/srv/pellum-data/models\"\n"
            "min_words = 3\n"
            "vad_model = \"silero-v6.2.0\"\n"
            "vad_engine = \"whisper-silero\"\n"
            "compressed_decode_fallback = true\n"
            "parakeet_binary = \"parakeet\"\n"
            "parakeet_model = \"tdt-600m\"\n"
            "sherpa_model_dir = \"\"\n"
            "parakeet_boost_limit = 0\n"
            "parakeet_boost_score = 2.0\n"
            "parakeet_fp16 = false\n"
            "parakeet_fp16_blacklist_reset = false\n"
            "parakeet_vocab = \"tdt-600m.tokenizer.vocab\"\n"
            "partial_max_secs = 30\n"
            "name_correction = \"off\"\n"
            "apple_speech_shadow = false\n"
            "auto_languages = []\n"
            "auto_languages_default_migrated = true\n");
}

TEST_F(SpeechSections, ParakeetSidecarForms) {
  struct Case {
    std::string value;
    AutoOnOff setting;
    std::string saved;  // the written line, "" when the key is left out
  };
  const Case cases[] = {
      {"true", AutoOnOff::On, "parakeet_sidecar_enabled = true"},
      {"false", AutoOnOff::Auto, ""},  // a boolean false is auto, not off
      {"\"off\"", AutoOnOff::Off, "parakeet_sidecar_enabled = \"off\""},
      {"\"Off\"", AutoOnOff::Off, "parakeet_sidecar_enabled = \"off\""},
      {"\"False\"", AutoOnOff::Off, "parakeet_sidecar_enabled = \"off\""},
      {"\" ON \"", AutoOnOff::On, "parakeet_sidecar_enabled = true"},
      {"'true'", AutoOnOff::On, "parakeet_sidecar_enabled = true"},
      {"\"\\u00a0on\\u3000\"", AutoOnOff::On, "parakeet_sidecar_enabled = true"},
      {"\"AUTO\"", AutoOnOff::Auto, ""},
      {"\"\"", AutoOnOff::Auto, ""},
      {"\"  \"", AutoOnOff::Auto, ""},
  };
  for (const auto& c : cases) {
    std::string text = "[transcription]\nparakeet_sidecar_enabled = " + c.value + "\n";
    auto doc = toml::parse(text);
    ASSERT_TRUE(doc) << c.value;
    auto setting = parse_auto_on_off(*doc["transcription"]["parakeet_sidecar_enabled"].node());
    ASSERT_TRUE(setting) << c.value << ": " << setting.error().message;
    EXPECT_EQ(*setting, c.setting) << c.value;

    auto r = read_section<TranscriptionConfig>(text, "transcription");
    ASSERT_TRUE(r) << c.value;
    std::string saved = written(*r, "transcription");
    EXPECT_EQ(line_of(saved, "parakeet_sidecar_enabled"), c.saved) << c.value;
    // In record order: after parakeet_fp16, before the blacklist reset.
    if (!c.saved.empty()) {
      EXPECT_NE(saved.find("parakeet_fp16 = false\n" + c.saved + "\nparakeet_fp16_blacklist_reset"),
                std::string::npos)
          << saved;
    }
    expect_round_trip(*r, "transcription");
  }
}

TEST_F(SpeechSections, ParakeetSidecarRefusals) {
  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"\"maybe\"", "unknown parakeet_sidecar_enabled 'maybe'. Valid: auto, on, off"},
      {"\" YES \"", "unknown parakeet_sidecar_enabled 'yes'. Valid: auto, on, off"},
      {"1", "data did not match any variant of untagged enum Raw"},
      {"1.0", "data did not match any variant of untagged enum Raw"},
      {"[true]", "data did not match any variant of untagged enum Raw"},
      {"{ on = {} }", "data did not match any variant of untagged enum Raw"},
      {"2024-05-01", "data did not match any variant of untagged enum Raw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_failure<TranscriptionConfig>("[transcription]\nparakeet_sidecar_enabled = " + c.value + "\n",
                                                "transcription"),
              c.error + " at parakeet_sidecar_enabled");
  }
}

TEST_F(SpeechSections, NameCorrectionForms) {
  auto r = read_section<TranscriptionConfig>("[transcription]\nname_correction = \"conservative\"\n", "transcription");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name_correction, NameCorrectionMode::Conservative);
  EXPECT_EQ(line_of(written(*r, "transcription"), "name_correction"), "name_correction = \"conservative\"");

  auto inline_form =
      read_section<TranscriptionConfig>("[transcription]\nname_correction = { conservative = {} }\n", "transcription");
  ASSERT_TRUE(inline_form);
  EXPECT_EQ(inline_form->name_correction, NameCorrectionMode::Conservative);

  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"\"Conservative\"", "unknown variant `Conservative`, expected `off` or `conservative`"},
      {"\"aggressive\"", "unknown variant `aggressive`, expected `off` or `conservative`"},
      {"false", "wanted string or table"},
      {"{}", "wanted exactly 1 element, found 0 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_failure<TranscriptionConfig>("[transcription]\nname_correction = " + c.value + "\n",
                                                "transcription"),
              c.error + " at name_correction");
  }
}

TEST_F(SpeechSections, TranscriptionKeysKeptOrDropped) {
  auto r = read_section<TranscriptionConfig>(
      "[transcription]\nnoise_reduction = true\nlanguage = \"\"\nfoo = 1\nModel = \"large\"\n", "transcription");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->noise_reduction);  // kept in memory only
  EXPECT_EQ(r->language, std::optional<std::string>(""));
  EXPECT_EQ(r->model, "small");
  std::string saved = written(*r, "transcription");
  EXPECT_EQ(line_of(saved, "noise_reduction"), "");
  EXPECT_EQ(line_of(saved, "language"), "language = \"\"");
  EXPECT_NE(saved.find("min_words = 3\nlanguage = \"\"\nvad_model"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("foo"), std::string::npos);
}

TEST_F(SpeechSections, WrongValuesFailTheRead) {
  struct Case {
    std::string table, line, error;
  };
  const Case cases[] = {
      {"transcription", "min_words = 2.5", "invalid type: floating point `2.5`, expected usize at min_words"},
      {"transcription", "min_words = -1", "invalid value: integer `-1`, expected usize at min_words"},
      {"transcription", "parakeet_boost_limit = \"4\"",
       "invalid type: string \"4\", expected usize at parakeet_boost_limit"},
      {"transcription", "partial_max_secs = 4294967296",
       "invalid value: integer `4294967296`, expected u32 at partial_max_secs"},
      {"transcription", "model_path = 1", "invalid type: integer `1`, expected path string at model_path"},
      {"transcription", "language = 1", "invalid type: integer `1`, expected a string at language"},
      {"transcription", "parakeet_boost_score = \"2\"",
       "invalid type: string \"2\", expected f32 at parakeet_boost_score"},
      {"transcription", "parakeet_fp16 = 0", "invalid type: integer `0`, expected a boolean at parakeet_fp16"},
      {"transcription", "auto_languages = \"en\"",
       "invalid type: string \"en\", expected a sequence at auto_languages"},
      {"transcription", "auto_languages = [\"en\", 1]",
       "invalid type: integer `1`, expected a string at auto_languages"},
      {"diarization", "threshold = true", "invalid type: boolean `true`, expected f32 at threshold"},
      {"diarization", "model_path = []", "invalid type: sequence, expected path string at model_path"},
      {"voice", "candidate_retention_days = -1",
       "invalid value: integer `-1`, expected u32 at candidate_retention_days"},
      {"voice", "match_threshold = \"high\"", "invalid type: string \"high\", expected f32 at match_threshold"},
      {"voice", "enabled = \"yes\"", "invalid type: string \"yes\", expected a boolean at enabled"},
      {"transcription", "", "invalid type: integer `5`, expected struct TranscriptionConfig at "},
      {"diarization", "", "invalid type: integer `5`, expected struct DiarizationConfig at "},
      {"voice", "", "invalid type: integer `5`, expected struct VoiceConfig at "},
  };
  for (const auto& c : cases) {
    std::string text = c.line.empty() ? c.table + " = 5\n" : "[" + c.table + "]\n" + c.line + "\n";
    std::string got = c.table == "transcription" ? read_failure<TranscriptionConfig>(text, c.table)
                      : c.table == "diarization" ? read_failure<DiarizationConfig>(text, c.table)
                                                 : read_failure<VoiceConfig>(text, c.table);
    EXPECT_EQ(got, c.error) << text;
  }
}

TEST_F(SpeechSections, TranscriptionRoundTrip) {
  TranscriptionConfig t;
  t.engine = "parakeet";
  t.model = "large-v3-turbo";
  t.model_path = "/models/whisper";
  t.min_words = 0;
  t.language = "es";
  t.vad_model = "";
  t.vad_engine = "energy";
  t.compressed_decode_fallback = false;
  t.parakeet_binary = "/opt/parakeet/bin/parakeet";
  t.parakeet_model = "tdt-1.1b";
  t.sherpa_model_dir = "/models/sherpa";
  t.parakeet_boost_limit = 100;
  t.parakeet_boost_score = 1.5f;
  t.parakeet_fp16 = true;
  t.parakeet_sidecar_enabled = false;
  t.parakeet_fp16_blacklist_reset = true;
  t.parakeet_vocab = "vocab.txt";
  t.partial_max_secs = 4294967295u;
  t.name_correction = NameCorrectionMode::Conservative;
  t.apple_speech_shadow = true;
  t.auto_languages = {"en", "es"};
  t.auto_languages_default_migrated = false;
  expect_round_trip(t, "transcription");
}

TEST_F(SpeechSections, DiarizationDefaultsAndFloats) {
  auto r = read_section<DiarizationConfig>("[diarization]\n", "diarization");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, DiarizationConfig{});
  EXPECT_EQ(written(*r, "diarization"),
            "[diarization]\n"
            "engine = \"auto\"\n"
            "model_path = \"/srv/pellum-data/models/diarization\"\n"
            "model = \"legacy\"\n"
            "threshold = 0.4\n"
            "embedding_model = \"cam++\"\n"
            "stem_correlation_threshold = 0.85\n");

  auto whole = read_section<DiarizationConfig>("[diarization]\nthreshold = 1\nunknown = [1, 2]\n", "diarization");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->threshold, 1.0f);
  EXPECT_EQ(line_of(written(*whole, "diarization"), "threshold"), "threshold = 1.0");

  DiarizationConfig d;
  d.engine = "pyannote";
  d.model_path = "relative/models";
  d.model = "community-1";
  d.threshold = -0.3f;  // not range-checked
  d.embedding_model = "wespeaker";
  d.stem_correlation_threshold = 0.1f;
  expect_round_trip(d, "diarization");
}

TEST_F(SpeechSections, VoiceDefaultsAndRoundTrip) {
  auto r = read_section<VoiceConfig>("voice = {}\n", "voice");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, VoiceConfig{});
  EXPECT_EQ(written(*r, "voice"),
            "[voice]\n"
            "enabled = true\n"
            "match_threshold = 0.65\n"
            "store_meeting_embeddings = true\n"
            "passive_candidate_capture = false\n"
            "candidate_retention_days = 30\n"
            "restricted_meetings_eligible = false\n"
            "retain_non_self_embeddings = false\n"
            "passive_enrollment = false\n");
  expect_round_trip(VoiceConfig{false, 0.8f, false, true, 0, true, true, true}, "voice");
}

// An enumeration's words: exact, as a string or a one-key table.
TEST(EnumForms, ReadByExactWord) {
  struct Case {
    std::string value;
    std::optional<NameCorrectionMode> want;
    std::string error;
  };
  const Case cases[] = {
      {"\"off\"", NameCorrectionMode::Off, ""},
      {"\"conservative\"", NameCorrectionMode::Conservative, ""},
      {"{ conservative = {} }", NameCorrectionMode::Conservative, ""},
      {"\"Off\"", std::nullopt, "unknown variant `Off`, expected `off` or `conservative`"},
      {"3", std::nullopt, "wanted string or table"},
  };
  for (const auto& c : cases) {
    auto doc = toml::parse("priority = " + c.value + "\n");
    ASSERT_TRUE(doc) << c.value;
    auto r = schema::Codec<NameCorrectionMode>::read(*doc["priority"].node());
    if (c.want) {
      ASSERT_TRUE(r) << c.value << ": " << r.error().message;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  EXPECT_EQ(schema::enum_form(NameCorrectionMode::Conservative), "conservative");
}

}  // namespace
}  // namespace orvane::config
