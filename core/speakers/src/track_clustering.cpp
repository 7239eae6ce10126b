// Constrained agglomerative clustering of community-1 local speakers. Norms are kept
// beside the templates and the windows each cluster spans are bitsets, so a merge costs
// one pass over the active clusters and the heap pushes it makes.
#include <algorithm>
#include <cmath>

#include "orvane/speakers/diarize_embedding.hpp"

#include "pair_queue.hpp"

namespace orvane::speakers::diarize {
namespace {

float dot(const float* a, const float* b, std::size_t n) {
  // Eight running sums let the compiler vectorise without reassociating one sum.
  float s[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) s[k] += a[i + k] * b[i + k];
  }
  float total = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}

class Clusters {
 public:
  Clusters(std::span<const ClusterObservation> observations) : n_(observations.size()) {
    dim_ = n_ == 0 ? 0 : observations.front().embedding.size();
    std::vector<std::size_t> windows;
    for (const auto& o : observations) windows.push_back(o.chunk);
    std::ranges::sort(windows);
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    words_ = (windows.size() + 63) / 64;
    centres_.resize(n_ * dim_);
    norms_.resize(n_);
    weights_.resize(n_);
    chunks_.assign(n_ * words_, 0);
    versions_.assign(n_, 0);
    active_.assign(n_, true);
    for (std::size_t i = 0; i < n_; ++i) {
      std::ranges::copy(observations[i].embedding, centres_.begin() + static_cast<std::ptrdiff_t>(i * dim_));
      norms_[i] = norm_of(i);
      weights_[i] = observations[i].weight;
      const auto w = static_cast<std::size_t>(std::ranges::lower_bound(windows, observations[i].chunk) - windows.begin());
      chunks_[i * words_ + w / 64] |= std::uint64_t{1} << (w % 64);
    }
  }

  std::size_t size() const { return n_; }
  bool active(std::size_t c) const { return active_[c]; }
  std::uint32_t version(std::size_t c) const { return versions_[c]; }

  float similarity(std::size_t a, std::size_t b) const {
    if (norms_[a] == 0.0f || norms_[b] == 0.0f) return 0.0f;
    return dot(centre(a), centre(b), dim_) / (norms_[a] * norms_[b]);
  }

  bool overlap(std::size_t a, std::size_t b) const {
    for (std::size_t w = 0; w < words_; ++w) {
      if ((chunks_[a * words_ + w] & chunks_[b * words_ + w]) != 0) return true;
    }
    return false;
  }

  // The second cluster joins the first: weighted mean, summed weight, united windows.
  void merge(std::size_t first, std::size_t second) {
    const double w1 = weights_[first], w2 = weights_[second];
    float* a = centre(first);
    const float* b = centre(second);
    for (std::size_t k = 0; k < dim_; ++k) a[k] = static_cast<float>((w1 * a[k] + w2 * b[k]) / (w1 + w2));
    norms_[first] = norm_of(first);
    weights_[first] = w1 + w2;
    for (std::size_t w = 0; w < words_; ++w) chunks_[first * words_ + w] |= chunks_[second * words_ + w];
    active_[second] = false;
    ++versions_[first];
  }

  std::vector<float> take_centre(std::size_t c) const {
    return {centre(c), centre(c) + dim_};
  }

 private:
  const float* centre(std::size_t c) const { return centres_.data() + c * dim_; }
  float* centre(std::size_t c) { return centres_.data() + c * dim_; }
  float norm_of(std::size_t c) const { return std::sqrt(dot(centre(c), centre(c), dim_)); }

  std::size_t n_ = 0;
  std::size_t dim_ = 0;
  std::size_t words_ = 0;
  std::vector<float> centres_;
  std::vector<float> norms_;
  std::vector<double> weights_;
  std::vector<std::uint64_t> chunks_;
  std::vector<std::uint32_t> versions_;
  std::vector<bool> active_;
};

bool usable(const ClusterObservation& o, std::size_t length) {
  return !o.embedding.empty() && o.embedding.size() == length &&
         std::ranges::all_of(o.embedding, [](float v) { return std::isfinite(v); }) && std::isfinite(o.weight) &&
         o.weight > 0.0;
}

DiarizeResult<void> push_pair(PairQueue& queue, const Clusters& clusters, std::size_t a, std::size_t b,
                              float similarity) {
  const std::size_t lo = std::min(a, b), hi = std::max(a, b);
  return queue.push({similarity, static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi), clusters.version(lo),
                     clusters.version(hi)});
}

}  // namespace

DiarizeResult<ClusterAssignment> cluster_observations(std::span<const ClusterObservation> observations,
                                                      std::size_t max_templates, const DiarizationDeadline& deadline,
                                                      float threshold) {
  if (observations.size() > observation_budget) {
    return std::unexpected(DiarizeError::BudgetExceeded{"observation"});
  }
  const std::size_t length = observations.empty() ? 0 : observations.front().embedding.size();
  if (!std::isfinite(threshold) || !std::ranges::all_of(observations, [&](const auto& o) { return usable(o, length); })) {
    return std::unexpected(diarize_failed("invalid diarization clustering evidence"));
  }

  Clusters clusters(observations);
  ClusterAssignment out;
  for (std::size_t i = 0; i < clusters.size(); ++i) out.representative.push_back(i);
  PairQueue queue(pair_budget);
  for (std::size_t a = 0; a < clusters.size(); ++a) {
    if (deadline.passed()) return std::unexpected(DiarizeError::Cancelled{});
    for (std::size_t b = a + 1; b < clusters.size(); ++b) {
      if (clusters.overlap(a, b)) continue;
      const float sim = clusters.similarity(a, b);
      if (sim <= threshold) continue;
      if (auto pushed = push_pair(queue, clusters, a, b, sim); !pushed) return std::unexpected(pushed.error());
    }
  }

  ClusterPair pair;
  while (queue.pop(pair)) {
    if (deadline.passed()) return std::unexpected(DiarizeError::Cancelled{});
    if (!clusters.active(pair.a) || !clusters.active(pair.b) || clusters.version(pair.a) != pair.version_a ||
        clusters.version(pair.b) != pair.version_b || clusters.overlap(pair.a, pair.b)) {
      continue;
    }
    clusters.merge(pair.a, pair.b);
    for (std::size_t& r : out.representative) {
      if (r == pair.b) r = pair.a;
    }
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      if (c == pair.a || !clusters.active(c) || clusters.overlap(pair.a, c)) continue;
      const float sim = clusters.similarity(pair.a, c);
      if (sim <= threshold) continue;
      if (auto pushed = push_pair(queue, clusters, pair.a, c, sim); !pushed) return std::unexpected(pushed.error());
    }
  }

  std::size_t active = 0;
  for (std::size_t c = 0; c < clusters.size(); ++c) active += clusters.active(c) ? 1 : 0;
  if (active > max_templates) return std::unexpected(DiarizeError::BudgetExceeded{"speaker-template"});
  for (std::size_t c = 0; c < clusters.size(); ++c) out.templates.push_back(clusters.take_centre(c));
  out.largest_queue = queue.largest();
  return out;
}

}  // namespace orvane::speakers::diarize
