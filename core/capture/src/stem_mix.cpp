// Mixing a finished native call's stems in memory: each pass takes at most 4 MiB from
// each stem, mixes what both have delivered and keeps the rest for the next pass.
#include "orvane/capture/stem_mix.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/capture/stem_tail.hpp"
#include "stem_reader.hpp"

namespace orvane::capture::stem_tail {
namespace {

struct OpenStem {
  StemReader reader;
  std::vector<float> pending;
  bool ended = false;  // a pass found nothing new: a finished file gives no more
};

std::optional<OpenStem> open_stem(const std::filesystem::path& path) {
  auto reader = parse_stem_header(path);
  if (!reader) {
    spdlog::debug("native call stem left out of the mix path={} error={}", path.string(), reader.error());
    return std::nullopt;
  }
  return OpenStem{std::move(*reader), {}};
}

// Full scale is 32,767 both ways; halves round away from zero. A NaN from a float stem
// is silence rather than whatever the conversion makes of it.
std::int16_t to_pcm16_rounded(float sample) {
  if (std::isnan(sample)) return 0;
  return static_cast<std::int16_t>(std::lround(static_cast<double>(std::clamp(sample, -1.0f, 1.0f)) * 32767.0));
}

void append_pcm(std::vector<std::int16_t>& out, std::span<const float> samples) {
  out.reserve(out.size() + samples.size());
  for (const float s : samples) out.push_back(to_pcm16_rounded(s));
}

}  // namespace

std::optional<std::vector<std::int16_t>> mix_stems_to_pcm16(const std::filesystem::path& voice,
                                                            const std::filesystem::path& system) {
  std::optional<OpenStem> stems[2] = {open_stem(voice), open_stem(system)};
  if (!stems[0] && !stems[1]) return std::nullopt;
  std::vector<std::int16_t> out;
  for (;;) {
    bool delivered = false;
    for (auto& stem : stems) {
      if (!stem) continue;
      auto frames = read_stem_frames(stem->reader, stem_mix_read_bytes);
      if (!frames) {
        spdlog::warn("native call stem could not be read for the mix path={} error={}", stem->reader.path.string(),
                     frames.error());
        return std::nullopt;
      }
      delivered = delivered || !frames->empty();
      stem->ended = frames->empty();
      stem->pending.insert(stem->pending.end(), frames->begin(), frames->end());
    }
    if (stems[0] && stems[1]) {
      auto& a = stems[0]->pending;
      auto& b = stems[1]->pending;
      const auto n = std::min(a.size(), b.size());
      append_pcm(out, mix_stem_samples(std::span(a).first(n), std::span(b).first(n)));
      a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n));
      b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
      // Once one stem is used up, the other's rest would only pile up as floats until
      // the end to be appended unmixed: it is appended as it comes instead.
      for (int i = 0; i < 2; ++i) {
        auto& done = *stems[i];
        auto& other = *stems[1 - i];
        if (done.ended && done.pending.empty()) {
          append_pcm(out, other.pending);
          other.pending.clear();
        }
      }
    } else {
      auto& only = stems[0] ? stems[0]->pending : stems[1]->pending;
      append_pcm(out, only);
      only.clear();
    }
    if (!delivered) break;
  }
  // The longer stem's tail follows the mixed part unmixed.
  for (auto& stem : stems)
    if (stem) append_pcm(out, stem->pending);
  return out;
}

}  // namespace orvane::capture::stem_tail
