#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/speakers/diarize_embedding.hpp"

#include "orvane/base/diag.hpp"

namespace orvane::speakers::diarize {

std::vector<float> l2_normalized(std::vector<float> v) {
  float sum = 0.0f;
  for (const float x : v) sum += x * x;
  if (sum == 0.0f) return v;
  const float norm = std::sqrt(sum);
  for (float& x : v) x /= norm;
  return v;
}

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size() || a.empty()) return 0.0f;
  float dot = 0.0f, aa = 0.0f, bb = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  if (aa == 0.0f || bb == 0.0f) return 0.0f;
  return dot / (std::sqrt(aa) * std::sqrt(bb));
}

WipedBuffer<std::int16_t> to_int16(std::span<const float> samples) {
  WipedBuffer<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = int16_sample(samples[i]);
  return out;
}

namespace {

struct Template {
  std::vector<float> mean;
  float count = 0.0f;
};

std::string speaker_name(std::size_t n) { return fmt::format("SPEAKER_{}", n); }

// Later templates whose mean is close to an earlier speaker's join that speaker.
std::vector<std::size_t> merge_pass(const std::vector<Template>& templates, float merge_threshold) {
  const std::size_t t = templates.size();
  std::vector<std::size_t> parent(t);
  for (std::size_t i = 0; i < t; ++i) parent[i] = i;
  for (std::size_t a = 0; a < t; ++a) {
    for (std::size_t b = a + 1; b < t; ++b) {
      if (parent[b] != b) continue;
      const std::size_t r = parent[a];
      const float sim = cosine_similarity(templates[r].mean, templates[b].mean);
      if (sim > merge_threshold) {
        base::diag::logger("orvane_core::diarize::legacy_regions")
            ->info("merging speaker clusters from={} into={} similarity={}", b, r, sim);
        parent[b] = r;
      }
    }
  }
  for (std::size_t i = 0; i < t; ++i) {
    std::size_t root = parent[i];
    for (std::size_t step = 0; step < t && parent[root] != root; ++step) root = parent[root];
    parent[i] = root;
  }
  return parent;
}

}  // namespace

DiarizeResult<SpeakerAssignment> cluster_regions(std::span<const SpeechRegion> regions,
                                                 std::span<const std::optional<RegionEmbedding>> embeddings,
                                                 std::uint32_t sample_rate, float threshold) {
  std::vector<Template> templates;
  std::vector<std::optional<std::size_t>> region_template(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (!embeddings[i]) continue;
    const std::vector<float>& e = embeddings[i]->embedding;
    float best = threshold;
    std::optional<std::size_t> chosen;
    for (std::size_t t = 0; t < templates.size(); ++t) {
      const float sim = cosine_similarity(e, templates[t].mean);
      if (sim > best) {
        best = sim;
        chosen = t;
      }
    }
    if (chosen) {
      Template& t = templates[*chosen];
      for (std::size_t k = 0; k < t.mean.size() && k < e.size(); ++k) t.mean[k] = (t.mean[k] * t.count + e[k]) / (t.count + 1);
      t.count += 1;
    } else {
      if (templates.size() >= max_speaker_templates) {
        return std::unexpected(DiarizeError::BudgetExceeded{"speaker-template"});
      }
      templates.push_back({e, 1.0f});
      chosen = templates.size() - 1;
    }
    region_template[i] = chosen;
  }

  const float merge_threshold = std::isnan(threshold) ? 0.3f : std::max(threshold - 0.05f, 0.3f);
  const std::vector<std::size_t> root = merge_pass(templates, merge_threshold);
  std::map<std::size_t, std::string> names;
  for (std::size_t t = 0; t < templates.size(); ++t) {
    if (!names.contains(root[t])) names.emplace(root[t], speaker_name(names.size() + 1));
  }

  SpeakerAssignment out;
  std::vector<std::string> region_names(regions.size(), "UNKNOWN");
  std::optional<std::string> previous;
  std::optional<std::string> first_named;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (region_template[i]) {
      previous = names.at(root[*region_template[i]]);
      if (!first_named) first_named = previous;
    }
    if (previous) region_names[i] = *previous;
  }
  for (std::size_t i = 0; i < regions.size() && first_named && !region_template[i] && region_names[i] == "UNKNOWN"; ++i) {
    region_names[i] = *first_named;
  }

  const double rate = sample_rate;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    out.segments.push_back({region_names[i], regions[i].start_secs, regions[i].end_secs});
    if (!embeddings[i]) continue;
    out.speaker_speech[region_names[i]].push_back(
        {embeddings[i]->embedding, embeddings[i]->seconds,
         static_cast<double>(regions[i].end_sample - regions[i].start_sample) / rate});
  }
  std::map<std::string, float> totals;
  for (std::size_t t = 0; t < templates.size(); ++t) {
    const std::string& name = names.at(root[t]);
    std::vector<float>& sum = out.speaker_embeddings[name];
    if (sum.empty()) sum.assign(templates[t].mean.size(), 0.0f);
    for (std::size_t k = 0; k < sum.size() && k < templates[t].mean.size(); ++k) sum[k] += templates[t].mean[k] * templates[t].count;
    totals[name] += templates[t].count;
  }
  for (auto& [name, v] : out.speaker_embeddings) {
    for (float& x : v) x /= totals[name];
  }
  out.num_speakers = out.speaker_embeddings.size();
  base::diag::logger("orvane_core::diarize::legacy_regions")
      ->info("speaker clustering complete raw_clusters={} merged_speakers={} threshold={} merge_threshold={}",
             templates.size(), out.num_speakers, threshold, merge_threshold);
  return out;
}

}  // namespace orvane::speakers::diarize
