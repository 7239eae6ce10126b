// Community-1 track clustering at its observation budget: 2,160 observations of 256
// values, four synthetic speakers, three of them speaking in each of 720 windows,
// threshold 0.4. The reference, measured in the same run, is one pass computing the
// cosine of every pair of observations from different windows. Reports the ratio and
// the largest number of candidate pairs the queue held.
//
// Usage: track_clustering_bench [--rounds N]   (default 5; the fastest round counts)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/speakers/diarize_embedding.hpp"

#include "pair_queue.hpp"

using namespace orvane::speakers::diarize;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t dims = 256;
constexpr std::size_t windows = 720;

std::vector<ClusterObservation> make_observations() {
  std::mt19937 rng(20261218);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::uniform_real_distribution<double> seconds(1.5, 9.0);
  std::vector<std::vector<float>> voices(4, std::vector<float>(dims));
  for (auto& v : voices) std::ranges::generate(v, [&] { return gauss(rng); });
  std::vector<ClusterObservation> out;
  for (std::size_t w = 0; w < windows; ++w) {
    for (std::size_t s = 0; s < 4; ++s) {
      if (s == w % 4) continue;  // three of the four speak in each window
      std::vector<float> e = voices[s];
      for (float& x : e) x += 0.8f * gauss(rng);
      out.push_back({l2_normalized(std::move(e)), w * 160'000, seconds(rng)});
    }
  }
  return out;
}

double seconds_of(auto&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  const std::vector<ClusterObservation> observations = make_observations();

  double ours = 1e9, reference = 1e9;
  std::size_t clusters = 0, largest = 0;
  double checksum = 0.0;
  for (int round = 0; round < rounds; ++round) {
    reference = std::min(reference, seconds_of([&] {
      for (std::size_t a = 0; a < observations.size(); ++a) {
        for (std::size_t b = a + 1; b < observations.size(); ++b) {
          if (observations[a].chunk != observations[b].chunk) {
            checksum += cosine_similarity(observations[a].embedding, observations[b].embedding);
          }
        }
      }
    }));
    ours = std::min(ours, seconds_of([&] {
      const auto deadline = DiarizationDeadline::after(std::chrono::hours(1));
      const auto r = cluster_observations(observations, max_speaker_templates, deadline, 0.4f);
      if (!r) {
        fmt::print(stderr, "clustering failed: {}\n", r.error().text());
        std::exit(1);
      }
      largest = r->largest_queue;
      clusters = 0;
      for (std::size_t i = 0; i < r->representative.size(); ++i) clusters += r->representative[i] == i ? 1 : 0;
    }));
  }
  fmt::print("observations {}, clusters {}, largest queue {} pairs ({:.1f} MB); budget {} pairs ({:.1f} MB)\n",
             observations.size(), clusters, largest, largest * sizeof(ClusterPair) / 1e6, pair_budget,
             pair_budget * sizeof(ClusterPair) / 1e6);
  fmt::print("clustering {:.3f} s; reference (every cross-window cosine) {:.3f} s; checksum {:.1f}\n", ours, reference,
             checksum);
  fmt::print("track_clustering_bench: {:.2f} x the reference (goal: <= 3)\n", ours / reference);
  return 0;
}
