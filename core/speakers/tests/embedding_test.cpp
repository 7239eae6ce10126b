#include "embedding.hpp"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "fbank.hpp"
#include "onnx_session.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::speakers::diarize {
namespace {

using namespace std::chrono_literals;

std::filesystem::path model(const std::string& name) { return std::filesystem::path(PELLUM_ONNX_TEST_MODELS) / name; }

constexpr EmbeddingModelSpec campp{"wespeaker_en_voxceleb_CAM++.onnx", "id", "feats", "embs", false};
constexpr EmbeddingModelSpec community{"embedding-community-1.onnx", "id", "fbank_features", "embeddings", true};

// Golden values from torchaudio's Kaldi-compliance fbank (scripts/make-fbank-golden).
TEST(Fbank, MatchesKaldiGolden) {
  std::ifstream in(std::string(PELLUM_FIXTURES_DIR) + "/fbank-golden.txt");
  std::size_t n = 0;
  in >> n;
  std::vector<std::int16_t> samples(n);
  for (auto& s : samples) in >> s;
  std::size_t rows = 0, bins = 0;
  in >> rows >> bins;
  std::vector<float> want(rows * bins);
  for (auto& v : want) in >> v;
  ASSERT_TRUE(in.good());

  auto got = fbank_features(samples);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->frames, rows);
  ASSERT_EQ(bins, fbank_bins);
  double worst = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(double(got->values[i]) - want[i]));
  EXPECT_LT(worst, 2e-3);
}

TEST(Fbank, WholeFramesOnly) {
  EXPECT_FALSE(fbank_features(std::vector<std::int16_t>(399, 100)).has_value());
  EXPECT_EQ(fbank_features(std::vector<std::int16_t>(400, 100))->frames, 1u);
  EXPECT_EQ(fbank_features(std::vector<std::int16_t>(719, 100))->frames, 2u);
}

