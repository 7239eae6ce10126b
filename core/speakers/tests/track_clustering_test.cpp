#include <gtest/gtest.h>

#include <cmath>
#include <new>

#include "orvane/speakers/diarize_embedding.hpp"
#include "orvane/speakers/diarize_regions.hpp"
#include "pair_queue.hpp"

namespace orvane::speakers::diarize {
namespace {

using namespace std::chrono_literals;
using Ranges = std::vector<SampleRange>;

TEST(PowersetFrames, Cases) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> classes;
    std::uint64_t limit;
    std::size_t budget;
    std::size_t tracks;
    Ranges a_spans, a_exclusive, b_spans;
  } cases[] = {
      // A and B, then A alone: A one span over both frames, B the first frame, A's
      // exclusive span the second frame only.
      {"class 4 then 1", {4, 1}, 1'000'000, 3, 2, {{721, 1261}}, {{991, 1261}}, {{721, 991}}},
      {"frame cut at the limit", {4, 1}, 1000, 3, 2, {{721, 1000}}, {{991, 1000}}, {{721, 991}}},
      {"frame starting at the limit is skipped", {1, 1}, 991, 2, 1, {{721, 991}}, {{721, 991}}, {}},
      {"all silence", {0, 0, 0}, 1'000'000, 0, 0, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto tracks = decode_powerset_frames(0, c.limit, c.classes, c.budget);
    ASSERT_TRUE(tracks) << c.what << ": " << tracks.error().text();
    ASSERT_EQ(tracks->size(), c.tracks) << c.what;
    if (c.tracks == 0) continue;
    EXPECT_EQ((*tracks)[0].spans, c.a_spans) << c.what;
    EXPECT_EQ((*tracks)[0].exclusive_spans, c.a_exclusive) << c.what;
    if (c.tracks > 1) {
      EXPECT_EQ((*tracks)[1].spans, c.b_spans) << c.what;
    }
  }
  // Class 4 then 1 starts three spans: A, B and A's exclusive one.
  const std::vector<std::uint8_t> four_one = {4, 1};
  EXPECT_TRUE(decode_powerset_frames(0, 1'000'000, four_one, 3));
  EXPECT_EQ(decode_powerset_frames(0, 1'000'000, four_one, 2).error().text(), "diarization segment budget exceeded");
  const std::vector<std::uint8_t> seven = {1, 7};
  EXPECT_EQ(decode_powerset_frames(0, 1'000'000, seven, 10).error().text(), "invalid diarization powerset class");
}

ClusterObservation obs(std::vector<float> e, std::size_t chunk, double weight = 1.0) { return {std::move(e), chunk, weight}; }

TEST(TrackClustering, SimilarityEqualToTheThresholdIsNotMerged) {
  const DiarizationDeadline deadline = DiarizationDeadline::after(60s);
  const std::vector<ClusterObservation> two = {obs({1, 0}, 0), obs({0.6f, 0.8f}, 1)};
  EXPECT_EQ(cluster_observations(two, 64, deadline, 0.6f)->representative, (std::vector<std::size_t>{0, 1}));
  const auto merged = cluster_observations(two, 64, deadline, 0.59f);
  EXPECT_EQ(merged->representative, (std::vector<std::size_t>{0, 0}));
  // Weighted by speech behind each embedding.
  const std::vector<ClusterObservation> weighted = {obs({1, 0}, 0, 3.0), obs({0.6f, 0.8f}, 1, 1.0)};
  EXPECT_EQ(cluster_observations(weighted, 64, deadline, 0.5f)->templates[0], (std::vector<float>{0.9f, 0.2f}));
}

TEST(TrackClustering, AWindowsSpeakersStayApartThroughMerges) {
  const DiarizationDeadline deadline = DiarizationDeadline::after(60s);
  // 0 and 1 share window 7; 2 (window 8) is close to both. Once 2 joins 0, the cluster
  // spans window 7 and 1 can no longer join it.
  const std::vector<ClusterObservation> o = {obs({1, 0}, 7), obs({1, 0.05f}, 7), obs({1, 0.01f}, 8)};
  const auto r = cluster_observations(o, 64, deadline, 0.5f);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->representative, (std::vector<std::size_t>{0, 1, 0}));
}

