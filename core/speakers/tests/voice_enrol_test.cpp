#include "orvane/speakers/voice_enrol.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "orvane/base/util/files.hpp"
#include "orvane/speakers/diarize_embedding.hpp"
#include "orvane/speakers/speaker_setup.hpp"
#include "orvane/speakers/voice_sidecar.hpp"
#include "orvane/test_support/env.hpp"
#include "pcm16_wav.hpp"

namespace orvane::speakers::voice {
namespace {

namespace fs = std::filesystem;

std::vector<float> tone(double seconds, double rate = 16000, float level = 0.1f) {
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  // Its loudness moves three times a second, as speech does; a steady tone would
  // leave nothing once each feature bin's mean is removed.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    s[i] = level * static_cast<float>((0.9 + 0.1 * std::sin(2 * M_PI * 3 * t)) * std::sin(2 * M_PI * 300 * t));
  }
  return s;
}

const ClipRejectionKind* rejection(const VoiceResult<SoloEmbedding>& r) {
  if (r) return nullptr;
  const auto* c = std::get_if<VoiceError::ClipRejected>(&r.error().value);
  return c ? &c->kind : nullptr;
}

TEST(Enrolment, RejectionsSayWhatToFix) {
  const config::DiarizationConfig config;
  auto silence = embed_solo_samples(std::vector<float>(16000 * 6, 0.0f), config);
  ASSERT_NE(rejection(silence), nullptr);
  EXPECT_EQ(*rejection(silence), ClipRejectionKind::TooQuiet);
  EXPECT_TRUE(silence.error().text().starts_with("voice clip rejected: microphone captured no usable signal (peak level 0/100)"))
      << silence.error().text();

  // 248 voiced frames of 20 ms are 4.96 s: shown rounded, the minimum without decimals.
  std::vector<float> short_speech = tone(248 * 320 / 16000.0);
  short_speech.resize(short_speech.size() + 100 * 320, 0.0f);
  auto too_short = embed_solo_samples(short_speech, config);
  EXPECT_EQ(too_short.error().text(), "voice clip rejected: only 5.0s of speech was detected; speak for at least 5s");
}

class EnrolmentWithModel : public ::testing::Test {
 protected:
  EnrolmentWithModel() {
    fs::copy_file(fs::path(PELLUM_ONNX_TEST_MODELS) / "band-embedding.onnx", dir / "wespeaker_en_voxceleb_CAM++.onnx");
    config.model_path = dir.path();
  }
  orvane::test_support::TempDir dir;
  config::DiarizationConfig config;
};

void write_wav(const fs::path& path, const std::vector<float>& samples, std::uint16_t channels, std::uint32_t rate) {
  orvane::test_support::write_pcm16_wav(path, samples, channels, rate);
}

TEST_F(EnrolmentWithModel, ClipsOfAnyRateGiveTheSameVoiceprint) {
  write_wav(dir / "mono.wav", tone(10), 1, 16000);
  write_wav(dir / "stereo.wav", tone(10, 44100), 2, 44100);
  auto mono = embed_solo_clip(dir / "mono.wav", config);
  auto stereo = embed_solo_clip(dir / "stereo.wav", config);
  ASSERT_TRUE(mono.has_value()) << mono.error().text();
  ASSERT_TRUE(stereo.has_value()) << stereo.error().text();
  EXPECT_EQ(mono->dimension, 80u);
  EXPECT_EQ(mono->window_count, 5u);
  EXPECT_EQ(mono->model_id, "wespeaker_en_voxceleb_CAM++_v0.3");
  // The hand-set model is crude about the interpolation's faint high bands.
  EXPECT_GT(speakers::diarize::cosine_similarity(mono->embedding, stereo->embedding), 0.9f);
  EXPECT_TRUE(mono->quality_json().starts_with("{\"snr\":"));
  EXPECT_EQ(embed_solo_clip(dir / "missing.wav", config).error().text().rfind("could not read WAV: ", 0), 0u);

  std::vector<float> clipped = tone(6, 16000, 2.0f);
  for (float& x : clipped) x = std::clamp(x, -1.0f, 1.0f);
  auto loud = embed_solo_samples(clipped, config);
  ASSERT_NE(rejection(loud), nullptr) << loud.error().text();
  EXPECT_EQ(*rejection(loud), ClipRejectionKind::TooNoisy);
}

ActiveVoiceProfile profile(std::string slug, std::vector<float> e, std::string model = "m") {
  const std::size_t dim = e.size();
  return {slug, std::move(model), slug + "-name", std::move(e), dim, 1};
}

TEST(Matching, WinnersTiesAndThresholds) {
  const std::vector<float> q = {1, 0};
  EXPECT_EQ(match_active_profiles(q, "m", {}, 0.65f).reason, "no compatible active voice profiles");
  const std::vector<ActiveVoiceProfile> other = {profile("a", {1, 0}, "x"), profile("b", {1, 0, 0})};
  EXPECT_FALSE(match_active_profiles(q, "m", other, 0.65f).winner_slug.has_value());

  const std::vector<ActiveVoiceProfile> tie = {profile("ada", {1, 1}), profile("bo", {1, 1})};
  auto m = match_active_profiles(q, "m", tie, std::sqrt(0.5f));
  EXPECT_EQ(m.winner_slug, "ada");
  EXPECT_EQ(m.margin, 0.0f);
  EXPECT_TRUE(m.accepted);  // equal to the threshold
  EXPECT_EQ(m.reason, "matched above the configured threshold");
  EXPECT_FALSE(match_active_profiles(q, "m", tie, 0.9f).accepted);
}

TEST(EmbeddingsSidecar, PathsAndLayouts) {
  EXPECT_EQ(meeting_embeddings_sidecar_path("meetings/x.md.md"), fs::path("meetings/.x.embeddings"));
  EXPECT_EQ(meeting_embeddings_sidecar_path("note.md"), fs::path("./.note.embeddings"));
  orvane::test_support::TempDir dir;
  const fs::path note = dir / "weekly.md";
  std::map<std::string, std::vector<speakers::diarize::SpeechEmbedding>> speech;
  speech["SPEAKER_2"] = {{{1}, 2.0, 3.0}, {{1}, 2.0, 4.5}};
  save_meeting_embeddings(note, "model", {{"SPEAKER_2", {1, 2}}, {"SPEAKER_10", {3}}}, speech);
  const fs::path sidecar = dir / ".weekly.embeddings";
  const std::string bytes = base::util::read_file(sidecar).value();
  EXPECT_LT(bytes.find("SPEAKER_10"), bytes.find("SPEAKER_2"));
  struct stat st {};
  ASSERT_EQ(::stat(sidecar.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = load_meeting_embeddings_for_note(note);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->schema_version, 2u);
  EXPECT_EQ(loaded->embedding_dimension, 1u);  // SPEAKER_10 sorts first
  EXPECT_DOUBLE_EQ(loaded->speakers.at("SPEAKER_2").speech_seconds, 7.5);
  EXPECT_EQ(loaded->speakers.at("SPEAKER_2").segment_count, 2u);

  // No embeddings, or a write that fails: the earlier file stays as it was.
  save_meeting_embeddings(note, "model", {}, {});
  seams::fail_sidecar_writes() = true;
  save_meeting_embeddings(note, "other", {{"SPEAKER_1", {9}}}, {});
  seams::fail_sidecar_writes() = false;
  EXPECT_EQ(base::util::read_file(sidecar).value(), bytes);

  std::ofstream(sidecar, std::ios::trunc) << R"({"SPEAKER_0":[1,2,3]})";
  EXPECT_EQ(load_meeting_embeddings_for_note(note)->embedding_model_id, "unknown");
  std::ofstream(sidecar, std::ios::trunc) << "{broken";
  EXPECT_FALSE(load_meeting_embeddings_for_note(note).has_value());
}

TEST(SpeakerSetup, States) {
  orvane::test_support::TempDir dir;
  config::DiarizationConfig config;
  config.model_path = dir.path();
  const auto at = [&](const char* name, std::uintmax_t size) {
    { std::ofstream(dir / name).put('x'); }
    fs::resize_file(dir / name, size);
  };
  EXPECT_EQ(speakers::speaker_setup::status(config).status, "models-missing");
  at("segmentation-3.0.onnx", 1 << 20);
  at("real.onnx", 1 << 20);
  fs::create_symlink(dir / "real.onnx", dir / "wespeaker_en_voxceleb_CAM++.onnx");
  EXPECT_EQ(speakers::speaker_setup::status(config).status, "models-missing");
  fs::remove(dir / "wespeaker_en_voxceleb_CAM++.onnx");
  at("wespeaker_en_voxceleb_CAM++.onnx", (1 << 20) - 1);
  EXPECT_EQ(speakers::speaker_setup::status(config).status, "models-missing");
  at("wespeaker_en_voxceleb_CAM++.onnx", 1 << 20);
  const auto ready = speakers::speaker_setup::status(config);
  EXPECT_EQ(ready.status, "ready");
  EXPECT_TRUE(ready.available && ready.can_confirm_names);
  const std::pair<const char*, const char*> engines[] = {
      {"onnx", "ready"}, {"none", "disabled"}, {"pyannote", "unverified"}, {"AUTO", "unsupported"}};
  for (const auto& [engine, want] : engines) {
    config.engine = engine;
    EXPECT_EQ(speakers::speaker_setup::status(config).status, want) << engine;
  }
}

}  // namespace
}  // namespace orvane::speakers::voice