TEST(Vectors, NormsSimilarityAndSixteenBits) {
  EXPECT_EQ(l2_normalized({3, 4}), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(l2_normalized({0, 0}), (std::vector<float>{0, 0}));
  EXPECT_TRUE(l2_normalized({}).empty());
  EXPECT_EQ(cosine_similarity(std::vector<float>{1, 0}, std::vector<float>{1, 0, 0}), 0.0f);
  EXPECT_EQ(cosine_similarity(std::vector<float>{1, 0}, std::vector<float>{0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(cosine_similarity(std::vector<float>{1, 1}, std::vector<float>{2, 2}), 1.0f);
  const std::vector<float> f = {1.0f, -1.5f, 0.5f, -0.00001f};
  const auto pcm = to_int16(f);
  EXPECT_EQ(std::vector<std::int16_t>(pcm.begin(), pcm.end()), (std::vector<std::int16_t>{32767, -32767, 16383, 0}));
}

SpeechRegion region(double start, double end) {
  return {start, end, static_cast<std::uint64_t>(start * 16000), static_cast<std::uint64_t>(end * 16000)};
}

std::optional<RegionEmbedding> at(float angle) {
  return RegionEmbedding{{std::cos(angle), std::sin(angle)}, 2.0};
}

TEST(LegacyClustering, ShortRegionsBorrowNames) {
  const std::vector<SpeechRegion> regions = {region(0, 1.49), region(2, 5), region(6, 7), region(8, 11)};
  const std::vector<std::optional<RegionEmbedding>> e = {std::nullopt, at(0), std::nullopt, at(1.5f)};
  auto r = cluster_regions(regions, e, 16000, 0.4f);
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> names;
  for (const auto& s : r->segments) names.push_back(s.speaker);
  EXPECT_EQ(names, (std::vector<std::string>{"SPEAKER_1", "SPEAKER_1", "SPEAKER_1", "SPEAKER_2"}));
  EXPECT_EQ(r->num_speakers, 2u);
  EXPECT_DOUBLE_EQ(r->speaker_speech.at("SPEAKER_1").front().speech_seconds, 3.0);

  const std::vector<std::optional<RegionEmbedding>> none(regions.size());
  auto unknown = cluster_regions(regions, none, 16000, 0.4f);
  EXPECT_EQ(unknown->segments.front().speaker, "UNKNOWN");
  EXPECT_EQ(unknown->num_speakers, 0u);
}

TEST(LegacyClustering, ThresholdIsStrictAndMergePassJoins) {
  const float exactly = std::acos(0.4f);
  const std::vector<SpeechRegion> two = {region(0, 2), region(3, 5)};
  const std::vector<std::optional<RegionEmbedding>> e = {at(0), at(exactly)};
  // Similarity equal to the threshold opens a new template; the merge pass (0.35)
  // then joins the two.
  auto r = cluster_regions(two, e, 16000, 0.4f);
  EXPECT_EQ(r->num_speakers, 1u);
  // A threshold of 0.6 merges above max(0.55, 0.3): 0.4 stays apart.
  EXPECT_EQ(cluster_regions(two, e, 16000, 0.6f)->num_speakers, 2u);
}

TEST(LegacyClustering, TemplateBudget) {
  std::vector<SpeechRegion> regions;
  std::vector<std::optional<RegionEmbedding>> e;
  for (int i = 0; i < 65; ++i) {
    regions.push_back(region(i * 3, i * 3 + 2));
    std::vector<float> v(65, 0.0f);
    v[i] = 1.0f;  // orthogonal: each opens its own template
    e.push_back(RegionEmbedding{v, 2.0});
  }
  EXPECT_EQ(cluster_regions(regions, e, 16000, 0.4f).error().text(), "diarization speaker-template budget exceeded");
  regions.pop_back();
  e.pop_back();
  EXPECT_EQ(cluster_regions(regions, e, 16000, 0.4f)->num_speakers, 64u);
}

TEST(TrackClustering, NeverJoinsOneWindowsSpeakers) {
  const DiarizationDeadline deadline = DiarizationDeadline::after(60s);
  const std::vector<ClusterObservation> obs = {{{1, 0}, 0, 1.0}, {{1, 0.01f}, 0, 1.0}, {{1, 0.02f}, 1, 2.0}};
  auto r = cluster_observations(obs, 64, deadline, 0.5f);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_NE(r->representative[0], r->representative[1]);
  EXPECT_EQ(r->representative[2], r->representative[1]);  // the most similar pair merged first

  EXPECT_EQ(cluster_observations(obs, 1, deadline, 0.5f).error().text(), "diarization speaker-template budget exceeded");
  const std::vector<ClusterObservation> bad = {{{1, 0}, 0, 1.0}, {{1}, 1, 1.0}};
  EXPECT_EQ(cluster_observations(bad, 64, deadline, 0.5f).error().text(), "invalid diarization clustering evidence");
  EXPECT_EQ(cluster_observations(obs, 64, deadline, NAN).error().text(), "invalid diarization clustering evidence");
  deadline.cancel();
  EXPECT_EQ(cluster_observations(obs, 64, deadline, 0.5f).error().text(), "diarization cancelled");
  EXPECT_EQ(cluster_observations(std::vector<ClusterObservation>(2161, obs[0]), 64, deadline, 0.5f).error().text(),
            "diarization observation budget exceeded");
  EXPECT_TRUE(cluster_observations({}, 64, deadline, 0.5f)->templates.empty());
}

// Every session, segmentation and embedding alike, is made from these options.
TEST(OnnxSessions, PoolThreadsWaitWithoutSpinning) {
  const Ort::SessionOptions options = onnx::session_options();
  for (const char* key : {"session.intra_op.allow_spinning", "session.inter_op.allow_spinning"}) {
    ASSERT_TRUE(options.HasConfigEntry(key)) << key;
    EXPECT_EQ(options.GetConfigEntry(key), "0") << key;
  }
}

TEST(EmbeddingModels, Checks) {
  struct Case {
    std::string file;
    EmbeddingModelSpec spec;
    std::string message;
  };
  const Case cases[] = {
      {"broken-no-input.onnx", campp, "embedding model has no input"},
      {"broken-embedding-input-name.onnx", campp, "embedding model input mismatch: expected 'feats', found 'features'"},
      {"wespeaker_en_voxceleb_CAM++.onnx", {"x", "id", "feats", "vectors", false},
       "embedding model output mismatch: expected 'vectors'"},
  };
  for (const Case& c : cases) EXPECT_EQ(open_embedding_session(model(c.file), c.spec).error(), c.message) << c.file;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = 0.2f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
  }
  return s;
}

TEST(EmbeddingModels, BrokenCommunityEmbeddings) {
  const std::vector<float> audio = noise(16000 * 20, 3);
  // Two tracks of different windows, each with two seconds alone.
  const std::vector<LocalSpeakerTrack> tracks = {
      {{{0, 32000}}, {{0, 32000}}, 0},
      {{{160000, 200000}}, {{160000, 200000}}, 160000},
  };
  Ort::RunOptions options;
  const DiarizationDeadline deadline;
  for (const char* file : {"broken-embedding-zero.onnx", "broken-embedding-nan.onnx", "broken-embedding-empty.onnx"}) {
    auto session = open_embedding_session(model(file), community);
    ASSERT_TRUE(session.has_value()) << file << session.error();
    EXPECT_EQ(assign_track_speakers(tracks, audio, 16000, *session, 0.4f, options, deadline).error(),
              "invalid diarization embedding")
        << file;
  }
  auto changing = open_embedding_session(model("broken-embedding-changing.onnx"), community);
  EXPECT_EQ(assign_track_speakers(tracks, audio, 16000, *changing, 0.4f, options, deadline).error(),
            "invalid diarization clustering evidence");

  // A zero embedding passes the legacy pipeline and is like nothing else.
  auto zero = open_embedding_session(model("broken-embedding-zero.onnx"), community);
  const std::vector<SpeechRegion> regions = {region(0, 2), region(3, 5)};
  auto legacy = assign_speakers(regions, audio, 16000, *zero, 0.4f, options, deadline);
  ASSERT_TRUE(legacy.has_value()) << legacy.error();
  EXPECT_EQ(legacy->num_speakers, 2u);
}

// The regions' samples go to the features without a 16-bit copy in between: the runtime
// must be handed what the copy gave it, for either model's scale, clamping and
// truncation included.
TEST(EmbeddingModels, FloatSamplesAreEmbeddedAsTheir16BitCopies) {
  std::vector<float> audio = noise(16000 * 2, 7);
  for (const float v : {1.5f, -2.0f, 1.0f, -1.0f, 0.00001f, -0.99999f, 0.5f}) audio.push_back(v);
  std::vector<std::vector<float>> handed;
  onnx::testing::run_hook() = [&](const std::string&, const std::vector<std::int64_t>&, std::span<const float> data) {
    handed.emplace_back(data.begin(), data.end());
  };
  // A failed assertion returns early: the hook, which holds `handed`, must not outlive it.
  struct Unhook {
    ~Unhook() { onnx::testing::run_hook() = nullptr; }
  } unhook;
  for (const char* file : {"wespeaker_en_voxceleb_CAM++.onnx", "embedding-community-1.onnx"}) {
    const EmbeddingModelSpec& spec = std::string(file).starts_with("wespeaker") ? campp : community;
    auto session = open_embedding_session(model(file), spec);
    ASSERT_TRUE(session.has_value()) << file << session.error();
    handed.clear();
    const auto pcm = to_int16(audio);
    auto copied = embed_samples(*session, std::span<const std::int16_t>(pcm.data(), pcm.size()), Ort::RunOptions{});
    auto direct = embed_float_samples(*session, audio, Ort::RunOptions{});
    ASSERT_TRUE(copied.has_value() && direct.has_value()) << file;
    ASSERT_EQ(handed.size(), 2u) << file;
    EXPECT_EQ(handed[0], handed[1]) << file;
    EXPECT_EQ(*copied, *direct) << file;
  }
}

TEST(EmbeddingModels, CommunityTracksAndUnknown) {
  const std::vector<float> audio = noise(16000 * 20, 5);
  const std::vector<LocalSpeakerTrack> tracks = {
      {{{0, 160000}}, {{0, 19200}}, 0},  // 1.2 s alone, 10 s overlapped
      {{{160000, 200000}}, {{160000, 200000}}, 160000},
  };
  auto session = open_embedding_session(model("embedding-community-1.onnx"), community);
  ASSERT_TRUE(session.has_value());
  auto r = assign_track_speakers(tracks, audio, 16000, *session, 0.4f, Ort::RunOptions{}, DiarizationDeadline{});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->segments.size(), 2u);
  EXPECT_EQ(r->segments[0].speaker, "UNKNOWN");
  EXPECT_DOUBLE_EQ(r->segments[0].end, 10.0);
  EXPECT_EQ(r->segments[1].speaker, "SPEAKER_1");
  EXPECT_EQ(r->speaker_embeddings.at("SPEAKER_1").size(), 256u);
  EXPECT_EQ(r->num_speakers, 1u);
}

TEST(EmbeddingModels, EnrolmentEmbeddings) {
  orvane::test_support::TempDir dir;
  config::DiarizationConfig config;
  config.model_path = dir.path();
  const std::vector<std::vector<std::int16_t>> clips = {std::vector<std::int16_t>(16000, 1000)};
  EXPECT_EQ(extract_speaker_embeddings(clips, config).error().text(),
            fmt::format("Embedding model not found at {}. Run `pellum setup --diarization` to download.",
                        (dir.path() / "wespeaker_en_voxceleb_CAM++.onnx").string()));
  config.model_path = PELLUM_ONNX_TEST_MODELS;
  auto e = extract_speaker_embeddings(clips, config);
  ASSERT_TRUE(e.has_value()) << e.error().text();
  EXPECT_EQ(e->at(0).size(), 192u);
}

}  // namespace
}  // namespace orvane::speakers::diarize