TEST(TrackClustering, Budgets) {
  const DiarizationDeadline deadline = DiarizationDeadline::after(60s);
  std::vector<ClusterObservation> one_window(2160, obs({1, 0}, 0));
  EXPECT_EQ(cluster_observations(one_window, 2160, deadline, 0.4f)->representative.size(), 2160u);
  one_window.push_back(obs({1, 0}, 0));
  EXPECT_EQ(cluster_observations(one_window, 2160, deadline, 0.4f).error().text(), "diarization observation budget exceeded");

  const std::vector<ClusterObservation> sixty_four(64, obs({1, 0}, 3));
  EXPECT_TRUE(cluster_observations(sixty_four, 64, deadline, 0.4f));
  const std::vector<ClusterObservation> sixty_five(65, obs({1, 0}, 3));
  EXPECT_EQ(cluster_observations(sixty_five, 64, deadline, 0.4f).error().text(), "diarization speaker-template budget exceeded");
}

TEST(TrackClustering, InvalidEvidenceAndCancellation) {
  const DiarizationDeadline deadline = DiarizationDeadline::after(60s);
  const std::vector<std::vector<ClusterObservation>> invalid = {
      {obs({}, 0)},
      {obs({1, 0}, 0), obs({1}, 1)},
      {obs({1, NAN}, 0)},
      {obs({1, 0}, 0, 0.0)},
      {obs({1, 0}, 0, -1.0)},
      {obs({1, 0}, 0, INFINITY)},
  };
  for (const auto& o : invalid) {
    EXPECT_EQ(cluster_observations(o, 64, deadline, 0.4f).error().text(), "invalid diarization clustering evidence");
  }
  const std::vector<ClusterObservation> o = {obs({1, 0}, 0), obs({1, 0}, 1)};
  EXPECT_EQ(cluster_observations(o, 64, deadline, INFINITY).error().text(), "invalid diarization clustering evidence");

  EXPECT_EQ(cluster_observations(o, 64, DiarizationDeadline::after(0s), 0.4f).error().text(), "diarization cancelled");
  const DiarizationDeadline cancelled = DiarizationDeadline::after(60s);
  cancelled.cancel();
  EXPECT_EQ(cluster_observations(o, 64, cancelled, 0.4f).error().text(), "diarization cancelled");
  EXPECT_TRUE(deadline_reached(std::chrono::steady_clock::now()));
  EXPECT_FALSE(deadline_reached(std::chrono::steady_clock::now() + 60s));
}

TEST(TrackClustering, RefusedReservationAndPairBudget) {
  const PairQueueSeam::ScopedHook refuse([](std::string_view point) {
    if (point == "reserve pairs") throw std::bad_alloc();
  });
  const std::vector<ClusterObservation> o = {obs({1, 0}, 0), obs({1, 0}, 1)};
  EXPECT_EQ(cluster_observations(o, 64, DiarizationDeadline::after(60s), 0.4f).error().text(),
            "diarization pair allocation refused");
}

TEST(PairQueue, BudgetAndOrder) {
  PairQueue queue(2);
  EXPECT_TRUE(queue.push({0.5f, 0, 1, 0, 0}));
  EXPECT_TRUE(queue.push({0.9f, 0, 2, 0, 0}));
  EXPECT_EQ(queue.push({0.7f, 1, 2, 0, 0}).error().text(), "diarization pair budget exceeded");
  ClusterPair p;
  ASSERT_TRUE(queue.pop(p));
  EXPECT_EQ(p.similarity, 0.9f);
  EXPECT_EQ(queue.largest(), 2u);
}

}  // namespace
}  // namespace orvane::speakers::diarize
